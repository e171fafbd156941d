/*
 * Compiles shell-style patterns into components of tokens and matches texts against them. Compile
 * splits the pattern at separators and decodes each piece with GlobCharacters; Matches decodes the
 * text the same way, so both sides compare whole characters, not bytes. MatchesCharacters then
 * pairs the components one to one, and MatchComponent does the wildcard work within each.
 */
#include "scan/glob_pattern.h"

#include <utility>

namespace vellum {

namespace {

// A stray byte's character: above the last code point.
constexpr char32_t kStrayByteBase = 0x110000;

bool IsPatternSeparator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The length of the UTF-8 sequence at `at`, 0 when the byte starts none.
size_t SequenceLength(std::string_view text, size_t at, char32_t* code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    // These are continuation bytes, 0xC0 and 0xC1, which could only begin overlong forms, and 0xF5
    // upwards, which would pass the last code point.
    return 0;
  }
  // Tested before the following bytes are read. A sequence cut off by the end of the text makes
  // its lead byte a stray, and decoding goes on at the next byte.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past the last code point are
  // stray bytes, not characters.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 AF, for example, decodes to 0x2F, which is below the 0x800 that three bytes must reach.
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

}  // namespace

std::u32string GlobCharacters(std::string_view text) {
  std::u32string characters;
  characters.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const size_t length = SequenceLength(text, at, &code);
    if (length == 0) {
      // A stray 0xFF becomes 0x1100FF, so it equals the same stray byte in a pattern and no real
      // character.
      characters.push_back(kStrayByteBase + static_cast<unsigned char>(text[at]));
      ++at;
    } else {
      characters.push_back(code);
      at += length;
    }
  }
  return characters;
}

std::optional<GlobPattern> GlobPattern::Compile(std::string_view given, std::string* error) {
  std::string_view pattern = given;
  while (!pattern.empty() && IsPatternSeparator(pattern.front())) pattern.remove_prefix(1);
  if (pattern.empty()) {
    *error = "an empty pattern";
    return std::nullopt;
  }
  // The length counts the bytes as given, including the leading separators already stripped from
  // `pattern`.
  if (given.size() > kLongestGlob) {
    *error = "a pattern longer than " + std::to_string(kLongestGlob) + " bytes";
    return std::nullopt;
  }
  GlobPattern glob;
  glob.anchored_ = pattern.size() != given.size();
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = start;
    while (end < pattern.size() && !IsPatternSeparator(pattern[end])) ++end;
    // Only two separators in a row get here, as a single trailing one leaves the loop at its end.
    // "a/b/" gives two components, while "a//" is refused.
    if (end == start) {
      *error = "an empty path component in \"" + std::string(given) + "\"";
      return std::nullopt;
    }
    // The split comes before sets are read, so a set cannot hold a separator: "[a/b]" fails as an
    // unclosed "[a".
    const std::u32string text = GlobCharacters(pattern.substr(start, end - start));
    Component component;
    for (size_t i = 0; i < text.size(); ++i) {
      Token token{};
      if (text[i] == U'*') {
        // "**" is the same run as "*".
        if (!component.empty() && component.back().kind == Token::kAnyRun) continue;
        token.kind = Token::kAnyRun;
      } else if (text[i] == U'?') {
        token.kind = Token::kAnyOne;
      } else if (text[i] == U'[') {
        size_t at = i + 1;
        token.kind = Token::kSet;
        if (at < text.size() && (text[at] == U'!' || text[at] == U'^')) {
          token.negated = true;
          ++at;
        }
        bool closed = false;
        // `first` lets a "]" right after the "[" or the negation sign be listed instead of closing
        // the set, so "[]a]" lists "]" and "a", and "[]" is unclosed.
        for (bool first = true; at < text.size(); first = false) {
          if (text[at] == U']' && !first) {
            closed = true;
            break;
          }
          Range range{text[at], text[at]};
          // A "-" just before the closing "]" makes no range: "[a-]" lists "a" and "-", while
          // "[a-z]" takes three characters at once.
          if (at + 2 < text.size() && text[at + 1] == U'-' && text[at + 2] != U']') {
            range.last = text[at + 2];
            at += 3;
          } else {
            ++at;
          }
          token.ranges.push_back(range);
        }
        if (!closed) {
          *error = "a \"[\" without its \"]\" in \"" + std::string(given) + "\"";
          return std::nullopt;
        }
        // Leaves `i` on the "]", which the loop's own increment then steps over.
        i = at;
      } else {
        token.kind = Token::kCharacter;
        token.character = text[i];
      }
      component.push_back(std::move(token));
    }
    glob.components_.push_back(std::move(component));
    if (end == pattern.size()) break;
    start = end + 1;
    // A trailing separator ends the pattern ("cache/" is "cache").
    if (start == pattern.size()) break;
  }
  return glob;
}

bool GlobPattern::TokenMatches(const Token& token, char32_t c) {
  switch (token.kind) {
    case Token::kCharacter:
      return token.character == c;
    case Token::kAnyOne:
      return true;
    case Token::kSet: {
      bool listed = false;
      for (const Range& range : token.ranges) {
        if (c >= range.first && c <= range.last) {
          listed = true;
          break;
        }
      }
      return listed != token.negated;
    }
    // A run does not stand for a single character; MatchComponent handles it before asking here.
    case Token::kAnyRun:
      return false;
  }
  return false;
}

// The one-star backtracking match: each "*" is revisited only until the
// next one matches, so the work is at most pattern length x text length.
bool GlobPattern::MatchComponent(const Component& pattern, std::u32string_view text) {
  size_t p = 0;
  size_t t = 0;
  size_t star = pattern.size();  // none yet
  size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p].kind == Token::kAnyRun) {
      // The run is first tried as empty, and its place is kept so that it can grow later.
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && TokenMatches(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != pattern.size()) {
      // On a mismatch the latest run takes one more character and the rest is tried again. With
      // "*ab" on "aab", the second "a" fails against "b", the run becomes "a", and "ab" then
      // matches.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].kind == Token::kAnyRun) ++p;
  return p == pattern.size();
}

bool GlobPattern::Matches(std::string_view text) const {
  return MatchesCharacters(GlobCharacters(text));
}

// A leading separator in the pattern plays no part here; ForPaths tells the caller whether to pass
// a name or a path.
bool GlobPattern::MatchesCharacters(std::u32string_view text) const {
  size_t start = 0;
  for (size_t i = 0; i < components_.size(); ++i) {
    if (start > text.size()) return false;
    size_t end = text.find(U'/', start);
    if (end == std::u32string_view::npos) end = text.size();
    const bool last = i + 1 == components_.size();
    // The last component must meet the end of the text, and no earlier one may: "a/b" fails on
    // "a", and "a" fails on "a/b".
    if (last != (end == text.size())) return false;  // component counts differ
    if (!MatchComponent(components_[i], text.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace vellum
