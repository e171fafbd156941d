/*
 * Reads two kinds of CSV feed and hands their rows to an IndicatorSet. Both importers take one
 * record at a time from a CsvReader, refuse what cannot be read, look fields up by column name
 * through a map that a header can replace, and refuse rows too short for the columns needed. The
 * samples importer passes digests straight to the set, while the MISP importer builds an attribute
 * and leaves its meaning to ImportMispAttribute. A refused row does not stop the import.
 */
#include "tools/defs/feed_csv_formats.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "definitions/section_codes.h"
#include "tools/defs/misp_attributes.h"

namespace vellum::defs {

namespace {

// Column names to their indexes.
using Columns = std::map<std::string, size_t>;

// Quotes and outer spaces are stripped because a name cut from a comment line still carries them.
// When a name comes twice, try_emplace keeps the first column.
Columns ColumnsOf(const std::vector<std::string>& names) {
  Columns columns;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string name = names[i];
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    columns.try_emplace(name, i);
  }
  return columns;
}

// Splits at each comma without regard to quotes, which ColumnsOf removes afterwards. The result
// has at least one name, and a trailing comma gives an empty last one.
std::vector<std::string> SplitHeader(std::string_view text) {
  std::vector<std::string> names;
  for (;;) {
    const size_t comma = text.find(',');
    names.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return names;
    text.remove_prefix(comma + 1);
  }
}

// The field of `column`, or empty when the record has none there.
std::string_view Field(const CsvRecord& record, const Columns& columns,
                       const std::string& column) {
  // An unknown column and a short row both give an empty field, so callers can ask for optional
  // columns without testing first.
  const auto found = columns.find(column);
  if (found == columns.end() || found->second >= record.fields.size()) return {};
  return record.fields[found->second];
}

// Refuses a record that cannot be read; true when it can.
bool Readable(const CsvRecord& record, const std::string& where, IndicatorSet& set) {
  // A record over the limit is reported by its length alone, before any other fault it may have.
  if (record.too_long) {
    set.Refuse(where, "the record is longer than " + std::to_string(set.limits.max_record) +
                          " bytes");
    return false;
  }
  if (!record.bad.empty()) {
    set.Refuse(where, record.bad);
    return false;
  }
  return true;
}

// The export writes "n/a" for a missing value; turning it into empty text keeps it from becoming a
// threat name or a digest.
std::string_view Known(std::string_view text) {
  return text == "n/a" || text == "N/A" ? std::string_view() : text;
}

// Fewer fields than the last column needed: refused.
bool HasFields(const CsvRecord& record, const Columns& columns,
               const std::vector<std::string>& needed, const std::string& where,
               IndicatorSet& set) {
  // A needed column that the header lacks adds nothing here, so it is read as empty instead of
  // refusing the row. With the default samples order, sha1_hash has index 3, so a row needs 4
  // fields.
  size_t last = 0;
  for (const std::string& name : needed) {
    const auto found = columns.find(name);
    if (found != columns.end()) last = std::max(last, found->second + 1);
  }
  if (record.fields.size() >= last) return true;
  set.Refuse(where, "the row has " + std::to_string(record.fields.size()) +
                        " fields; its columns need " + std::to_string(last));
  return false;
}

}  // namespace

void ImportSamplesCsv(FeedStream& stream, IndicatorSet& set) {
  // This order holds until a header line replaces it, and a later header replaces it again for the
  // rows that follow.
  Columns columns = ColumnsOf({"first_seen_utc", "sha256_hash", "md5_hash", "sha1_hash",
                               "reporter", "file_name", "file_type_guess", "mime_type",
                               "signature"});
  const std::vector<std::string> needed = {"sha256_hash", "md5_hash", "sha1_hash"};
  const std::pair<const char*, int32_t> digests[] = {{"sha256_hash", kSectionFileSha256},
                                                     {"sha1_hash", kSectionFileSha1},
                                                     {"md5_hash", kSectionFileMd5}};
  CsvReader reader(stream, set.limits.max_record, true);
  CsvRecord record;
  while (reader.Next(&record)) {
    const std::string where = set.FeedPath() + ":" + std::to_string(record.line);
    if (record.comment) {
      const std::string& text = record.fields[0];
      if (text.find("sha256_hash") != std::string::npos) {
        // The first character, the comment mark, is dropped so that it does not become part of the
        // first column's name.
        columns = ColumnsOf(SplitHeader(std::string_view(text).substr(1)));
      }
      continue;
    }
    if (!Readable(record, where, set)) continue;
    // A header row without the comment mark is taken as column names, not as a file.
    if (!record.fields.empty() && record.fields[0] == "first_seen_utc") {
      columns = ColumnsOf(record.fields);
      continue;
    }
    if (!HasFields(record, columns, needed, where, set)) continue;
    const std::string_view signature = Known(Field(record, columns, "signature"));
    const std::string_view file_name = Known(Field(record, columns, "file_name"));
    bool any = false;
    for (const auto& [column, section] : digests) {
      const std::string_view digest = Known(Field(record, columns, column));
      if (digest.empty()) continue;
      any = true;
      // The format gives no size to pass on, so the digest matches any size. The set checks each
      // digest by itself: a malformed one is refused there while the row's others still count.
      set.AddFileDigest(where, section, digest, std::nullopt, signature, file_name);
    }
    // Only a row whose three digests are all missing gets here; a digest that was present but
    // refused has already been reported.
    if (!any) set.Refuse(where, "the row gives no digest");
  }
  // The loop ends alike at the end of the feed and on a read failure, so the failure is asked for
  // afterwards. Indicators taken before it stay in the set.
  if (stream.Failed()) set.Refuse(set.FeedPath(), "reading the feed failed; it ends here");
}

void ImportMispCsv(FeedStream& stream, IndicatorSet& set) {
  Columns columns = ColumnsOf({"uuid", "event_id", "category", "type", "value", "comment",
                               "to_ids", "date"});
  const std::vector<std::string> needed = {"type", "value", "to_ids"};
  CsvReader reader(stream, set.limits.max_record, false);
  CsvRecord record;
  bool first = true;
  while (reader.Next(&record)) {
    const std::string where = set.FeedPath() + ":" + std::to_string(record.line);
    if (!Readable(record, where, set)) {
      // An unreadable first record uses up the chance of a header, so the next record is read as
      // data.
      first = false;
      continue;
    }
    if (first) {
      first = false;
      const Columns header = ColumnsOf(record.fields);
      // Type and value are enough to tell a header. If it has no to_ids column, that field reads
      // as empty and the attribute's to_ids is false.
      if (header.count("type") != 0 && header.count("value") != 0) {
        columns = header;
        continue;
      }
    }
    if (!HasFields(record, columns, needed, where, set)) continue;
    MispAttribute attribute;
    attribute.type = Field(record, columns, "type");
    attribute.value = Field(record, columns, "value");
    const std::string_view to_ids = Field(record, columns, "to_ids");
    // Any other text, empty included, counts as false.
    attribute.to_ids = to_ids == "1" || to_ids == "true" || to_ids == "True";
    attribute.event_name = Field(record, columns, "event_info");
    ImportMispAttribute(where, attribute, set);
  }
  if (stream.Failed()) set.Refuse(set.FeedPath(), "reading the feed failed; it ends here");
}

}  // namespace vellum::defs
