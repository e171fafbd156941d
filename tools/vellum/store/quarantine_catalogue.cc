/*
 * Holds the quarantine catalogue in memory and mirrors it to one text file of records. Load passes
 * the file to Parse, which offers each record to three entry parsers in turn; Text writes
 * everything back through FieldsOf, whose field order must match the parsers' indexes. Add and
 * Drop change entries_ first, then save the whole file, and undo the change in memory if the write
 * fails. Load must succeed before either is called, since Save replaces the file with whatever is
 * in memory.
 */
#include "tools/vellum/store/quarantine_catalogue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "tools/vellum/fields/number_text.h"
#include "tools/vellum/fields/record_fields.h"
#include "tools/vellum/store/data_folder.h"
#include "tools/vellum/store/registry_in_use.h"

namespace vellum::cli {

namespace {

// Counts the tag and the fields up to the detection id, indexes 0 to 13. Owner and group stay
// outside the count: raising it would turn older lines into unknown records, which the lookups do
// not search.
constexpr size_t kEntryFields = 14;
constexpr long long kLargest = INT64_MAX;

// Checks the required fields before touching *entry, so a refused record leaves it unchanged for
// the next parser. The MD5, the threats and the definitions version are not checked and may be
// empty.
bool ParseEntry(const std::vector<std::string>& fields, CatalogueEntry* entry) {
  if (fields.size() < kEntryFields || fields[0] != "entry") return false;
  long long id = 0, size = 0, mode = 0, modified = 0, accessed = 0, when = 0, kind = 0,
            detection = 0;
  if (!ParseNumber(fields[1], 1, kLargest, &id) || fields[2].empty() ||
      fields[3].empty() || !ParseNumber(fields[4], 0, kLargest, &size) ||
      !ParseNumber(fields[6], 0, UINT32_MAX, &mode) ||
      !ParseNumber(fields[7], INT64_MIN, kLargest, &modified) ||
      !ParseNumber(fields[8], INT64_MIN, kLargest, &accessed) ||
      !ParseNumber(fields[11], INT64_MIN, kLargest, &when) ||
      !ParseNumber(fields[12], INT32_MIN, INT32_MAX, &kind) ||
      !ParseNumber(fields[13], 0, INT32_MAX, &detection)) {
    return false;
  }
  entry->id = id;
  entry->quarantine_file = fields[2];
  entry->original_path = fields[3];
  entry->facts.size = static_cast<uint64_t>(size);
  entry->md5 = fields[5];
  entry->facts.mode = static_cast<uint32_t>(mode);
  entry->facts.modified_ns = modified;
  entry->facts.accessed_ns = accessed;
  entry->threats = SplitList(fields[9]);
  entry->definitions_version = fields[10];
  entry->quarantined_at = when;
  entry->detection_kind = static_cast<int32_t>(kind);
  entry->detection_id = static_cast<int32_t>(detection);
  // Owner and group came later: older lines have none, and restore without.
  long long owner = 0, group = 0;
  // Both numbers must parse: an owner of 1000 beside a group that does not parse counts as
  // unknown, and FieldsOf then writes both fields empty.
  entry->facts.has_owner = fields.size() >= kEntryFields + 2 &&
                           ParseNumber(fields[14], 0, UINT32_MAX, &owner) &&
                           ParseNumber(fields[15], 0, UINT32_MAX, &group);
  entry->facts.owner = static_cast<uint32_t>(owner);
  entry->facts.group = static_cast<uint32_t>(group);
  return true;
}

constexpr size_t kRegistryFields = 12;

bool ParseRegistryEntry(const std::vector<std::string>& fields, CatalogueEntry* entry) {
  if (fields.size() < kRegistryFields || fields[0] != "registry") return false;
  long long id = 0, when = 0, kind = 0, detection = 0;
  // Built apart and moved in last, so entry->registry is set only for a record that passed the
  // checks. FieldsOf chooses the record form by whether it is set.
  RegistryOrigin origin;
  if (!ParseNumber(fields[1], 1, kLargest, &id) || fields[2].empty() ||
      fields[3].empty() || fields[4].empty() || fields[5].empty() ||
      !ParseNumber(fields[8], INT64_MIN, kLargest, &when) ||
      !ParseNumber(fields[9], INT32_MIN, INT32_MAX, &kind) ||
      !ParseNumber(fields[10], 0, INT32_MAX, &detection) ||
      !ParseRegistryField(fields[11], &origin.registry)) {
    return false;
  }
  entry->id = id;
  entry->quarantine_file = fields[2];
  entry->original_path = fields[3];
  origin.root_text = fields[4];
  origin.name = fields[5];
  entry->threats = SplitList(fields[6]);
  entry->definitions_version = fields[7];
  entry->quarantined_at = when;
  entry->detection_kind = static_cast<int32_t>(kind);
  entry->detection_id = static_cast<int32_t>(detection);
  entry->registry = std::move(origin);
  return true;
}

constexpr size_t kCookieFields = 13;

// Browser and host are required, while the profile and the cookie name may be empty. The facts and
// the MD5 keep their defaults, as this record has no fields for them.
bool ParseCookieEntry(const std::vector<std::string>& fields, CatalogueEntry* entry) {
  if (fields.size() < kCookieFields || fields[0] != "cookie") return false;
  long long id = 0, when = 0, kind = 0, detection = 0;
  if (!ParseNumber(fields[1], 1, kLargest, &id) || fields[2].empty() ||
      fields[3].empty() || fields[4].empty() || fields[6].empty() ||
      !ParseNumber(fields[10], INT64_MIN, kLargest, &when) ||
      !ParseNumber(fields[11], INT32_MIN, INT32_MAX, &kind) ||
      !ParseNumber(fields[12], 0, INT32_MAX, &detection)) {
    return false;
  }
  entry->id = id;
  entry->quarantine_file = fields[2];
  entry->original_path = fields[3];
  entry->cookie = CookieOrigin{fields[4], fields[5], fields[6], fields[7]};
  entry->threats = SplitList(fields[8]);
  entry->definitions_version = fields[9];
  entry->quarantined_at = when;
  entry->detection_kind = static_cast<int32_t>(kind);
  entry->detection_id = static_cast<int32_t>(detection);
  return true;
}

// An entry with neither a cookie nor a registry origin is written as a file. A new field belongs
// at the end of its form, because the parsers read by position and accept lines longer than their
// minimum.
std::vector<std::string> FieldsOf(const CatalogueEntry& entry) {
  if (entry.cookie) {
    return {"cookie",
            std::to_string(entry.id),
            entry.quarantine_file,
            entry.original_path,
            entry.cookie->browser,
            entry.cookie->profile,
            entry.cookie->host,
            entry.cookie->name,
            JoinList(entry.threats),
            entry.definitions_version,
            std::to_string(entry.quarantined_at),
            std::to_string(entry.detection_kind),
            std::to_string(entry.detection_id)};
  }
  if (entry.registry) {
    return {"registry",
            std::to_string(entry.id),
            entry.quarantine_file,
            entry.original_path,
            entry.registry->root_text,
            entry.registry->name,
            JoinList(entry.threats),
            entry.definitions_version,
            std::to_string(entry.quarantined_at),
            std::to_string(entry.detection_kind),
            std::to_string(entry.detection_id),
            RegistryField(entry.registry->registry)};
  }
  return {"entry",
          std::to_string(entry.id),
          entry.quarantine_file,
          entry.original_path,
          std::to_string(entry.facts.size),
          entry.md5,
          std::to_string(entry.facts.mode),
          std::to_string(entry.facts.modified_ns),
          std::to_string(entry.facts.accessed_ns),
          JoinList(entry.threats),
          entry.definitions_version,
          std::to_string(entry.quarantined_at),
          std::to_string(entry.detection_kind),
          std::to_string(entry.detection_id),
          entry.facts.has_owner ? std::to_string(entry.facts.owner) : std::string(),
          entry.facts.has_owner ? std::to_string(entry.facts.group) : std::string()};
}

// Windows paths name the same file in any letter case.
bool SamePath(const std::string& a, const std::string& b) {
  if (host::Separator() == '/') return a == b;
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// folder_ must stay declared before path_ in the class: members are initialised in declaration
// order, and path_ is built from folder_.
QuarantineCatalogue::QuarantineCatalogue(const std::string& data_folder)
    : folder_(host::AbsolutePath(QuarantineFolder(data_folder))),
      path_(folder_ + host::Separator() + "catalogue") {}

bool QuarantineCatalogue::Load(std::string* error) {
  // Drops whatever was loaded before, so a failed read leaves an empty catalogue in memory, not
  // the earlier one.
  Parse("");
  if (!host::Exists(path_)) return true;
  std::string content;
  if (!host::IsRegularFile(path_) || !host::ReadWholeFile(path_, &content)) {
    *error = "the quarantine catalogue " + path_ +
             " cannot be read; check its permissions (nothing was changed)";
    return false;
  }
  Parse(content);
  return true;
}

void QuarantineCatalogue::Parse(const std::string& content) {
  entries_.clear();
  unknown_records_.clear();
  // Ends as the highest of the `last` record and the ids of the entries read. With `last 7` and
  // entries 3 and 9 it becomes 9, and the next Add gives 10.
  last_id_ = 0;
  for (auto& fields : SplitRecords(content)) {
    CatalogueEntry entry;
    long long last = 0;
    if (ParseEntry(fields, &entry) || ParseRegistryEntry(fields, &entry) ||
        ParseCookieEntry(fields, &entry)) {
      last_id_ = std::max(last_id_, entry.id);
      entries_.push_back(std::move(entry));
    } else if (fields.size() >= 2 && fields[0] == "last" &&
               ParseNumber(fields[1], 0, kLargest, &last)) {
      last_id_ = std::max<int64_t>(last_id_, last);
    } else {
      // A record with a known tag that fails its parser's checks lands here too, so the next save
      // writes it back instead of losing it.
      unknown_records_.push_back(std::move(fields));
    }
  }
}

const CatalogueEntry* QuarantineCatalogue::Find(int64_t id) const {
  for (const CatalogueEntry& entry : entries_) {
    // The pointer is into entries_, so a later Parse, Load, Add or Drop can leave it dangling;
    // copy the entry if it is needed beyond that.
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const CatalogueEntry* QuarantineCatalogue::FindByQuarantineFile(
    const std::string& quarantine_file) const {
  const std::string wanted = host::AbsolutePath(quarantine_file);
  for (const CatalogueEntry& entry : entries_) {
    if (SamePath(host::AbsolutePath(entry.quarantine_file), wanted)) return &entry;
  }
  return nullptr;
}

bool QuarantineCatalogue::Add(CatalogueEntry entry, int64_t* id, std::string* error) {
  // NextId adds one, which would overflow at this value.
  if (last_id_ == INT64_MAX) {
    *error = "the quarantine catalogue " + path_ + " has given every entry id";
    return false;
  }
  entry.id = NextId();
  const int64_t previous_last = last_id_;
  // Moved before Save because Text writes it as the `last` record, so the new entry and its id
  // reach the file in the same write.
  last_id_ = entry.id;
  entries_.push_back(std::move(entry));
  if (!Save(error)) {
    entries_.pop_back();
    last_id_ = previous_last;
    return false;
  }
  *id = last_id_;
  return true;
}

bool QuarantineCatalogue::Drop(int64_t id, std::string* error) {
  const auto found =
      std::find_if(entries_.begin(), entries_.end(),
                   [id](const CatalogueEntry& entry) { return entry.id == id; });
  // An id that is not there counts as dropped: the call succeeds and writes nothing.
  if (found == entries_.end()) return true;
  // Copied because erase destroys the element. Save leaves entries_ alone, so the position erase
  // returns is still valid for putting the entry back in its old place.
  const CatalogueEntry dropped = *found;
  const auto position = entries_.erase(found);
  if (!Save(error)) {
    entries_.insert(position, dropped);
    return false;
  }
  return true;
}

std::string QuarantineCatalogue::Text() const {
  std::string content =
      "# The vellum quarantine catalogue: one entry per quarantined file.\n"
      "# entry\tid\tquarantine file\toriginal path\tsize\tmd5\tmode\tmodified ns\t"
      "accessed ns\tthreats\tdefinitions version\tquarantined\tdetection kind\t"
      "detection id\towner\tgroup\n"
      "# registry\tid\tquarantine file\tshown path\troot text\tname\tthreats\t"
      "definitions version\tquarantined\tdetection kind\tdetection id\tregistry\n"
      "# cookie\tid\tquarantine file\tstore\tbrowser\tprofile\thost\tname\tthreats\t"
      "definitions version\tquarantined\tdetection kind\tdetection id\n";
  // Written even when no entries remain: once entry 9, the only one, is dropped, `last 9` is what
  // keeps the next Add from giving 9 again.
  content += JoinRecord({"last", std::to_string(last_id_)});
  for (const CatalogueEntry& entry : entries_) content += JoinRecord(FieldsOf(entry));
  for (const auto& fields : unknown_records_) content += JoinRecord(fields);
  return content;
}

bool QuarantineCatalogue::Save(std::string* error) const {
  if (!host::WriteFileAtomically(path_, Text(), error)) {
    *error = "the quarantine catalogue could not be written (" + *error + ")";
    return false;
  }
  return true;
}

}  // namespace vellum::cli
