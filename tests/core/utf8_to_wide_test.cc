// 8-bit to UTF-16 conversion (utf8_to_wide.h, Platform::ToWide): valid UTF-8
// gives its characters, surrogate pairs above U+FFFF; a byte that does not
// start or continue a valid sequence gives the character of the same value;
// length -1 converts up to and including the terminator; a null output
// counts, a too small capacity fails with 0. The same table runs through the
// function, the POSIX platform and the memory platform.
#include "platform/utf8_to_wide.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/memory_platform.h"

namespace vellum::platform {
namespace {

using Converter = std::function<int(const char*, int, char16_t*, int)>;

// Pairs a converter with the label that starts each failure message, since one loop runs the same
// table through three implementations.
struct Named {
  const char* name;
  Converter convert;
};

// The lambdas give the two platform methods the same signature as the free function, so a single
// test body can call all three through Converter.
std::vector<Named> Converters() {
  // Static storage lets the captureless lambda below name this object, and keeps it alive after
  // the function returns; an ordinary local would be gone when the test calls the converter.
  static testing::MemoryPlatform memory;
  return {
      {"Utf8ToWide", Utf8ToWide},
      {"DefaultPlatform", [](const char* t, int l, char16_t* o, int c) {
         return DefaultPlatform().ToWide(t, l, o, c);
       }},
      {"MemoryPlatform", [](const char* t, int l, char16_t* o, int c) {
         return memory.ToWide(t, l, o, c);
       }},
  };
}

// Writes each unit as four hex digits and a blank, so U+20AC becomes "20ac ". A mismatch then
// shows the units themselves, including zeros and lone surrogates that would not print as text.
std::string Hex(const std::u16string& units) {
  std::string out;
  // The largest unit, ffff, needs four digits, a blank and the terminator: 6 bytes of the 8.
  char buffer[8];
  for (char16_t unit : units) {
    std::snprintf(buffer, sizeof buffer, "%04x ", static_cast<unsigned>(unit));
    out += buffer;
  }
  return out;
}

TEST(Utf8ToWideTest, ConvertsTextAsTheSystemConverterDoes) {
  struct Case {
    const char* label;
    const char* text;
    int length;
    // Holds the terminator too when the length is -1. Such cases pass an explicit count, because
    // building the string from a bare literal would stop at its first zero.
    std::u16string expected;
  } cases[] = {
      {"ASCII", "abc", 3, u"abc"},
      {"ASCII with its terminator", "abc", -1, std::u16string(u"abc\0", 4)},
      {"empty with its terminator", "", -1, std::u16string(1, u'\0')},
      {"length stops before the end", "abc", 2, u"ab"},
      {"an explicit length crosses a zero", "a\0b", 3, std::u16string(u"a\0b", 3)},
      {"length -1 stops at the first zero", "a\0b", -1, std::u16string(u"a\0", 2)},
      {"2 bytes", "\xc3\xa9", 2, u"\u00e9"},
      {"2 bytes, the smallest", "\xc2\x80", 2, u"\u0080"},
      {"3 bytes", "\xe2\x82\xac", 3, u"\u20ac"},
      {"3 bytes, the largest", "\xef\xbf\xbf", 3, u"\uffff"},
      {"4 bytes: a surrogate pair", "\xf0\x9f\x98\x80", 4, u"\xd83d\xde00"},
      {"4 bytes, the largest", "\xf4\x8f\xbf\xbf", 4, u"\xdbff\xdfff"},
      {"mixed", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", -1,
       std::u16string(u"a\u00e9\u20ac\xd83d\xde00z\0", 7)},
      {"a lone continuation byte", "\x80", 1, u"\x0080"},
      {"bytes that never start a sequence", "\xfe\xff\xf8", 3, u"\x00fe\x00ff\x00f8"},
      {"a truncated sequence at the end", "a\xe2\x82", 3, u"a\x00e2\x0082"},
      {"a truncated 4-byte sequence at the end", "\xf0\x9f\x98", 3,
       u"\x00f0\x009f\x0098"},
      {"a truncated sequence before the terminator", "\xe2\x82", -1,
       std::u16string(u"\x00e2\x0082\0", 3)},
      {"a sequence cut short by ASCII", "\xc3(", 2, u"\x00c3("},
      {"an overlong 2-byte zero", "\xc0\x80", 2, u"\x00c0\x0080"},
      {"an overlong 3-byte slash", "\xe0\x80\xaf", 3, u"\x00e0\x0080\x00af"},
      {"an encoded surrogate", "\xed\xa0\x80", 3, u"\x00ed\x00a0\x0080"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 4, u"\x00f4\x0090\x0080\x0080"},
      {"Latin-1 text", "caf\xe9!", 5, u"caf\x00e9!"},
  };
  for (const Named& converter : Converters()) {
    for (const Case& c : cases) {
      const std::string where = std::string(converter.name) + ": " + c.label;
      // For "abc" with length -1 this is 4, as the terminator counts as a unit.
      const int size = static_cast<int>(c.expected.size());
      EXPECT_EQ(converter.convert(c.text, c.length, nullptr, 0), size)
          << where << ": units needed";

      // Two extra units act as guards behind the result; no case expects the value 7777, so any
      // write past the end shows.
      std::u16string out(size + 2, u'\x7777');
      EXPECT_EQ(converter.convert(c.text, c.length, out.data(), size), size) << where;
      EXPECT_EQ(Hex(out.substr(0, size)), Hex(c.expected)) << where;
      EXPECT_EQ(out.substr(size), u"\x7777\x7777") << where << ": nothing past the units";

      // The result is the number of units written, not the capacity offered.
      EXPECT_EQ(converter.convert(c.text, c.length, out.data(), size + 2), size)
          << where << ": a larger capacity";
      // For one-unit results the capacity here is 0 with a real buffer, and the answer must be 0;
      // only the null output in the first check asks for a count.
      EXPECT_EQ(converter.convert(c.text, c.length, out.data(), size - 1), 0)
          << where << ": one unit too few";
    }
  }
}

// Each bad input is tried both as a count and as a conversion.
TEST(Utf8ToWideTest, RefusesWhatCannotBeConverted) {
  char16_t out[8];
  struct Case {
    const char* label;
    const char* text;
    int length;
  } cases[] = {
      {"null text", nullptr, -1},
      {"null text with a length", nullptr, 3},
      {"a length below -1", "abc", -2},
      {"a length of 0", "abc", 0},
  };
  for (const Named& converter : Converters()) {
    for (const Case& c : cases) {
      EXPECT_EQ(converter.convert(c.text, c.length, nullptr, 0), 0)
          << converter.name << ": " << c.label;
      // Eight units would hold "abc" with its terminator, so a 0 here comes from the arguments and
      // not from a lack of room.
      EXPECT_EQ(converter.convert(c.text, c.length, out, 8), 0)
          << converter.name << ": " << c.label;
    }
  }
}

}  // namespace
}  // namespace vellum::platform
