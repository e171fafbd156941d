// Length-prefixed wide strings (bstr.h): the 4-byte prefix holds the length
// in bytes, a zero unit follows the text, a null text gives zeroed units,
// and the length of a null string is 0.
#include "platform/bstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vellum::platform {
namespace {

uint32_t PrefixOf(const char16_t* text) {
  uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(text) - 4, 4);
  return prefix;
}

TEST(BstrTest, HoldsTheTextItsByteLengthAndATerminator) {
  const std::u16string with_zero(u"a\0b", 3);
  struct Case {
    const char* label;
    const char16_t* text;
    uint32_t length;
    std::u16string expected;
  } cases[] = {
      {"empty", u"", 0, u""},
      {"one unit", u"x", 1, u"x"},
      {"text", u"hello", 5, u"hello"},
      {"a prefix of a longer text", u"hello", 2, u"he"},
      {"an inner zero is copied", with_zero.c_str(), 3, with_zero},
      {"a surrogate pair", u"\U0001F600", 2, u"\U0001F600"},
      {"null text is zeroed", nullptr, 4, std::u16string(4, u'\0')},
      {"null text, no units", nullptr, 0, u""},
  };
  for (const Case& c : cases) {
    char16_t* text = BstrAlloc(c.text, c.length);
    ASSERT_NE(text, nullptr) << c.label;
    EXPECT_EQ(PrefixOf(text), 2 * c.length) << c.label << ": the prefix counts bytes";
    EXPECT_EQ(BstrLength(text), c.length) << c.label;
    EXPECT_EQ(std::u16string(text, c.length), c.expected) << c.label;
    EXPECT_EQ(text[c.length], u'\0') << c.label << ": terminator";
    BstrFree(text);
  }
}

TEST(BstrTest, NullStringsAndImpossibleLengths) {
  EXPECT_EQ(BstrLength(nullptr), 0u);
  BstrFree(nullptr);  // ignored
  // Lengths whose byte count does not fit the 32-bit prefix cannot exist.
  for (uint32_t length : {0x7ffffffeu, 0x80000000u, 0xffffffffu}) {
    EXPECT_EQ(BstrAlloc(nullptr, length), nullptr) << length;
  }
}

}  // namespace
}  // namespace vellum::platform
