// The version texts a host asks for by command.
#include <cstring>

#include "tests/api/api_fixture.h"

namespace vellum::test {
namespace {

// Runs a table of commands through SCommand with and without an engine, checking result, length
// and text, then checks which bytes of a larger buffer each known command may touch. Both tests
// prefill the buffer with 'x', so a written zero byte can be told from an untouched one.
struct CommandCase {
  const char* command;
  bool with_engine;
  vellum_long result;
  // Without an engine this is not the text's length: DEFVERSION reports 13 with empty text, one
  // less than its 14 bytes.
  vellum_long length;
  // Null means the buffer must stay untouched; "" means a terminator must be written.
  const char* text;
};

TEST_F(EngineTest, CommandsWithAndWithoutAnEngine) {
  const CommandCase cases[] = {
      {"VERSION", false, VELLUM_OK, 8, "v1.02.14"},
      {"VERSION", true, VELLUM_OK, 8, "v1.02.14"},
      {"version", false, VELLUM_COMMAND_UNKNOWN, 77, nullptr},
      {"DEFVERSION", false, VELLUM_COMMAND_NO_ENGINE, 13, ""},
      {"DEFDATE", false, VELLUM_COMMAND_NO_ENGINE, 9, ""},
      {"DEFVERSION", true, VELLUM_OK, 0, ""},
      {"DEFDATE", true, VELLUM_OK, 0, ""},
      {"BYTESREAD", false, VELLUM_COMMAND_NO_ENGINE, 20, ""},
      {"BYTESREAD", true, VELLUM_OK, 1, "0"},
      {"", true, VELLUM_COMMAND_UNKNOWN, 77, nullptr},
      {"VERSION ", true, VELLUM_COMMAND_UNKNOWN, 77, nullptr},
  };
  for (const CommandCase& c : cases) {
    if (c.with_engine) Create(); else DisposeScanEngine();
    // An unknown command must leave this 77 in place.
    vellum_long length = 77;
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(SCommand(c.command, &length, buffer), c.result) << c.command;
    EXPECT_EQ(length, c.length) << c.command;
    if (c.text != nullptr) {
      EXPECT_STREQ(buffer, c.text) << c.command;
    } else {
      EXPECT_EQ(buffer[0], 'x') << c.command << ": an unknown command writes nothing";
    }
    DisposeScanEngine();
  }
}

TEST_F(EngineTest, CommandAnswersStayInsideTheirBuffers) {
  // "VERSION" and "DEFDATE" own 10 bytes, "DEFVERSION" 14, "BYTESREAD" 21;
  // nothing beyond.
  const std::pair<const char*, size_t> owned[] = {
      {"VERSION", 10}, {"DEFDATE", 10}, {"DEFVERSION", 14}, {"BYTESREAD", 21}};
  // With an engine DEFVERSION has length 0, so all 14 of its bytes are checked for zero.
  Create();
  for (const auto& [command, size] : owned) {
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    vellum_long length = 0;
    SCommand(command, &length, buffer);
    for (size_t i = size; i < sizeof buffer; ++i) {
      EXPECT_EQ(buffer[i], 'x') << command << " wrote byte " << i;
    }
    // The rest of the owned bytes is zero-filled: for VERSION, length 8 of 10, bytes 8 and 9.
    for (size_t i = static_cast<size_t>(length); i < size; ++i) {
      EXPECT_EQ(buffer[i], '\0') << command << " left byte " << i;
    }
  }
}

}  // namespace
}  // namespace vellum::test
