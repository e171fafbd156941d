/*
 * Reads the two line formats through one loop, EachLine, which numbers, bounds and trims the lines
 * and hands the usable ones to a parser for the format. Each parser splits its line and passes the
 * digest on with kSectionNone, leaving the check of the digest to the set. A line that cannot be
 * used is refused by its place, and the loop goes on with the next.
 */
#include "tools/defs/feed_line_formats.h"

#include <optional>
#include <string>
#include <string_view>

#include "definitions/section_codes.h"

namespace vellum::defs {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// Calls `use` for each line of the stream that is neither empty nor a
// comment, and refuses the lines that are too long.
template <typename Use>
void EachLine(FeedStream& stream, IndicatorSet& set, Use use) {
  LineReader reader(stream, set.limits.max_line);
  FeedLine line;
  while (reader.Next(&line)) {
    const std::string where = set.FeedPath() + ":" + std::to_string(line.number);
    if (line.too_long) {
      set.Refuse(where, "the line is longer than " + std::to_string(set.limits.max_line) +
                            " bytes");
      continue;
    }
    const std::string_view text = Trimmed(line.text);
    // Trimming comes first, so a line of blanks counts as empty and an indented "#" still starts a
    // comment.
    if (text.empty() || text.front() == '#') continue;
    use(where, text);
  }
  // Looked at after the loop, as its end alone does not tell a failed read from the end of the
  // feed; indicators already handed over are kept.
  if (stream.Failed()) set.Refuse(set.FeedPath(), "reading the feed failed; it ends here");
}

}  // namespace

void ImportHashSignatures(FeedStream& stream, IndicatorSet& set) {
  EachLine(stream, set, [&](const std::string& where, std::string_view text) {
    const size_t first = text.find(':');
    // "ab:12:X:Y" gives first 2 and second 5, so the size is "12" and the name "X:Y".
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) {
      set.Refuse(where, "the line is not HASH:SIZE:NAME");
      return;
    }
    const std::string_view size_text = Trimmed(text.substr(first + 1, second - first - 1));
    std::optional<uint64_t> size;
    if (size_text != "*") {
      uint64_t value = 0;
      // Nineteen digits stay below 2^64, so the sum below cannot wrap; an empty size is refused,
      // not taken as 0.
      bool digits = !size_text.empty() && size_text.size() <= 19;
      for (char c : size_text) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) value = value * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!digits) {
        set.Refuse(where, "the size \"" + std::string(size_text.substr(0, 40)) +
                              "\" is neither * nor a decimal number");
        return;
      }
      size = value;
    }
    set.AddFileDigest(where, kSectionNone, Trimmed(text.substr(0, first)), size,
                      Trimmed(text.substr(second + 1)), "");
  });
}

void ImportHashList(FeedStream& stream, IndicatorSet& set) {
  EachLine(stream, set, [&](const std::string& where, std::string_view text) {
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    std::string_view rest = Trimmed(text.substr(end));
    // From "ab  *setup.exe" the name is "setup.exe"; from "ab # note" it is empty. Just one "*" is
    // dropped.
    if (!rest.empty() && rest.front() == '#') rest = {};
    if (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
    set.AddFileDigest(where, kSectionNone, text.substr(0, end), std::nullopt, "", rest);
  });
}

}  // namespace vellum::defs
