// The exclusion globs: what each pattern matches and what it must not, for
// names and for paths below the scanned folder, and the patterns refused.
#include "scan/glob_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace vellum {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool matches;
};

constexpr Case kCases[] = {
    // Literal characters, letter case kept.
    {"cache", "cache", true},
    {"cache", "Cache", false},
    {"cache", "cache2", false},
    {"cache", "", false},
    // "*": any run within a component, the empty one too.
    {"*.log", "app.log", true},
    {"*.log", ".log", true},
    {"*.log", "app.log.1", false},
    {"*.log", "app.LOG", false},
    {"a*b*c", "aXXbYYbZc", true},
    {"a*b*c", "aXXbYYbZ", false},
    {"*", "anything at all", true},
    {"**", "x", true},
    {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    // "?": exactly one character, a UTF-8 sequence counting as one.
    {"?.txt", "a.txt", true},
    {"?.txt", ".txt", false},
    {"?.txt", "ab.txt", false},
    {"?.txt", "\xC3\xA9.txt", true},
    {"??.txt", "\xC3\xA9.txt", false},
    // A stray byte is one character of its own.
    {"?.txt", "\xFF.txt", true},
    {"\xFF*", "\xFF" "abc", true},
    // Sets, ranges, negation; "]" first is listed.
    {"[abc].dat", "b.dat", true},
    {"[abc].dat", "d.dat", false},
    {"file[0-9]", "file7", true},
    {"file[0-9]", "filex", false},
    {"file[!0-9]", "filex", true},
    {"file[^0-9]", "file7", false},
    {"[]x]", "]", true},
    {"[]x]", "x", true},
    {"[a-]", "-", true},
    {"[*]", "*", true},
    {"[*]", "x", false},
    {"[[]x", "[x", true},
    // A pattern with a separator: component by component, "*" never
    // crosses one; a leading separator is dropped, a trailing one too.
    {"build/*.o", "build/main.o", true},
    {"build/*.o", "build/sub/main.o", false},
    {"build/*.o", "main.o", false},
    {"*/*.o", "src/main.o", true},
    {"*.o", "src/main.o", false},
    {"/build/out", "build/out", true},
    {"/cache", "cache", true},
    {"build/out/", "build/out", true},
    {"build/out", "build/out/x", false},
    {"b?ild/[o]ut", "build/out", true},
};

TEST(GlobPattern, MatchesAsTheTableSays) {
  for (const Case& c : kCases) {
    std::string error;
    const std::optional<GlobPattern> glob = GlobPattern::Compile(c.pattern, &error);
    ASSERT_TRUE(glob.has_value()) << c.pattern << ": " << error;
    EXPECT_EQ(glob->Matches(c.text), c.matches) << "\"" << c.pattern << "\" on \"" << c.text << "\"";
  }
}

TEST(GlobPattern, TellsANamePatternFromAPathPattern) {
  struct Kind {
    const char* pattern;
    bool for_paths;
  };
  const Kind kinds[] = {{"*.log", false}, {"/cache", true}, {"cache/", false},
                        {"a/b", true},    {"a/*/c", true}};
  for (const Kind& k : kinds) {
    std::string error;
    EXPECT_EQ(GlobPattern::Compile(k.pattern, &error)->ForPaths(), k.for_paths)
        << k.pattern;
  }
}

TEST(GlobPattern, RefusesWhatCannotBeAPattern) {
  const std::string too_long(kLongestGlob + 1, 'x');
  const char* const refused[] = {"", "/", "//", "a//b", "[abc", "x[", "[!", too_long.c_str()};
  for (const char* pattern : refused) {
    std::string error;
    EXPECT_FALSE(GlobPattern::Compile(pattern, &error).has_value()) << pattern;
    EXPECT_FALSE(error.empty()) << pattern;
  }
  std::string error;
  EXPECT_TRUE(GlobPattern::Compile(std::string(kLongestGlob, 'x'), &error).has_value());
}

#if defined(_WIN32)
TEST(GlobPattern, ABackslashSeparatesComponentsOnWindows) {
  std::string error;
  EXPECT_TRUE(GlobPattern::Compile("build\\*.o", &error)->Matches("build/main.o"));
}
#else
TEST(GlobPattern, ABackslashIsAnOrdinaryCharacterOnPosix) {
  std::string error;
  const std::optional<GlobPattern> glob = GlobPattern::Compile("a\\b", &error);
  EXPECT_FALSE(glob->ForPaths());
  EXPECT_TRUE(glob->Matches("a\\b"));
  EXPECT_FALSE(glob->Matches("a/b"));
}
#endif

}  // namespace
}  // namespace vellum
