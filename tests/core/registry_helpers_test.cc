// Writing a text value into the registry, and the holder of one open key.
#include <gtest/gtest.h>

#include "platform/registry/registry_helpers.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"

namespace vellum {
namespace {

using platform::kLocalMachine;

// Runs a one-call text write and a single-key holder against an in-memory registry. The stored
// value is read back through the platform's own calls, so the writer does not vouch for itself.
// The failure test lays a fault platform over a memory one, and the holder is taken through
// closed, open, failed re-open and closed again.
TEST(WriteRegistryText, StoresTheTextWithItsTerminator) {
  platform::testing::MemoryPlatform platform;
  ASSERT_EQ(WriteRegistryText(platform, kLocalMachine, "SOFTWARE\\Vellum\\Test",
                              "hello", "Greeting"),
            0u);
  platform::RegKey key = 0;
  // Opened in lower case although it was written in mixed case, so the lookup has to ignore case.
  ASSERT_EQ(platform.OpenKey(kLocalMachine, "software\\vellum\\test",
                             platform::kKeyRead, &key),
            0u);
  uint32_t type = 0;
  char data[16] = {};
  uint32_t size = sizeof data;
  ASSERT_EQ(platform.QueryValue(key, "Greeting", &type, data, &size), 0u);
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(size, 6u);  // five characters and the terminator
  EXPECT_STREQ(data, "hello");
  platform.CloseKey(key);
}

TEST(WriteRegistryText, AKeyThatCannotBeMadeWritesNothing) {
  platform::testing::MemoryPlatform memory;
  platform::testing::FaultPlatform platform(memory);
  platform.FailAt(platform::testing::FaultKind::kRegistry, 1, platform::kAccessDenied);
  EXPECT_EQ(WriteRegistryText(platform, kLocalMachine, "SOFTWARE\\X", "v", "N"),
            platform::kAccessDenied);
  platform::RegKey key = 0;
  // Asks the memory platform beneath the fault layer, so the answer shows what was really stored.
  EXPECT_EQ(memory.OpenKey(kLocalMachine, "SOFTWARE\\X", platform::kKeyRead, &key),
            platform::kFileNotFound);
}

TEST(RegistryKeyHolder, HoldsOneKeyAndKeepsItOnAFailedOpen) {
  platform::testing::MemoryPlatform platform;
  platform::RegKey made = 0;
  ASSERT_EQ(platform.CreateKey(kLocalMachine, "SOFTWARE\\A", platform::kKeyAllAccess,
                               &made, nullptr),
            0u);
  // Closed first, so that the holder's later success rests on its own open.
  platform.CloseKey(made);
  RegistryKeyHolder holder(platform);
  EXPECT_FALSE(holder.IsOpen());
  EXPECT_EQ(holder.Close(), 0u);  // nothing held: nothing to close
  EXPECT_EQ(holder.SetValue("v", platform::kRegSz, "x", 2), platform::kInvalidHandle);
  ASSERT_EQ(holder.Open(kLocalMachine, "SOFTWARE\\A", platform::kKeyAllAccess), 0u);
  const platform::RegKey held = holder.Key();
  EXPECT_EQ(holder.Open(kLocalMachine, "SOFTWARE\\Missing", platform::kKeyRead),
            platform::kFileNotFound);
  EXPECT_TRUE(holder.IsOpen());
  EXPECT_EQ(holder.Key(), held);
  // Using the handle after the failed open shows that it is still live, which comparing its number
  // cannot.
  EXPECT_EQ(holder.SetValue("v", platform::kRegSz, "x", 2), 0u);
  EXPECT_EQ(holder.Close(), 0u);
  EXPECT_FALSE(holder.IsOpen());
}

}  // namespace
}  // namespace vellum
