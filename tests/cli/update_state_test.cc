// The update state and the mirror list of vellum update
// (tools/vellum/update_state.h).
#include "tools/vellum/store/update_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/release/minisign_keys.h"
#include "tools/release/release_index.h"

namespace vellum::cli {
namespace {

// Writes an update state to text and parses it back, gives the parser lines it has to pass over,
// and splits a mirror list into addresses. Id builds distinct key ids from consecutive byte
// values, so Id(1) starts 1, 2, 3. ExpectSame compares states field by field, so a failure names
// the field that differs.
release::KeyId Id(uint8_t first) {
  release::KeyId id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

void ExpectSame(const UpdateState& a, const UpdateState& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.expires, b.expires);
  EXPECT_EQ(a.installed, b.installed);
  EXPECT_EQ(a.mirror, b.mirror);
  EXPECT_EQ(a.etag, b.etag);
  EXPECT_EQ(a.last_modified, b.last_modified);
  EXPECT_EQ(a.revoked, b.revoked);
  EXPECT_EQ(a.retry_after, b.retry_after);
}

TEST(UpdateState, AStateComesBackAsWritten) {
  UpdateState state;
  state.version = "2026.01.0002";
  // This is 2026-02-01 00:00:00 UTC, 31 days after the installed time below.
  state.expires = 1769904000;
  state.installed = 1767225600;
  state.mirror = "https://mirror.example/vellum/";
  state.etag = "\"abc 123\"";
  state.last_modified = "Thu, 01 Jan 2026 00:00:00 GMT";
  state.revoked = {Id(1), Id(0x40)};
  // The second address contains a blank, so only the blank after the time may split the line.
  state.retry_after = {{"https://a.example/", 1767229200},
                       {"http://b.example/x y", 1767232800}};
  const std::string text = UpdateStateText(state);
  ExpectSame(ParseUpdateState(text), state);
  // Comparing the text as well would show a written field that parsing loses but ExpectSame does
  // not list.
  EXPECT_EQ(UpdateStateText(ParseUpdateState(text)), text);
  EXPECT_NE(text.find("expires " + release::UtcTimeText(state.expires) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("revoke " + release::KeyIdText(Id(1)) + "\n"), std::string::npos)
      << text;
  // An empty state is an empty file.
  EXPECT_EQ(UpdateStateText(UpdateState()), "");
  ExpectSame(ParseUpdateState(""), UpdateState());
}

TEST(UpdateState, LinesThatDoNotParseArePassedOver) {
  const std::string expires = release::UtcTimeText(1769904000);
  // A bad line must not disturb its neighbours: the valid expires follows an unreadable one and
  // still counts, with its trailing blanks and carriage return dropped.
  const UpdateState state = ParseUpdateState(
      "version 2026.01.0001\r\n"
      "expires not-a-time\n"
      "expires " +
      expires +
      "  \r\n"
      "installed\n"
      "revoke XYZ\n"
      "revoke " +
      release::KeyIdText(Id(2)) +
      "\n"
      "retry-after " +
      expires +
      "\n"                                     // no mirror
      "retry-after soon https://a.example/\n"  // no time
      "later-word value\n"
      "\n"
      "mirror https://m.example/\n");
  EXPECT_EQ(state.version, "2026.01.0001");
  EXPECT_EQ(state.expires, 1769904000);
  // The word "installed" without a value leaves the field at 0.
  EXPECT_EQ(state.installed, 0);
  EXPECT_EQ(state.revoked, (std::vector<release::KeyId>{Id(2)}));
  EXPECT_TRUE(state.retry_after.empty());
  EXPECT_EQ(state.mirror, "https://m.example/");
}

TEST(MirrorList, OneAddressALineWithoutBlankLinesOrLineEnds) {
  // The empty line and the line of two blanks yield no entry, and the last address needs no line
  // end.
  EXPECT_EQ(ParseMirrorList(
                "https://a.example/\r\n\n  \nhttp://b.example/x  \nhttps://c.example/"),
            (std::vector<std::string>{"https://a.example/", "http://b.example/x",
                                      "https://c.example/"}));
  EXPECT_TRUE(ParseMirrorList("").empty());
  EXPECT_TRUE(ParseMirrorList("\r\n \n").empty());
}

}  // namespace
}  // namespace vellum::cli
