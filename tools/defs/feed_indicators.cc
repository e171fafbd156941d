/*
 * Gathers indicators from one or more feeds, merges repeats and writes them as one definitions
 * source. BeginFeed must come before anything is added, skipped or refused, since those calls
 * count against the latest feed; EndFeed prints that feed's tally. Digests and cookie sites are
 * kept in maps that point at threats by index, and threats are numbered only when WriteSource
 * runs. Per-feed counts and totals are updated together, and Summary reports the totals with the
 * number of threats written, so it belongs after WriteSource.
 */
#include "tools/defs/feed_indicators.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "definitions/section_codes.h"
#include "platform/atomic_file.h"
#include "tools/defs/file_digest_lines.h"
#include "tools/defs/record_lines.h"
#include "tools/defs/source_escapes.h"

namespace vellum::defs {

namespace {

// The sizes of the files a scan digests (both included).
constexpr uint64_t kSmallestDigested = 100;
// Stays below 2^32, so an accepted size fits the uint32_t that a digest record keeps.
constexpr uint64_t kLargestDigested = 2000000000;
// The other names a threat's description lists at most.
constexpr size_t kOtherNamesListed = 16;
// The longest a DNS name can be in text form, without the final dot.
constexpr size_t kMaxDomain = 253;
constexpr size_t kWriteChunk = 64 * 1024;
constexpr char kMonths[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Index into the digest counts: 0 for MD5, 1 for SHA-1, 2 for SHA-256. This relies on the three
// section codes being consecutive in that order.
int DigestSlot(int32_t section) { return section - kSectionFileMd5; }

// For messages: cuts the text at 80 bytes before escaping, so a hostile or huge field cannot flood
// the output.
std::string Quoted(std::string_view text) {
  return "\"" + EscapeText(text.substr(0, 80), false) + (text.size() > 80 ? "...\"" : "\"");
}

// The length of the valid UTF-8 sequence at `at`, or 0.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms of ASCII,
  // and leads above 0xF4 would pass U+10FFFF; these give 0.
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                                : lead >= 0xE0 && lead <= 0xEF   ? 3
                                : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  if (length == 3) {
    const unsigned char second = byte(at + 1);
    // After 0xE0 a second byte below 0xA0 is an overlong form; after 0xED one above 0x9F is a
    // surrogate, U+D800 to U+DFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) return 0;
  }
  if (length == 4) {
    const unsigned char second = byte(at + 1);
    // After 0xF0 a second byte below 0x90 is an overlong form; after 0xF4 one above 0x8F lies
    // beyond U+10FFFF.
    if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) return 0;
  }
  return length;
}

// Cuts at either kind of slash, whatever the platform. A path that ends in one gives an empty
// name.
std::string FileNameOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string Plural(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Buffered appends to a file being written.
class ChunkWriter {
 public:
  // The file must outlive the writer. Nothing is flushed on destruction, so the owner has to call
  // Flush at the end or lose the tail.
  explicit ChunkWriter(platform::WritableFile& file) : file_(file) {}
  void Add(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kWriteChunk) Flush();
  }
  bool Flush() {
    // The first failed append sticks: later text is dropped unwritten and Flush keeps returning
    // false, so callers need to look only at the last result.
    if (ok_ && !buffer_.empty()) {
      ok_ = file_.Append(buffer_.data(), buffer_.size()) == platform::kOk;
    }
    buffer_.clear();
    return ok_;
  }

 private:
  platform::WritableFile& file_;
  std::string buffer_;
  bool ok_ = true;
};

}  // namespace

