// The shared text helpers: hexadecimal values and wide texts.
#include <gtest/gtest.h>

#include <string>

#include "platform/bstr.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "text/hex_text.h"
#include "text/wide_text.h"

namespace vellum {
namespace {

TEST(HexTextValue, ReadsLeadingHexDigits) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"80000002", 0x80000002u}, {"0x1f", 31},        {"0X1F", 31},
      {"12G4", 0x12},            {"", 0},             {"G", 0},
      {"123456789", 0x23456789}, {"ffffffff", 0xffffffffu},
      {"0x", 0},                 {"abc|Software", 0xabc}, {" 12", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexTextValue(c.text), c.value) << '"' << c.text << '"';
  }
}

std::u16string Units(const char16_t* bstr, platform::Platform&) {
  return bstr == nullptr ? u"<null>" : std::u16string(bstr);
}

TEST(ToWideText, ConvertsAndKeepsNullApartFromEmpty) {
  platform::testing::MemoryPlatform platform;
  const struct {
    const char* text;
    int length;
    std::u16string expected;
  } cases[] = {
      {"", -1, u""},               // an empty text gives an empty string
      {"abc", 0, u"<null>"},       // length 0 gives none
      {nullptr, -1, u"<null>"},
      {"abc", -1, u"abc"},
      {"abcdef", 3, u"abc"},       // a length cuts the text
      {"caf\xc3\xa9", -1, u"caf\u00e9"},
      {"\xff", -1, u"\u00ff"},     // a stray byte keeps its value
  };
  for (const auto& c : cases) {
    char16_t* wide = ToWideText(platform, c.text, c.length);
    EXPECT_EQ(Units(wide, platform), c.expected)
        << (c.text ? c.text : "null") << " / " << c.length;
    if (wide != nullptr) {
      EXPECT_EQ(platform::BstrLength(wide), c.expected.size());
      platform.FreeWideString(wide);
    }
  }
  EXPECT_EQ(platform.LiveWideStrings(), 0);
}

// A converter that reports one count when asked and writes another.
class ShiftingConverter final : public platform::testing::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  int ToWide(const char* text, int length, char16_t* out, int capacity) override {
    const int units = target().ToWide(text, length, out, capacity);
    return out == nullptr ? units : units - 1;
  }
};

TEST(ToWideText, ACountThatChangesBetweenPassesGivesNull) {
  platform::testing::MemoryPlatform memory;
  ShiftingConverter platform(memory);
  EXPECT_EQ(ToWideText(platform, "abc", -1), nullptr);
  EXPECT_EQ(memory.LiveWideStrings(), 0);  // the string made was freed
  EXPECT_THROW(ToWideTextOrFail(platform, "abc"), WideTextOutOfMemory);
  EXPECT_EQ(ToWideTextOrFail(platform, nullptr), nullptr);
}

}  // namespace
}  // namespace vellum
