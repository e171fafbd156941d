// The cuts that keep texts within a host's buffer: a text never ends inside
// a UTF-8 sequence, a list of names keeps whole names only, and a buffer's
// length is read no further than its documented size.
#include "text/caller_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vellum {
namespace {

TEST(CallerText, CutsAtCharactersAndNames) {
  const struct {
    const char* what;
    std::string text;
    size_t limit;
    std::string cut;
    std::string names_cut;
  } cases[] = {
      {"fits", "abc,def", 7, "abc,def", "abc,def"},
      {"ASCII", "abc,def", 5, "abc,d", "abc"},
      {"before a two-byte character", "ab\xC3\xA9", 3, "ab", "ab"},
      {"after a two-byte character", "ab\xC3\xA9x", 4, "ab\xC3\xA9", "ab\xC3\xA9"},
      {"inside a four-byte character", "a\xF0\x9F\x98\x80", 3, "a", "a"},
      {"a separator at the limit", "abc,def", 4, "abc,", "abc"},
      {"a first name longer than the limit", "abcdef,g", 3, "abc", "abc"},
      {"an empty name kept whole", "abc,,def", 5, "abc,,", "abc,"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutText(c.text, c.limit), c.cut) << c.what;
    EXPECT_EQ(CutNameList(c.text, c.limit), c.names_cut) << c.what;
  }
  // The default is the documented buffer less its terminator.
  const std::string long_text(kCallerTextSize + 10, 'x');
  EXPECT_EQ(CutText(long_text).size(), kCallerTextSize - 1);
}

TEST(CallerText, ABufferIsMeasuredWithinItsSize) {
  std::string buffer(kCallerTextSize, 'z');  // no terminator anywhere
  EXPECT_EQ(CallerTextLength(buffer.data()), kCallerTextSize - 1);
  buffer[5] = '\0';
  EXPECT_EQ(CallerTextLength(buffer.data()), 5u);
  EXPECT_EQ(CallerTextLength(nullptr), 0u);
}

}  // namespace
}  // namespace vellum
