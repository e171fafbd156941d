// GlobPattern: the shell-style patterns of the directory scan's exclusions,
// matched the same way by both products (the engine matches them itself;
// no system matcher is asked).
//
//   *       any run of characters within one path component ("" too)
//   ?       any one character
//   [abc]   one of the characters listed; [a-z] a range; [!abc] or [^abc]
//           any one character not listed; a "]" first in the set is listed
//   /       the separator between components ("\" too in a Win32 pattern,
//           where no name can hold one)
//   else    the character itself, letter case kept (a pattern excludes no
//           more than it names)
//
// There is no escape character: "[*]", "[?]" and "[[]" name the characters
// themselves. A pattern without a separator is meant for a name; one with a
// separator for a path below the scanned folder, component by component, so
// "*" never crosses a separator. A leading separator ties a pattern to the
// scanned folder: "/cache" is the path "cache" only, not a name at any depth. Characters are UTF-8 sequences; a byte
// that is not part of one counts as one character of its own.
#ifndef VELLUM_SCAN_GLOB_PATTERN_H_
#define VELLUM_SCAN_GLOB_PATTERN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

// Patterns longer than this are refused (bounded work per name).
inline constexpr size_t kLongestGlob = 1024;

class GlobPattern {
 public:
  // The pattern compiled, or nullopt with `*error` (in words) for an empty
  // pattern, one longer than kLongestGlob, an empty component ("a//b") or a
  // "[" without its "]". A leading separator makes it a path pattern (every
  // path starts at the scanned folder); a trailing one is dropped.
  static std::optional<GlobPattern> Compile(std::string_view pattern, std::string* error);

  // True when `text` (a name, or a path whose components are joined with
  // "/") matches the whole pattern.
  bool Matches(std::string_view text) const;
  // The same for a text already turned into characters (GlobCharacters),
  // so that one name is decoded once for all the patterns it meets.
  bool MatchesCharacters(std::u32string_view characters) const;
  // True when the pattern is for paths below the scanned folder (it holds
  // a separator), false when it is for names.
  bool ForPaths() const { return anchored_ || components_.size() > 1; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum Kind : uint8_t { kCharacter, kAnyOne, kAnyRun, kSet } kind;
    char32_t character = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };
  using Component = std::vector<Token>;

  static bool MatchComponent(const Component& pattern, std::u32string_view text);
  static bool TokenMatches(const Token& token, char32_t c);

  std::vector<Component> components_;
  bool anchored_ = false;  // began with a separator
};

// `text` as characters: each UTF-8 sequence one code point, each stray byte
// a character of its own (above every code point, so never equal to one).
std::u32string GlobCharacters(std::string_view text);

}  // namespace vellum

#endif  // VELLUM_SCAN_GLOB_PATTERN_H_
