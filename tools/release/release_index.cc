/*
 * Parses and writes the release index, with the helpers for times, versions, names and digests
 * that this needs. ParseReleaseIndex splits the text into lines and walks them with one position,
 * `at`, shared by its two lambdas; it moves on once a line is accepted, so an error names the line
 * at fault. Key ids are accepted only when formatting them again gives the same text, which leaves
 * one spelling for each. FormatReleaseIndex checks nothing, so its output can be read back only if
 * the index already keeps the parser's rules.
 */
#include "tools/release/release_index.h"

#include <sodium.h>

#include <cstdio>
#include <set>

namespace vellum::release {

namespace {

constexpr std::string_view kFirstLine = "vellum release index 1";
constexpr size_t kMaxVersionLength = 64;

// Splits at each single space and keeps empty words: "full  x" gives "full", "" and "x", so
// doubled spaces change the word count and fail the callers' checks. An empty line gives one empty
// word, so words[0] exists for any line. The views point into `line`.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  // With <=, a line ending in a space still yields a last empty word.
  while (start <= line.size()) {
    const size_t end = line.find(' ', start);
    words.push_back(
        line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

// The digits that end a version, and where they start.
size_t DigitsStart(std::string_view text) {
  // For "r20260104" this gives 1; without digits at the end it gives text.size().
  size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  return start;
}

// Ten digits suffice for 2^32 (4294967296) and cannot overflow 64 bits. Leading zeros are refused,
// though "0" itself is accepted, so a length has one spelling.
bool ParseLength(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
    return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<uint64_t>(c - '0');
  }
  return *value <= kMaxFileLength;
}

bool ParseHex(std::string_view text, uint8_t* out, size_t length) {
  if (text.size() != 2 * length) return false;
  // sodium_hex2bin takes upper-case digits as well; this loop narrows it to lower case, the form
  // HexText writes.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  size_t got = 0;
  return sodium_hex2bin(out, length, text.data(), text.size(), nullptr, &got, nullptr) ==
             0 &&
         got == length;
}

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, so a leap day falls at
// the end of its year. 2027-01-04 becomes year 2026 with era 5, yoe 26, doy 309 and doe 9805,
// giving 5 * 146097 + 9805 - 719468 = 20822.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months from March run in groups of five with 153 days (31, 30, 31, 30, 31); the rounded
  // division gives the days before month m.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// Null when there is no full file, which cannot happen after a successful parse. The pointer goes
// into `files` and is lost when that vector changes.
const IndexFile* ReleaseIndex::Full() const {
  for (const IndexFile& file : files) {
    if (!file.delta && !file.key_change) return &file;
  }
  return nullptr;
}

std::string KeyChangeName(const KeyId& key) {
  return "key-change-" + KeyIdText(key) + ".txt";
}

// The reverse of DaysFromCivil, plus the time of day. Day 20822 gives era 5, doe 9805, yoe 26, doy
// 309 and mp 10, hence January 4, 2027.
std::string UtcTimeText(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 becomes day -1 with
  // 86399 seconds, 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The civil date of a day number (days since 1970-01-01).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out of the day count before dividing by 365, so the last day of a leap
  // year stays in its year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they get one added.
  const int64_t y = yoe + era * 400 + (m <= 2);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

bool ParseUtcTime(std::string_view text, int64_t* seconds) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return false;
  // Checks the shape first: the lambda below converts characters without looking at them and
  // relies on digits being there.
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i])
      return false;
  }
  const auto number = [&text](size_t at, size_t count) {
    int64_t value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int64_t y = number(0, 4), mo = number(5, 2), d = number(8, 2);
  const int64_t h = number(11, 2), mi = number(14, 2), s = number(17, 2);
  // Years before 1970 are refused, so the result is not negative; a leap second written as 60 is
  // refused too. The upper limit of the day waits for the month's length below.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2028 and 2000 are leap years, 2100 is not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return false;
  *seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

bool IsVersion(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionLength) return false;
  for (char c : text) {
    // Printable ASCII without the space, so a version stays one word of an index line.
    if (c <= ' ' || c > '~') return false;
  }
  return text.size() - DigitsStart(text) >= 4;
}

bool IsNewerVersion(std::string_view a, std::string_view b) {
  if (!IsVersion(a) || !IsVersion(b)) return false;
  const size_t a_digits = DigitsStart(a);
  const size_t b_digits = DigitsStart(b);
  const std::string_view a_prefix = a.substr(0, a_digits);
  const std::string_view b_prefix = b.substr(0, b_digits);
  // The prefix decides before any number: "b0001" is newer than "a9999".
  if (a_prefix != b_prefix) return a_prefix > b_prefix;
  std::string_view a_number = a.substr(a_digits);
  std::string_view b_number = b.substr(b_digits);
  while (a_number.size() > 1 && a_number[0] == '0') a_number.remove_prefix(1);
  while (b_number.size() > 1 && b_number[0] == '0') b_number.remove_prefix(1);
  // The numbers may have up to 64 digits, too many for an integer, so they are compared as text.
  // With leading zeros gone, more digits means greater: "r10000" is newer than "r9999". At equal
  // length, byte order is numeric order, and equal numbers make neither version newer.
  if (a_number.size() != b_number.size()) return a_number.size() > b_number.size();
  return a_number > b_number;
}

bool IsRepositoryName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name[0] == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  // Without slashes or backslashes the name stays a single path component.
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

Sha256 Sha256Of(std::string_view bytes) {
  Sha256 digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(bytes.data()),
                     bytes.size());
  return digest;
}

