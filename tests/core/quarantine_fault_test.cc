// MoveIntoQuarantine and RestoreFromQuarantine stopped at every change they
// make to the files: once with only that change failing, once as a crash
// after which every change fails and what was not synced is lost. At every
// stop the content is had back byte for byte from one place: the source,
// the destination (unsealed, between the move and the seal), the
// destination or destination + ".ase" deciphered, or the restore path.
// A success leaves the sealed copy (or the restored file) and no ".ase".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/cipher_records.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "remedy/quarantine_store.h"
#include "remedy/remedy_codes.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

constexpr char kDestination[] = "/q/item.qrt";
constexpr char kSealing[] = "/q/item.qrt.ase";

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + 11) % 253);
  return bytes;
}

// The plain content of a file read as a sealed copy, or none.
std::optional<std::string> Deciphered(const MemoryPlatform& memory, const std::string& path,
                                      const BlowfishCipher& cipher) {
  const std::optional<std::string> sealed = memory.GetFile(path);
  if (!sealed) return std::nullopt;
  MemoryPlatform scratch;
  scratch.PutFile("/sealed", *sealed);
  CipherRecords records(scratch, cipher);
  records.DecipherFile("/sealed", "/plain");
  return scratch.GetFile("/plain");
}

bool AnyTemporary(const MemoryPlatform& memory) {
  for (const std::string& path : memory.Files()) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ase") == 0) return true;
  }
  return false;
}

// Where the content can be had back from after a stopped quarantine; "" when
// nowhere.
std::string QuarantinePlace(const MemoryPlatform& memory, const std::string& source,
                            const std::string& content, const BlowfishCipher& cipher) {
  if (memory.GetFile(source) == content) return "the source";
  if (memory.GetFile(kDestination) == content) return "the destination, unsealed";
  if (Deciphered(memory, kDestination, cipher) == content) return "the destination";
  if (Deciphered(memory, kSealing, cipher) == content) return "the .ase";
  return "";
}

struct Setting {
  const char* source;
  int32_t os_kind;
  size_t size;
};

const Setting kSettings[] = {
    {"/victim/item.exe", 8, 9000},   // replace mode, three records
    {"/victim/item.exe", 4, 4096},   // legacy mode, one whole record
    {"/victim/item.Dll", 6, 5000},   // unregistered first (a change too)
};

std::string Describe(const Setting& setting, int nth, bool crash, int32_t code) {
  return std::string(setting.source) + ", kind " + std::to_string(setting.os_kind) + ", " +
         std::to_string(setting.size) + " bytes, " + (crash ? "crash" : "failure") +
         " at change " + std::to_string(nth) + ", code " + std::to_string(code);
}

TEST(QuarantineFaults, AStoppedQuarantineAlwaysLeavesTheContentSomewhere) {
  BlowfishCipher cipher;
  cipher.SetKey("fault test key");
  for (const Setting& setting : kSettings) {
    for (bool crash : {false, true}) {
      int changes = 0;
      for (int nth = 1; nth < 100; ++nth) {
        MemoryPlatform memory;
        const std::string content = Bytes(setting.size);
        memory.PutFile(setting.source, content);
        memory.MakeFolder("/q");
        memory.SetUnregisterResult(setting.source, 0);
        FaultPlatform faults(memory);
        faults.FailAt(FaultKind::kAnyChange, nth, platform::kWriteFault, crash);
        const QuarantineContext context{faults, &cipher, setting.os_kind, true};
        const int32_t code = MoveIntoQuarantine(context, setting.source, kDestination);
        const bool stopped = faults.Count(FaultKind::kAnyChange) >= nth;
        if (crash) memory.SimulateCrash();
        const std::string what = Describe(setting, nth, crash, code);

        EXPECT_NE(QuarantinePlace(memory, setting.source, content, cipher), "") << what;
        if (code == kActionOk || code == kActionNotUnregistered) {
          EXPECT_EQ(memory.Files(), std::vector<std::string>{kDestination}) << what;
          EXPECT_TRUE(Deciphered(memory, kDestination, cipher) == content) << what;
        }
        if (!stopped) {
          EXPECT_EQ(code, kActionOk) << what << ": the run that no fault reached";
          changes = nth - 1;
          break;
        }
      }
      EXPECT_GE(changes, 8) << setting.source << (crash ? ", crash" : ", failure")
                            << ": every change was stopped at";
    }
  }
}

TEST(QuarantineFaults, AStoppedRestoreAlwaysLeavesTheContentSomewhere) {
  BlowfishCipher cipher;
  cipher.SetKey("fault test key");
  for (const Setting& setting : kSettings) {
    for (bool crash : {false, true}) {
      int changes = 0;
      for (int nth = 1; nth < 100; ++nth) {
        MemoryPlatform memory;
        const std::string content = Bytes(setting.size);
        memory.PutFile(setting.source, content);
        memory.MakeFolder("/q");
        memory.SetUnregisterResult(setting.source, 0);
        ASSERT_EQ(MoveIntoQuarantine(QuarantineContext{memory, &cipher, setting.os_kind, true},
                                     setting.source, kDestination),
                  kActionOk);
        FaultPlatform faults(memory);
        faults.FailAt(FaultKind::kAnyChange, nth, platform::kWriteFault, crash);
        const QuarantineContext context{faults, &cipher, setting.os_kind, true};
        const int32_t code = RestoreFromQuarantine(context, kDestination, setting.source);
        const bool stopped = faults.Count(FaultKind::kAnyChange) >= nth;
        if (crash) memory.SimulateCrash();
        const std::string what = Describe(setting, nth, crash, code);

        const bool restored = memory.GetFile(setting.source) == content;
        const bool in_quarantine = Deciphered(memory, kDestination, cipher) == content;
        EXPECT_TRUE(restored || in_quarantine) << what;
        if (code == kActionOk) {
          EXPECT_TRUE(restored) << what;
          EXPECT_FALSE(AnyTemporary(memory)) << what;
        } else {
          EXPECT_TRUE(in_quarantine) << what << ": a failed restore keeps the quarantine file";
        }
        if (!stopped) {
          EXPECT_EQ(code, kActionOk) << what << ": the run that no fault reached";
          EXPECT_EQ(memory.Files(), std::vector<std::string>{setting.source}) << what;
          changes = nth - 1;
          break;
        }
      }
      EXPECT_GE(changes, 5) << setting.source << (crash ? ", crash" : ", failure")
                            << ": every change was stopped at";
    }
  }
}

}  // namespace
}  // namespace vellum
