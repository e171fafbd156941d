/*
 * Guesses a feed's format from its first bytes and translates between formats and their names.
 * Detection first separates JSON from line-based text by the first character that is not blank,
 * then searches JSON for telling members and tests text line by line. It matches patterns without
 * parsing, because the bytes given may stop in the middle of a document. The first test that fits
 * decides, so the order of the tests matters.
 */
#include "tools/defs/feed_format.h"

#include <cstddef>
#include <string>

namespace vellum::defs {

namespace {

// The one table behind both name lookups; a format missing here would have no name and could not
// be chosen by one.
constexpr struct {
  FeedFormat format;
  std::string_view name;
} kNames[] = {
    {FeedFormat::kHashSignatures, "hash-signatures"}, {FeedFormat::kHashList, "hash-list"},
    {FeedFormat::kSamplesCsv, "samples-csv"},         {FeedFormat::kMispCsv, "misp-csv"},
    {FeedFormat::kMispJson, "misp-json"},             {FeedFormat::kStix, "stix"},
};

// Blank lines and comments do not use up this allowance.
constexpr size_t kLinesProbed = 10;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the run of hexadecimal digits at the start of `text`.
size_t HexRun(std::string_view text) {
  size_t run = 0;
  while (run < text.size() && IsHex(text[run])) ++run;
  return run;
}

// Hexadecimal digits of MD5 (16 bytes), SHA-1 (20) and SHA-256 (32), two per byte.
bool IsDigestLength(size_t length) { return length == 32 || length == 40 || length == 64; }

// `text` holds `key` as a quoted member name followed by `:` (blanks allowed).
bool HasMember(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  // The search goes on after a miss because the same quoted text may stand first as a value, with
  // no colon behind it.
  for (size_t at = text.find(quoted); at != std::string_view::npos;
       at = text.find(quoted, at + 1)) {
    size_t after = at + quoted.size();
    while (after < text.size() && IsBlank(text[after])) ++after;
    if (after < text.size() && text[after] == ':') return true;
  }
  return false;
}

// `text` has the member `key` with the string value `value`.
bool HasMemberValue(std::string_view text, std::string_view key, std::string_view value) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  for (size_t at = text.find(quoted); at != std::string_view::npos;
       at = text.find(quoted, at + 1)) {
    size_t after = at + quoted.size();
    while (after < text.size() && IsBlank(text[after])) ++after;
    // Here the quoted text is a value or the bytes end, so a later occurrence may still be the
    // member.
    if (after >= text.size() || text[after] != ':') continue;
    ++after;
    while (after < text.size() && IsBlank(text[after])) ++after;
    // The 2 covers both quotes, so "bundle" compares 8 characters and a longer value such as
    // "bundles" does not match. A value cut off by the end of the bytes does not match either.
    if (text.substr(after, value.size() + 2) == "\"" + std::string(value) + "\"") return true;
  }
  return false;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string_view FeedFormatName(FeedFormat format) {
  for (const auto& entry : kNames) {
    if (entry.format == format) return entry.name;
  }
  return {};
}

// Names are compared exactly, including case.
FeedFormat FeedFormatOfName(std::string_view name) {
  for (const auto& entry : kNames) {
    if (entry.name == name) return entry.format;
  }
  return FeedFormat::kUnknown;
}

FeedFormat DetectFeedFormat(std::string_view head) {
  head = head.substr(0, kFormatProbeSize);
  // A zero byte marks the data as binary or UTF-16, whose ASCII characters carry one each.
  if (head.find('\0') != std::string_view::npos) return FeedFormat::kUnknown;
  // A UTF-8 byte-order mark would otherwise hide the opening brace or the first column's name.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  size_t start = 0;
  while (start < head.size() && IsBlank(head[start])) ++start;
  if (start < head.size() && (head[start] == '{' || head[start] == '[')) {
    // STIX is tested before MISP, so a document with members of both is taken as STIX.
    if (HasMemberValue(head, "type", "bundle") || HasMemberValue(head, "type", "indicator") ||
        HasMember(head, "spec_version")) {
      return FeedFormat::kStix;
    }
    if (HasMember(head, "Event") || HasMember(head, "Attribute") ||
        HasMember(head, "response")) {
      return FeedFormat::kMispJson;
    }
    // Text that opens like JSON is not tried as lines.
    return FeedFormat::kUnknown;
  }
  size_t probed = 0;
  std::string_view rest = head;
  while (!rest.empty() && probed < kLinesProbed) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a line feed the rest is the last line, possibly cut short by the probe size.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (line.find("sha256_hash") != std::string_view::npos) return FeedFormat::kSamplesCsv;
      continue;
    }
    ++probed;
    // Only the line's first 4096 bytes are searched for column names, which bounds the copying on
    // a feed without line breaks.
    const std::string lower = Lower(line.substr(0, 4096));
    std::string unquoted;
    for (char c : lower) {
      if (c != '"') unquoted.push_back(c);
    }
    if (unquoted.rfind("first_seen_utc", 0) == 0) return FeedFormat::kSamplesCsv;
    // The commas on both sides keep longer names such as "datatype" from matching; they also mean
    // that type and value cannot be the first or last column.
    if (unquoted.find(",type,") != std::string::npos &&
        unquoted.find(",value,") != std::string::npos &&
        unquoted.find("to_ids") != std::string::npos) {
      return FeedFormat::kMispCsv;
    }
    const size_t run = HexRun(line);
    // The run must be exactly a digest's length: 32 digits and a colon fit, 33 digits do not. The
    // colon is what tells signatures from a plain list.
    if (IsDigestLength(run) && run < line.size() && line[run] == ':') {
      return FeedFormat::kHashSignatures;
    }
    if (IsDigestLength(run) && (run == line.size() || line[run] == ' ' || line[run] == '\t')) {
      return FeedFormat::kHashList;
    }
  }
  return FeedFormat::kUnknown;
}

}  // namespace vellum::defs