void IndicatorSet::BeginFeed(const std::string& path, std::string_view given) {
  // The file name is a threat's name of last resort: no "|" (which separates
  // a record's fields) and no control characters.
  std::string name = given.empty() ? FileNameOf(path) : std::string(given);
  for (char& c : name) {
    if (c == '|') c = '/';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  // From here on this feed is feeds_.back(), which the counting methods use, and its index is what
  // threats remember.
  feeds_.push_back(Feed{path, std::move(name), Counts()});
}

bool IndicatorSet::EndFeed() {
  const Counts& c = feeds_.back().counts;
  // Cookie sites and the three digest kinds are the new indicators; repeats are counted apart.
  const size_t used = c.digests[0] + c.digests[1] + c.digests[2] + c.cookies;
  std::string line = FeedPath() + ": " +
                     Plural(used + c.duplicates, "indicator", "indicators") + " (" +
                     std::to_string(c.digests[2]) + " SHA-256, " +
                     std::to_string(c.digests[1]) + " SHA-1, " +
                     std::to_string(c.digests[0]) + " MD5, " +
                     Plural(c.cookies, "cookie site", "cookie sites") + ", " +
                     Plural(c.duplicates, "duplicate", "duplicates") + "), " +
                     std::to_string(c.skipped) + " skipped";
  if (!c.skipped_kinds.empty()) {
    line += " (";
    bool first = true;
    for (const auto& [kind, count] : c.skipped_kinds) {
      line += (first ? "" : ", ") + EscapeText(kind, false) + " " + std::to_string(count);
      first = false;
    }
    line += ")";
  }
  line += ", " + std::to_string(c.refused) + " refused";
  err_ << line << "\n";
  // Duplicates count as usable, so a feed whose indicators were all listed by an earlier feed
  // still succeeds.
  if (used + c.duplicates == 0) {
    err_ << FeedPath() << ": error: the feed gives no indicator that can be used\n";
    return false;
  }
  return true;
}

void IndicatorSet::Skip(std::string_view kind) {
  Counts& c = feeds_.back().counts;
  ++c.skipped;
  ++totals_.skipped;
  const std::string key(kind.substr(0, 40));
  // At most 32 kinds get a count of their own, cut to 40 bytes, and further ones share "others".
  // This bounds the map and the tally line however many types a feed invents.
  if (c.skipped_kinds.size() < 32 || c.skipped_kinds.count(key) != 0) {
    ++c.skipped_kinds[key.empty() ? "(no type)" : key];
  } else {
    ++c.skipped_kinds["others"];
  }
}

// Counts the refusal and prints it at once; it does not stop the feed.
void IndicatorSet::Refuse(const std::string& where, const std::string& reason) {
  ++feeds_.back().counts.refused;
  ++totals_.refused;
  err_ << where << ": refused: " << reason << "\n";
}

void IndicatorSet::Warn(const std::string& where, const std::string& text) {
  err_ << where << ": warning: " << text << "\n";
}

// Makes outside text fit for a record field. It returns valid UTF-8 without control characters,
// outer blanks or "|", at most limits.max_name bytes long, and possibly empty. Each kind of change
// is warned about once per text, not once per character.
std::string IndicatorSet::Clean(const std::string& where, std::string_view label,
                                std::string_view text) {
  std::string clean;
  bool bad_utf8 = false;
  bool controls = false;
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8Length(text, at);
    if (length == 0) {
      bad_utf8 = true;
      clean.push_back('?');
      // Moving on by a single byte lets a valid sequence right after the bad byte be recognised.
      ++at;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // Only one-byte sequences can be ASCII controls; the bytes of longer sequences are copied as
    // they are.
    if (length == 1 && (c < 0x20 || c == 0x7F)) {
      controls = true;
      clean.push_back(' ');
    } else {
      clean.append(text.substr(at, length));
    }
    at += length;
  }
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  size_t start = 0;
  while (start < clean.size() && clean[start] == ' ') ++start;
  clean.erase(0, start);
  if (clean.find('|') != std::string::npos) {
    std::replace(clean.begin(), clean.end(), '|', '/');
    Warn(where, "the " + std::string(label) +
                    " holds \"|\", which separates the fields of a definitions record; each "
                    "is written /");
  }
  if (bad_utf8) {
    Warn(where, "the " + std::string(label) +
                    " is not valid UTF-8; each byte that is not is written ?");
  }
  if (controls) {
    Warn(where, "the " + std::string(label) +
                    " holds control characters; each is written as a blank");
  }
  if (clean.size() > limits.max_name) {
    // With a limit of 10 and a three-byte character at bytes 9 to 11, byte 10 is a continuation,
    // so the cut moves back to 9 and the whole character goes.
    size_t cut = limits.max_name;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    clean.resize(cut);
    Warn(where, "the " + std::string(label) + " is longer than " +
                    std::to_string(limits.max_name) + " bytes; it is cut there");
  }
  return clean;
}

std::string IndicatorSet::ResolvedName(const std::string& where,
                                       std::string_view threat_name,
                                       std::string_view file_name) {
  // Tries the threat name, then the file name, then the feed's name. A text that cleaning leaves
  // empty counts as missing, and a later choice is cleaned only when it is needed, so unused texts
  // give no warnings.
  std::string name = Clean(where, "threat name", threat_name);
  if (name.empty()) name = Clean(where, "file name", file_name);
  if (name.empty()) name = Clean(where, "feed's file name", feeds_.back().name);
  if (name.empty()) name = "Imported indicator";
  return name;
}

// Finds or creates the threat of this exact name and returns its index, which stays valid because
// threats are only ever appended.
size_t IndicatorSet::ThreatOf(std::string name) {
  const size_t feed = feeds_.size() - 1;
  // The map copies the name, so it can still be moved into the new threat below.
  const auto [found, fresh] = threat_index_.try_emplace(name, threats_.size());
  if (fresh) threats_.push_back(Threat{std::move(name), {}, {}, 0});
  Threat& threat = threats_[found->second];
  if (std::find(threat.feeds.begin(), threat.feeds.end(), feed) == threat.feeds.end()) {
    // Feeds are listed in the order they used the name; the first one decides where the threat
    // goes if ids run out.
    threat.feeds.push_back(feed);
  }
  return found->second;
}

// Records that a repeated indicator came under a different name. The indicator stays with its
// first threat, and the other name survives only in that threat's description.
void IndicatorSet::NoteOtherName(size_t index, const std::string& name) {
  Threat& threat = threats_[index];
  // The feed's name is part of the entry, so one name given by two differently named feeds is
  // listed for both.
  const std::string noted = name + " (" + feeds_.back().name + ")";
  if (name == threat.name ||
      std::find(threat.other_names.begin(), threat.other_names.end(), noted) !=
          threat.other_names.end()) {
    return;
  }
  if (threat.other_names.size() < kOtherNamesListed) {
    threat.other_names.push_back(noted);
  } else {
    ++threat.more_names;
  }
}

// Checks the digits, then the length against the claimed kind, then the size, and only then
// resolves a name, so a refused digest creates no threat and gives no name warnings. The first
// listing of a digest wins.
void IndicatorSet::AddFileDigest(const std::string& where, int32_t claimed,
                                 std::string_view digest, std::optional<uint64_t> size,
                                 std::string_view threat_name, std::string_view file_name) {
  if (!IsHexDigits(digest)) {
    Refuse(where, "the digest " + Quoted(digest) + " is not hexadecimal digits");
    return;
  }
  const int32_t section = FileDigestSectionOf(digest.size());
  // kSectionNone as the claim means that the feed names no kind; the length alone then decides.
  if (claimed != kSectionNone && section != claimed) {
    Refuse(where, "the " + std::string(DigestKindName(claimed)) + " digest " +
                      Quoted(digest) + " has " + std::to_string(digest.size()) +
                      " digits; it needs " + std::to_string(2 * FileDigestLength(claimed)));
    return;
  }
  if (section == kSectionNone) {
    Refuse(where, "the digest " + Quoted(digest) + " has " + std::to_string(digest.size()) +
                      " digits; an MD5 digest has 32, a SHA-1 digest 40, a SHA-256 digest 64");
    return;
  }
  // A file outside these sizes is not digested by a scan, so such an indicator could not match.
  if (size && (*size < kSmallestDigested || *size > kLargestDigested)) {
    Refuse(where, "the file's size " + std::to_string(*size) + " is outside " +
                      std::to_string(kSmallestDigested) + " to " +
                      std::to_string(kLargestDigested) +
                      " bytes, the sizes of the files a scan digests");
    return;
  }
  const std::string name = ResolvedName(where, threat_name, file_name);
  Counts& counts = feeds_.back().counts;
  // Digests are compared in upper case, so listings that differ only in letter case are
  // duplicates. The section leads the key, which keeps each kind together for WriteSource.
  const auto key = std::make_pair(section, Upper(digest));
  const auto found = digests_.find(key);
  if (found != digests_.end()) {
    ++counts.duplicates;
    ++totals_.duplicates;
    NoteOtherName(found->second.threat, name);
    const Digest& kept = found->second;
    // Warns when just one of the two listings has a size, or when both have and they differ. Kept
    // 5000 and now 6000 warns, and so does kept 5000 and now none; two listings without a size do
    // not.
    if (kept.any_size != !size.has_value() || (size && kept.size != *size)) {
      Warn(where, "the digest " + key.second + " is listed again with " +
                      (size ? "the size " + std::to_string(*size) : std::string("any size")) +
                      "; the first listing's " +
                      (kept.any_size ? std::string("any size") : std::to_string(kept.size)) +
                      " is kept");
    }
    return;
  }
  // The 0 stored for a missing size is only a filler; any_size tells the two cases apart.
  digests_.emplace(key, Digest{ThreatOf(name), !size.has_value(),
                               size ? static_cast<uint32_t>(*size) : 0u});
  ++counts.digests[DigestSlot(section)];
  ++totals_.digests[DigestSlot(section)];
}

void IndicatorSet::AddCookieSite(const std::string& where, std::string_view domain,
                                 std::string_view threat_name) {
  std::string site;
  for (char c : domain) site.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  // A final dot only marks the DNS root, so "example.com." and "example.com" become the same site.
  if (!site.empty() && site.back() == '.') site.pop_back();
  bool valid = !site.empty() && site.size() <= kMaxDomain && site.front() != '.' &&
               site.find("..") == std::string::npos;
  // Other characters are refused, non-ASCII ones included, so an international name passes only in
  // its ASCII form.
  for (char c : site) {
    valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.');
  }
  if (!valid) {
    Refuse(where, "the domain " + Quoted(domain) +
                      " is not a host name (letters, digits, - and _ in labels joined by .)");
    return;
  }
  // A site has no file name to fall back on, so an empty threat name leads to the feed's name.
  const std::string name = ResolvedName(where, threat_name, "");
  Counts& counts = feeds_.back().counts;
  const auto found = cookies_.find(site);
  if (found != cookies_.end()) {
    ++counts.duplicates;
    ++totals_.duplicates;
    NoteOtherName(found->second, name);
    return;
  }
  // As with digests, the threat is looked up or created only once the site is known to be new.
  cookies_.emplace(site, ThreatOf(name));
  ++counts.cookies;
  ++totals_.cookies;
}

std::string IndicatorSet::Description(const Threat& threat) const {
  std::string text = "Published indicators imported from ";
  // Feeds of one name (several files of one named feed) are named once.
  std::vector<std::string_view> named;
  for (size_t feed : threat.feeds) {
    const std::string& name = feeds_[feed].name;
    if (std::find(named.begin(), named.end(), name) != named.end()) continue;
    if (!named.empty()) text += ", ";
    named.push_back(name);
    text += name;
  }
  if (!threat.other_names.empty()) {
    text += "; some also listed as ";
    for (size_t i = 0; i < threat.other_names.size(); ++i) {
      if (i != 0) text += ", ";
      text += threat.other_names[i];
    }
    // Names beyond the listed ones appear only as a number.
    if (threat.more_names != 0) {
      text += " and " + std::to_string(threat.more_names) + " more";
    }
  }
  return text;
}

// Numbers the threats, writes the source to a temporary file and moves it over the path, so a
// failure before the move leaves an existing file there as it was. When ids are short it also adds
// threats named after feeds to this set.
bool IndicatorSet::WriteSource(platform::Platform& platform, const std::string& path,
                               int32_t first_id, std::string* error) {
  // Ids: one per threat in the order the names came; when they run out,
  // the threats left over go under their first feed's threat.
  const size_t capacity = static_cast<size_t>(kLastId - first_id + 1);
  std::vector<size_t> owner(threats_.size());
  std::vector<size_t> folded_per_feed(feeds_.size(), 0);
  if (threats_.size() > capacity) {
    std::vector<size_t> fallback(feeds_.size());
    std::set<size_t> reserved;
    for (size_t f = 0; f < feeds_.size(); ++f) {
      // Each feed needs a threat to take its leftovers. One already bearing the feed's name is
      // reused, and feeds of the same name share it, which is why reserved is a set.
      const auto [found, fresh] = threat_index_.try_emplace(feeds_[f].name, threats_.size());
      if (fresh) threats_.push_back(Threat{feeds_[f].name, {f}, {}, 0});
      fallback[f] = found->second;
      reserved.insert(found->second);
    }
    // The loop above may have appended threats.
    owner.resize(threats_.size());
    if (reserved.size() > capacity) {
      *error = "the ids from " + std::to_string(first_id) +
               " to 65535 are fewer than the feeds' threats";
      return false;
    }
    // Reserved threats get their ids first; the rest are served in order. With 5 ids, one feed and
    // 7 threats, none named after the feed, an eighth is added and reserved: the first 4 keep
    // their own ids and the other 3 fold into the eighth.
    size_t slots = capacity - reserved.size();
    for (size_t t = 0; t < threats_.size(); ++t) {
      if (reserved.count(t) != 0 || slots > 0) {
        if (reserved.count(t) == 0) --slots;
        owner[t] = t;
        continue;
      }
      const size_t feed = threats_[t].feeds.front();
      // The target is a reserved threat and so owns itself; owners therefore need to be followed
      // only one step.
      owner[t] = fallback[feed];
      ++folded_per_feed[feed];
    }
  } else {
    for (size_t t = 0; t < threats_.size(); ++t) owner[t] = t;
  }
  std::vector<std::vector<size_t>> folded_into(threats_.size());
  for (size_t t = 0; t < threats_.size(); ++t) {
    if (owner[t] != t) folded_into[owner[t]].push_back(t);
  }
  std::vector<int32_t> ids(threats_.size(), 0);
  int32_t next = first_id;
  for (size_t t = 0; t < threats_.size(); ++t) {
    // Folded threats keep 0, which is not written, because id_of goes through the owner.
    if (owner[t] == t) ids[t] = next++;
  }
  for (size_t f = 0; f < feeds_.size(); ++f) {
    if (folded_per_feed[f] == 0) continue;
    Warn(feeds_[f].path, std::to_string(folded_per_feed[f]) + " threat names found no id from " +
                             std::to_string(first_id) +
                             " to 65535; their indicators are listed under the threat " +
                             Quoted(feeds_[f].name));
  }
  const auto id_of = [&](size_t threat) { return std::to_string(ids[owner[threat]]); };

  // The temporary file lies beside the target, so the final move stays within one folder.
  const std::string temporary = path + platform::kAtomicFileSuffix;
  std::unique_ptr<platform::WritableFile> file;
  if (platform::CreateTemporaryFile(platform, temporary, &file) != platform::kOk || !file) {
    *error = "cannot write " + path;
    return false;
  }
  ChunkWriter out(*file);
  out.Add("# Published indicators imported by vellum-defs import from:\n");
  for (const Feed& feed : feeds_) out.Add("#   " + EscapeText(feed.path, false) + "\n");
  platform::LocalTime local;
  std::string date = "unknown";
  // The month counts from 0 and indexes kMonths, so it is checked first. If the clock cannot be
  // converted, the date stays "unknown".
  if (platform.ToLocalTime(platform.Now(), &local) && local.month >= 0 && local.month < 12) {
    char text[16];
    // The year counts from 1900, so 124 gives 2024 and is written as 24. The remainders keep the
    // day and year at two digits.
    std::snprintf(text, sizeof text, "%02d %s %02d", local.day % 100, kMonths[local.month],
                  (local.year + 1900) % 100);
    date = text;
  }
  out.Add("version = import.0001\ndate = " + date + "\nkind = full\n");
  out.Add("\n[SpywareInfo]\n");
  // Reset so that another call reports only its own threats.
  written_threats_ = 0;
  written_names_.clear();
  for (size_t t = 0; t < threats_.size(); ++t) {
    if (owner[t] != t) continue;
    ++written_threats_;
    written_names_.push_back(threats_[t].name);
    // A copy, so the folded names added below do not remain in the set.
    Threat threat = threats_[t];
    for (size_t other : folded_into[t]) {
      if (threat.other_names.size() < kOtherNamesListed) {
        threat.other_names.push_back(threats_[other].name);
      } else {
        ++threat.more_names;
      }
    }
    std::string description = Description(threat);
    // A "|" in the description would split the record into more fields.
    std::replace(description.begin(), description.end(), '|', '/');
    out.Add(id_of(t) + "|" + EscapeText(threat.name) + "|" +
            std::to_string(kImportedThreatKind) + "||" + EscapeText(description) + "\n");
  }
  out.Add("[End]\n");
  if (!cookies_.empty()) {
    out.Add("\n[Cookies]\n");
    for (const auto& [site, threat] : cookies_) out.Add(id_of(threat) + "|" + site + "\n");
    out.Add("[End]\n");
  }
  for (int32_t section : {kSectionFileMd5, kSectionFileSha1, kSectionFileSha256}) {
    // A kind without digests gets no section.
    if (totals_.digests[DigestSlot(section)] == 0) continue;
    out.Add("\n[" + std::string(SectionName(section)) + "]\n");
    // The empty string sorts before any digest, so this starts at the section's first entry; the
    // loop stops where the next section begins.
    for (auto it = digests_.lower_bound({section, std::string()});
         it != digests_.end() && it->first.first == section; ++it) {
      const Digest& digest = it->second;
      // "*" stands for any size.
      out.Add(id_of(digest.threat) + "|" + it->first.second + "|" +
              (digest.any_size ? std::string("*") : std::to_string(digest.size)) + "\n");
    }
    out.Add("[End]\n");
  }
  // Declares the one kind that the threats above refer to.
  out.Add("\n[Threats]\n" + std::to_string(kImportedThreatKind) +
          "|Imported indicator\n[End]\n");
  // The buffer has to reach the file before the sync. A failure in either keeps the temporary file
  // from replacing the target.
  bool written = out.Flush() && file->Sync() == platform::kOk;
  // Close stands first so that it runs even after a failed write.
  written = file->Close() == platform::kOk && written;
  // The file object is released before the move or the deletion, since some platforms refuse both
  // on an open file.
  file.reset();
  if (written) {
    written = platform.MoveFile(temporary, path, platform::MoveMode::kReplace) == platform::kOk;
  }
  if (!written) {
    // Removes the unfinished file, whether writing or moving it failed.
    platform.DeleteFile(temporary);
    *error = "cannot write " + path;
    return false;
  }
  // The rename made durable; a folder that cannot be synced leaves the
  // source written all the same.
  const size_t separator = path.find_last_of(platform::PathSeparator());
  // A bare file name gives an empty folder, "/x" gives the root "/", and "a/b" gives "a". The
  // result is ignored on purpose.
  platform.SyncFolder(separator == std::string::npos ? std::string()
                      : separator == 0              ? path.substr(0, 1)
                                                    : path.substr(0, separator));
  return true;
}

// The threat count comes from the last WriteSource and the other figures from the totals over the
// feeds, so folding threats lowers only the first number.
std::string IndicatorSet::Summary() const {
  const Counts& c = totals_;
  return Plural(written_threats_, "threat", "threats") + ", " + std::to_string(c.digests[2]) +
         " SHA-256, " + std::to_string(c.digests[1]) + " SHA-1, " +
         std::to_string(c.digests[0]) + " MD5 " + (c.digests[0] == 1 ? "digest" : "digests") +
         ", " + Plural(c.cookies, "cookie site", "cookie sites") + "; " +
         Plural(c.duplicates, "duplicate", "duplicates") + ", " + std::to_string(c.skipped) +
         " skipped, " + std::to_string(c.refused) + " refused";
}

}  // namespace vellum::defs
