// The digest step of an item record, by type.
#include <gtest/gtest.h>

#include "definitions/record_digest.h"
#include "platform/testing/memory_platform.h"

namespace vellum {
namespace {

// The MD5 of no bytes at all, in upper-case hexadecimal as the record stores it.
constexpr char kEmptyDigest[] = "D41D8CD98F00B204E9800998ECF8427E";
constexpr char kAbcDigest[] = "900150983CD24FB0D6963F7D28E17F72";

struct DigestCase {
  const char* what;
  int32_t type;
  const char* name;      // null: absent
  const char* location;  // null: absent
  bool result;
  // Absent and empty differ: a missing name or location leaves no key text, while a type 2 file
  // that cannot be read sets it to "".
  const char* key_text;  // null: absent
  int32_t digest_state;
};

TEST(ComputeDigest, ByType) {
  platform::testing::MemoryPlatform platform;
  const char s = platform::PathSeparator();
  // The location ends in the separator, because type 0 joins it to the name as it stands.
  const std::string folder = std::string("data") + s;
  platform.PutFile(folder + "abc.txt", "abc");
  const std::string file = folder + "abc.txt";
  const DigestCase cases[] = {
      {"type 1 digests the name's bytes", 1, "abc", nullptr, true, kAbcDigest, 1},
      {"type 2 reads the named file", 2, file.c_str(), nullptr, true, kAbcDigest, 1},
      {"type 2 of a missing file fails", 2, "missing", nullptr, false, "", -1},
      {"type 3 reads the named file", 3, file.c_str(), nullptr, true, kAbcDigest, 1},
      {"type 3 of a missing file gives the empty digest", 3, "missing", nullptr, true,
       kEmptyDigest, 1},
      {"type 0 joins location and name", 0, "abc.txt", folder.c_str(), true, kAbcDigest, 1},
      {"type 0 needs its location", 0, "abc.txt", nullptr, false, nullptr, -1},
      {"every type needs its name", 1, nullptr, nullptr, false, nullptr, -1},
  };
  for (const DigestCase& c : cases) {
    ItemRecord record;
    record.SetType(c.type);
    record.SetName(c.name);
    record.SetLocation(c.location);
    // A null count is allowed when the caller does not want the number of bytes.
    EXPECT_EQ(ComputeDigest(record, platform, nullptr), c.result) << c.what;
    if (c.key_text == nullptr) {
      EXPECT_FALSE(record.KeyText()) << c.what;
    } else {
      ASSERT_TRUE(record.KeyText()) << c.what;
      EXPECT_EQ(*record.KeyText(), c.key_text) << c.what;
    }
    EXPECT_EQ(record.DigestState(), c.digest_state) << c.what;
  }
}

TEST(ComputeDigest, StreamReportsTheBytesHashedAndRefusalsFail) {
  platform::testing::MemoryPlatform platform;
  // 131077 bytes: the odd 5 at the end would be missing from a count that covered only full
  // 65536-byte blocks.
  platform.PutFile("big", std::string(65536 * 2 + 5, 'x'));
  ItemRecord record;
  record.SetType(2);
  record.SetName("big");
  uint64_t count = 0;
  ASSERT_TRUE(ComputeDigest(record, platform, &count));
  EXPECT_EQ(count, 65536u * 2 + 5);
  platform.RefuseRead("big", platform::kAccessDenied);
  // The same record already holds a good digest. The failure has to clear the text and turn the
  // state from 1 to -1, or the stale digest would pass for a current one. This failing call also
  // gets a count pointer, but the count is not checked.
  EXPECT_FALSE(ComputeDigest(record, platform, &count));
  EXPECT_EQ(*record.KeyText(), "");
  EXPECT_EQ(record.DigestState(), -1);
}

}  // namespace
}  // namespace vellum