std::string HexText(const uint8_t* bytes, size_t length) {
  // sodium_bin2hex also writes a terminating zero, so the buffer has one byte more, which pop_back
  // removes.
  std::string text(2 * length + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, length);
  text.pop_back();
  return text;
}

// `index` is cleared first and filled line by line, so after a failure it holds whatever was read
// up to then; use it only when this returns true.
bool ParseReleaseIndex(std::string_view text, ReleaseIndex* index, std::string* error) {
  *index = ReleaseIndex();
  if (text.size() > kMaxIndexBytes) {
    *error = "the index is longer than " + std::to_string(kMaxIndexBytes) + " bytes";
    return false;
  }
  // The loop below relies on this: find meets a line break every time, and there is at least one
  // line, so lines[0] exists.
  if (text.empty() || text.back() != '\n') {
    *error = "the index does not end with a line break";
    return false;
  }
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  size_t at = 0;
  const auto fail = [&](const std::string& problem) {
    *error = "line " + std::to_string(at + 1) + ": " + problem;
    return false;
  };
  // The words of the next line when its first word is `keyword` and it has
  // `count` words in all; empty otherwise.
  const auto take = [&](std::string_view keyword, size_t count) {
    // Leaves `at` where it is, so an optional line can be tried and, if absent, the same line
    // tested against the next keyword.
    if (at >= lines.size()) return std::vector<std::string_view>();
    std::vector<std::string_view> words = Words(lines[at]);
    if (words[0] != keyword || words.size() != count)
      return std::vector<std::string_view>();
    return words;
  };
  if (lines[0] != kFirstLine) return fail("not \"" + std::string(kFirstLine) + "\"");
  ++at;
  std::vector<std::string_view> words = take("version", 2);
  if (words.empty() || !IsVersion(words[1]))
    return fail("expected \"version VERSION\" (a text ending in four digits)");
  index->version = std::string(words[1]);
  ++at;
  // "published" comes first, so both times are known when the expiry is compared with it; equal
  // times are refused.
  for (auto [keyword, slot] : {std::pair{"published", &index->published},
                               std::pair{"expires", &index->expires}}) {
    words = take(keyword, 2);
    if (words.empty() || !ParseUtcTime(words[1], slot))
      return fail(std::string("expected \"") + keyword + " YYYY-MM-DDTHH:MM:SSZ\"");
    if (slot == &index->expires && index->expires <= index->published)
      return fail("the index expires before it was published");
    ++at;
  }
  words = take("signed-by", 2);
  // ParseKeyIdText also takes lower case and short ids; comparing with the formatted id refuses
  // those.
  if (words.empty() || !ParseKeyIdText(words[1], &index->signed_by) ||
      KeyIdText(index->signed_by) != words[1])
    return fail("expected \"signed-by KEYID\" (16 upper-case hex digits)");
  ++at;

  std::set<std::string_view> names;
  // Holds copies, because `file` is moved into the index at the end of each round, while `names`
  // can hold views into `text`.
  std::set<std::string> delta_starts;
  while (at < lines.size()) {
    words = Words(lines[at]);
    const bool full = words[0] == "full" && words.size() == 5;
    const bool delta = words[0] == "delta" && words.size() == 6;
    // A misspelt keyword or wrong word count ends the loop too; the line is then reported by one
    // of the checks further down.
    if (!full && !delta) break;
    if (index->files.size() == kMaxIndexFiles)
      return fail("more than " + std::to_string(kMaxIndexFiles) + " files");
    IndexFile file;
    file.delta = delta;
    size_t next = 1;
    // A delta has one more word, its starting version; stepping `next` past it lets both kinds
    // share the reading of the rest.
    if (delta) file.from = std::string(words[next++]);
    file.to = std::string(words[next++]);
    const std::string_view name = words[next++];
    if (!IsVersion(file.to) || (delta && !IsVersion(file.from)))
      return fail("a version is not a text ending in four digits");
    if (!IsRepositoryName(name))
      return fail("\"" + std::string(name) + "\" is no plain file name");
    if (!names.insert(name).second) return fail(std::string(name) + " is named twice");
    file.name = std::string(name);
    if (!ParseLength(words[next++], &file.length))
      return fail("the length is not a decimal number up to 2^32");
    if (!ParseHex(words[next], file.sha256.data(), file.sha256.size()))
      return fail("the SHA-256 is not 64 lower-case hex digits");
    if (full) {
      if (!index->files.empty()) return fail("the full file must come first, and once");
      if (file.to != index->version)
        return fail("the full file is not of the release's version");
    } else {
      if (index->files.empty()) return fail("a delta before the full file");
      if (!IsNewerVersion(file.to, file.from))
        return fail("the delta does not lead to a newer version");
      // Deltas are listed from the release backwards. For release r0005, "r0004 to r0005" comes
      // first and makes r0004 a start, so "r0003 to r0004" may follow; in the reverse order the
      // latter is refused.
      if (file.to != index->version && delta_starts.count(file.to) == 0)
        return fail(
            "the delta leads neither to the release nor to an earlier delta's start");
      // One delta for each start, together with the rule above, gives an old version exactly one
      // chain to the release.
      if (!delta_starts.insert(file.from).second)
        return fail("two deltas start from " + file.from);
    }
    index->files.push_back(std::move(file));
    ++at;
  }
  if (index->files.empty()) return fail("expected \"full VERSION NAME LENGTH SHA256\"");
  // Key changes are counted here, apart from kMaxIndexFiles, which limits the full file and the
  // deltas.
  std::set<KeyId> announced;
  while (!(words = take("key-change", 5)).empty()) {
    if (announced.size() == kMaxKeyChanges)
      return fail("more than " + std::to_string(kMaxKeyChanges) + " key changes");
    IndexFile file;
    file.key_change = true;
    if (!ParseKeyIdText(words[1], &file.announced) ||
        KeyIdText(file.announced) != words[1])
      return fail(
          "expected \"key-change KEYID NAME LENGTH SHA256\" (16 upper-case hex digits)");
    if (!announced.insert(file.announced).second)
      return fail("two key changes to " + std::string(words[1]));
    // The name must be the one derived from the id, so a machine looking for the change to a given
    // key can work out its name.
    if (words[2] != KeyChangeName(file.announced))
      return fail("the key change to " + std::string(words[1]) + " must be named " +
                  KeyChangeName(file.announced));
    // `names` already holds the files above, so a delta using a key change's name is caught here.
    if (!names.insert(words[2]).second)
      return fail(std::string(words[2]) + " is named twice");
    file.name = std::string(words[2]);
    if (!ParseLength(words[3], &file.length))
      return fail("the length is not a decimal number up to 2^32");
    if (!ParseHex(words[4], file.sha256.data(), file.sha256.size()))
      return fail("the SHA-256 is not 64 lower-case hex digits");
    index->files.push_back(std::move(file));
    ++at;
  }
  // Optional, and at most one: a second "new-key" line matches neither "revoke" nor "end" and
  // fails below.
  words = take("new-key", 2);
  if (!words.empty()) {
    PublicKey key;
    std::string problem;
    // The key reader knows nothing of lines, so its message goes through `fail` to get the line
    // number.
    if (!ParsePublicKeyLine(words[1], &key, &problem)) return fail(problem);
    index->new_key = key;
    ++at;
  }
  // A repeated id is accepted here; CheckSigned drops repeats when it merges the list into the
  // trust.
  while (!(words = take("revoke", 2)).empty()) {
    if (index->revoked.size() == kMaxRevokedKeys)
      return fail("more than " + std::to_string(kMaxRevokedKeys) + " revoked keys");
    KeyId id;
    if (!ParseKeyIdText(words[1], &id) || KeyIdText(id) != words[1])
      return fail("expected \"revoke KEYID\" (16 upper-case hex digits)");
    index->revoked.push_back(id);
    ++at;
  }
  if (at >= lines.size() || lines[at] != "end")
    return fail("expected a file, \"key-change\", \"new-key\", \"revoke\" or \"end\"");
  if (at + 1 != lines.size()) {
    // Moves past "end" so the error names the first surplus line.
    ++at;
    return fail("text after \"end\"");
  }
  return true;
}

std::string FormatReleaseIndex(const ReleaseIndex& index) {
  std::string text = std::string(kFirstLine) + "\n";
  text += "version " + index.version + "\n";
  text += "published " + UtcTimeText(index.published) + "\n";
  text += "expires " + UtcTimeText(index.expires) + "\n";
  text += "signed-by " + KeyIdText(index.signed_by) + "\n";
  // Entries are written in the order of `files`, so the caller must already have the full file
  // first, then the deltas, then the key changes.
  for (const IndexFile& file : index.files) {
    if (file.key_change) {
      text += "key-change " + KeyIdText(file.announced) + " ";
    } else {
      text += file.delta ? "delta " + file.from + " " : std::string("full ");
      text += file.to + " ";
    }
    text += file.name + " " + std::to_string(file.length) + " " +
            HexText(file.sha256.data(), file.sha256.size()) + "\n";
  }
  if (index.new_key) text += "new-key " + PublicKeyLine(*index.new_key) + "\n";
  for (const KeyId& id : index.revoked) text += "revoke " + KeyIdText(id) + "\n";
  text += "end\n";
  return text;
}

}  // namespace vellum::release
