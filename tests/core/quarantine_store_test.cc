// The quarantine store over the memory platform, through its context:
// which sources are unregistered first, the refusals and their order, the
// two move modes, the sealed copy's records and attributes, byte-for-byte
// restores, and failures of sealing and unsealing that keep the content.
#include "remedy/quarantine_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/cipher_records.h"
#include "engine/engine_state.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "remedy/remedy_codes.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

constexpr char kKey[] = "quarantine store test key";

// The pattern repeats only after 251 bytes (7, 138, 18, ...), a length that divides neither the
// 8-byte cipher block nor the 4096-byte record. Content whose records were dropped or swapped
// therefore no longer compares equal. Zero bytes occur in it too, so code that stopped at a zero
// would be noticed.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

// The plain content of a sealed copy, deciphered by the definitions'
// own reader (CipherRecords::DecipherFile) on a scratch platform.
std::string Deciphered(const std::string& sealed, const BlowfishCipher& cipher) {
  MemoryPlatform scratch;
  scratch.PutFile("/sealed", sealed);
  CipherRecords records(scratch, cipher);
  EXPECT_TRUE(records.DecipherFile("/sealed", "/plain"));
  return scratch.GetFile("/plain").value_or("<none>");
}

// The two lengths of each record of a sealed copy.
std::vector<std::pair<uint32_t, uint32_t>> RecordLengths(const std::string& sealed) {
  // Little-endian: the loop starts at the highest byte and shifts, so 00 10 00 00 gives 4096. The
  // cast to uint8_t is needed because a plain char of 0x80 or more could be negative, and its sign
  // bits would overwrite the higher bytes.
  auto word = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(sealed[at + i]);
    return value;
  };
  std::vector<std::pair<uint32_t, uint32_t>> lengths;
  // A record is two 4-byte lengths, padded then plain, followed by the padded bytes. For 4097
  // bytes of content the headers are at 0 and 4104, and the walk ends at 4120. Fewer than 8
  // trailing bytes are passed over, so the total size has to be compared separately.
  for (size_t at = 0; at + 8 <= sealed.size();) {
    lengths.emplace_back(word(at), word(at + 4));
    at += 8 + word(at);
  }
  return lengths;
}

bool AnyTemporary(const MemoryPlatform& memory) {
  for (const std::string& path : memory.Files()) {
    // The length test comes first because size() - 4 would wrap for a shorter path and compare
    // would throw.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ase") == 0) return true;
  }
  return false;
}

// The tests look for effects in memory_ after passing Context(), so each context works on the
// fixture's own files. Tests that loop over cases build a local MemoryPlatform instead, so that no
// case sees what the previous one left.
class QuarantineStoreTest : public ::testing::Test {
 protected:
  QuarantineStoreTest() { cipher_.SetKey(kKey); }
  QuarantineContext Context(int32_t os_kind = 6) {
    // The last field is the ready flag. Kind 6 is one of the kinds whose moves replace an existing
    // destination, so tests that need the refusing move pass a lower kind.
    return QuarantineContext{memory_, &cipher_, os_kind, true};
  }

  MemoryPlatform memory_;
  BlowfishCipher cipher_;
};

TEST(QuarantineModulePath, TheTextAfterTheLastDotUpperCased) {
  // Only the text after the last dot counts, whatever folder it runs into: "/w.dll/a" is judged by
  // "dll/a" and is no module. Without a dot the whole path is compared, so "dll" matches while
  // "/w/dll" does not.
  const struct {
    const char* path;
    bool module;
  } cases[] = {
      {"/w/a.dll", true},       {"/w/a.Dll", true},     {"/w/a.OCX", true},
      {"/w/a.oCx", true},       {"/w/a.dll.bak", false}, {"/w/a.exe", false},
      {"/w/a.dllx", false},     {"/w/a.dl", false},     {"/w.dll/a", false},
      {"dll", true},            {"/w/dll", false},      {"/w/a.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsServerModulePath(c.path), c.module) << c.path;
  }
}

TEST(QuarantineMoveMode, NtSixAndLaterMoveAsXpDoes) {
  const struct {
    int32_t kind;
    // The legacy mode fails when the destination exists and the replace mode overwrites it;
    // TheMoveModeFollowsTheOsKind shows both effects on files.
    platform::MoveMode mode;
  } cases[] = {
      {kOsWindows98, platform::MoveMode::kLegacy},   {kOsWindowsNt4, platform::MoveMode::kLegacy},
      {kOsWindowsXp, platform::MoveMode::kReplace},  {kOsWindowsNt6, platform::MoveMode::kReplace},
      {kOsPosix, platform::MoveMode::kReplace},
  };
  for (const auto& c : cases) EXPECT_EQ(MoveModeOf(c.kind), c.mode) << "kind " << c.kind;
}

TEST_F(QuarantineStoreTest, ModulesAreUnregisteredFirstAndAFailureGives11) {
  const struct {
    const char* name;
    // What the platform answers when asked to unregister the module. Each nonzero answer here ends
    // in the same code, so the caller learns that unregistering failed but not why. The last two
    // rows plant an answer that is never asked for.
    int32_t unregister_result;
    bool unregistered;
    int32_t code;
  } cases[] = {
      {"a.Dll", 0, true, kActionOk},
      {"b.ocx", 0, true, kActionOk},
      {"c.dll", -2, true, kActionNotUnregistered},  // cannot be loaded
      {"d.DLL", -3, true, kActionNotUnregistered},  // no DllUnregisterServer
      {"e.ocx", -4, true, kActionNotUnregistered},  // it failed
      {"f.dll.bak", 0, false, kActionOk},
      {"g.exe", 0, false, kActionOk},
  };
  for (const auto& c : cases) {
    // A fresh platform for each case, since the list of unregistered modules would otherwise carry
    // over from one case to the next.
    MemoryPlatform memory;
    const std::string source = std::string("/victim/") + c.name;
    memory.PutFile(source, "module bytes");
    memory.MakeFolder("/q");
    memory.SetUnregisterResult(source, c.unregister_result);
    const QuarantineContext context{memory, &cipher_, 6, true};
    EXPECT_EQ(MoveIntoQuarantine(context, source.c_str(), "/q/m.qrt"), c.code) << c.name;
    // Comparing the whole list checks three things at once: that the call was made or not, that it
    // was made once, and that it got the source path, which means the module was not looked for
    // under its quarantine name.
    EXPECT_EQ(memory.UnregisteredModules(),
              c.unregistered ? std::vector<std::string>{source} : std::vector<std::string>{})
        << c.name;
    // A failed unregistration is a warning, not a stop: the file is still moved and sealed, and
    // only the code differs from a full success.
    EXPECT_FALSE(memory.Exists(source)) << c.name << ": quarantined all the same";
    EXPECT_EQ(Deciphered(memory.GetFile("/q/m.qrt").value_or(""), cipher_), "module bytes")
        << c.name;
  }
}

TEST_F(QuarantineStoreTest, RefusalsComeInOrderAndChangeNothing) {
  memory_.PutFile("/victim/m.dll", "module");
  memory_.PutFile("/q/old.qrt", "sealed");
  // The listing holds names only. It shows that a refused call neither created nor removed a file.
  const std::vector<std::string> before = memory_.Files();
  // Each of these contexts is paired with a null path below, so two refusals apply at once and the
  // code tells which is checked first: readiness before the paths, and the paths before the
  // cipher.
  const QuarantineContext not_ready{memory_, &cipher_, 6, false};
  const QuarantineContext no_cipher{memory_, nullptr, 6, true};
  // The calls run while this array is being initialised, in the order written, so all six have
  // finished before the first check.
  const struct {
    const char* what;
    int32_t code;
  } cases[] = {
      {"not ready", MoveIntoQuarantine(not_ready, nullptr, "/q/m.qrt")},
      {"not ready, restore", RestoreFromQuarantine(not_ready, nullptr, "/r")},
      {"null source", MoveIntoQuarantine(Context(), nullptr, "/q/m.qrt")},
      {"null destination", MoveIntoQuarantine(Context(), "/victim/m.dll", nullptr)},
      {"null quarantine path", RestoreFromQuarantine(no_cipher, nullptr, "/r")},
      {"null restore path", RestoreFromQuarantine(no_cipher, "/q/old.qrt", nullptr)},
  };
  // Matched to cases by index. A row added above needs its code at the same position here, or the
  // loop would read past the end of this array.
  const int32_t expected[] = {kActionNotReady, kActionNotReady, kActionNoPath,
                              kActionNoPath,   kActionNoPath,   kActionNoPath};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].code, expected[i]) << cases[i].what;
  }
  // The row with a null destination names a real module as its source, so both paths have to be
  // checked before anything is unregistered.
  EXPECT_TRUE(memory_.UnregisteredModules().empty()) << "no refusal unregisters";
  EXPECT_EQ(memory_.Files(), before);
}

TEST_F(QuarantineStoreTest, WithoutACipherNothingMovesButTheModuleIsUnregistered) {
  memory_.PutFile("/victim/m.dll", "module");
  memory_.PutFile("/q/old.qrt", "sealed");
  // The answer is success, so the code below can only come from the absent cipher.
  memory_.SetUnregisterResult("/victim/m.dll", 0);
  const std::vector<std::string> before = memory_.Files();
  const QuarantineContext no_cipher{memory_, nullptr, 6, true};
  // The cipher is checked after the unregistering but before the move. Moving first would leave an
  // unsealed file in the quarantine folder.
  EXPECT_EQ(MoveIntoQuarantine(no_cipher, "/victim/m.dll", "/q/m.qrt"), kActionNoCipher);
  EXPECT_EQ(RestoreFromQuarantine(no_cipher, "/q/old.qrt", "/victim/back"), kActionNoCipher);
  // The unregistration is not undone, so a caller that gets kActionNoCipher may have a module that
  // is still in place but no longer registered.
  EXPECT_EQ(memory_.UnregisteredModules(), std::vector<std::string>{"/victim/m.dll"});
  EXPECT_EQ(memory_.Files(), before);
  EXPECT_EQ(memory_.GetFile("/victim/m.dll"), "module");
  EXPECT_EQ(memory_.GetFile("/q/old.qrt"), "sealed");
}

TEST_F(QuarantineStoreTest, TheMoveModeFollowsTheOsKind) {
  const struct {
    int32_t os_kind;
    // The boundary lies between 4 and 5: kinds up to 4 refuse a destination that exists, and kinds
    // from 5 on replace it.
    bool replaces;
  } cases[] = {{0, false}, {1, false}, {3, false}, {4, false},
               {5, true},  {6, true},  {7, true},  {8, true}};
  for (const auto& c : cases) {
    MemoryPlatform memory;
    memory.PutFile("/victim/bad.exe", "new content");
    // The name is already taken by an earlier item, the one situation in which the two modes
    // differ.
    memory.PutFile("/q/bad.qrt", "an earlier quarantine");
    const QuarantineContext context{memory, &cipher_, c.os_kind, true};
    const int32_t code = MoveIntoQuarantine(context, "/victim/bad.exe", "/q/bad.qrt");
    if (c.replaces) {
      EXPECT_EQ(code, kActionOk) << "kind " << c.os_kind;
      EXPECT_FALSE(memory.Exists("/victim/bad.exe")) << "kind " << c.os_kind;
      EXPECT_EQ(Deciphered(memory.GetFile("/q/bad.qrt").value_or(""), cipher_), "new content")
          << "kind " << c.os_kind;
    } else {
      // The system's own error is handed on as the action code, so a result is not necessarily one
      // of the kAction constants.
      EXPECT_EQ(code, static_cast<int32_t>(platform::kAlreadyExists)) << "kind " << c.os_kind;
      EXPECT_EQ(memory.GetFile("/victim/bad.exe"), "new content") << "kind " << c.os_kind;
      // The refused move comes before any sealing, so neither the source nor the earlier
      // quarantine is touched.
      EXPECT_EQ(memory.GetFile("/q/bad.qrt"), "an earlier quarantine") << "kind " << c.os_kind;
    }
    EXPECT_FALSE(AnyTemporary(memory)) << "kind " << c.os_kind;
  }
}

TEST_F(QuarantineStoreTest, SealedCopiesAreRecordsAndRestoreByteForByte) {
  const struct {
    size_t size;
    // Content is cut into records of at most 4096 bytes, and each is padded to a multiple of 8. So
    // 4095 becomes {4096, 4095}, while 4097 needs a second record {8, 1}. A length that is already
    // a multiple gets no extra block: 10000 is 4096 + 4096 + 1808, and 1808 is 226 blocks. Empty
    // content gives an empty file with no record.
    std::vector<std::pair<uint32_t, uint32_t>> records;
  } cases[] = {
      {0, {}},
      {1, {{8, 1}}},
      {8, {{8, 8}}},
      {4095, {{4096, 4095}}},
      {4096, {{4096, 4096}}},
      {4097, {{4096, 4096}, {8, 1}}},
      {10000, {{4096, 4096}, {4096, 4096}, {1808, 1808}}},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.size) + " bytes";
    MemoryPlatform memory;
    const std::string content = Bytes(c.size);
    memory.PutFile("/victim/file.bin", content);
    memory.MakeFolder("/q");
    const QuarantineContext context{memory, &cipher_, 8, true};
    // ASSERT here, because every later check of the case needs the sealed file.
    ASSERT_EQ(MoveIntoQuarantine(context, "/victim/file.bin", "/q/file.qrt"), kActionOk) << what;
    const std::string sealed = memory.GetFile("/q/file.qrt").value_or("<none>");
    EXPECT_EQ(RecordLengths(sealed), c.records) << what;
    size_t expected_size = 0;
    // Eight bytes of lengths plus the padded data for each record: 10000 bytes give 3 * 8 + 10000
    // = 10024. This also catches stray bytes at the end, which RecordLengths does not report.
    for (const auto& [padded, plain] : c.records) expected_size += 8 + padded;
    EXPECT_EQ(sealed.size(), expected_size) << what;
    // Empty content is left out because find("") succeeds at position 0. For one byte the check
    // needs the value 7 to be absent from the lengths and the enciphered block, so a change of
    // kKey or Bytes can affect it.
    if (c.size > 0) {
      EXPECT_EQ(sealed.find(content), std::string::npos) << what << ": enciphered";
    }
    // Wrapped in EXPECT_TRUE, a mismatch prints the label and not up to 10000 binary bytes.
    EXPECT_TRUE(Deciphered(sealed, cipher_) == content) << what;
    EXPECT_FALSE(memory.Exists("/victim/file.bin")) << what;
    EXPECT_FALSE(AnyTemporary(memory)) << what << ", after the quarantine";

    ASSERT_EQ(RestoreFromQuarantine(context, "/q/file.qrt", "/victim/file.bin"), kActionOk)
        << what;
    EXPECT_TRUE(memory.GetFile("/victim/file.bin") == content) << what;
    EXPECT_FALSE(memory.Exists("/q/file.qrt")) << what << ": the quarantine file is gone";
    EXPECT_FALSE(AnyTemporary(memory)) << what << ", after the restore";
  }
}

TEST_F(QuarantineStoreTest, AttributesOfTheSealedCopyItsFolderAndTheRestoredFile) {
  memory_.PutFile("/victim/hidden.exe", "hidden and read-only");
  // Read-only, hidden and system together: none of them may block the move or the later deletion
  // of the plain file.
  memory_.SetAttributes("/victim/hidden.exe", MemoryPlatform::kReadOnly | MemoryPlatform::kHidden |
                                                  MemoryPlatform::kSystem);
  memory_.MakeFolder("/q");
  memory_.SetAttributes("/q", MemoryPlatform::kHidden | MemoryPlatform::kReadOnly);
  ASSERT_EQ(MoveIntoQuarantine(Context(), "/victim/hidden.exe", "/q/h.qrt"), kActionOk);
  // The folder loses its hidden and read-only bits and gains the archive bit. The directory bit
  // remains, since it says what the entry is.
  EXPECT_EQ(memory_.Attributes("/q"), MemoryPlatform::kDirectory | MemoryPlatform::kArchive);
  EXPECT_EQ(memory_.Attributes("/q/h.qrt"), MemoryPlatform::kArchive) << "a new file";
  ASSERT_EQ(RestoreFromQuarantine(Context(), "/q/h.qrt", "/victim/hidden.exe"), kActionOk);
  EXPECT_EQ(memory_.GetFile("/victim/hidden.exe"), "hidden and read-only");
  // The sealed copy does not carry the original attributes, so a restore cannot bring them back.
  // The file returns with the archive bit alone.
  EXPECT_EQ(memory_.Attributes("/victim/hidden.exe"), MemoryPlatform::kArchive);
}

TEST_F(QuarantineStoreTest, AMissingQuarantineFileGives6AndCreatesNothing) {
  memory_.MakeFolder("/q");
  memory_.MakeFolder("/victim");
  const std::vector<std::string> before = memory_.Files();
  // The file is missing from a folder that exists here, and the folder itself is missing in the
  // next call. Both give the same code.
  EXPECT_EQ(RestoreFromQuarantine(Context(), "/q/absent.qrt", "/victim/back.exe"),
            kActionNoQuarantineFile);
  EXPECT_EQ(RestoreFromQuarantine(Context(), "/nowhere/absent.qrt", "/victim/back.exe"),
            kActionNoQuarantineFile);
  // No empty file may be left at the restore path, where it could pass for a restored one.
  EXPECT_EQ(memory_.Files(), before);
}

TEST_F(QuarantineStoreTest, AFailedMoveReturnsTheSystemsCodeAndLeavesTheFile) {
  memory_.PutFile("/victim/bad.exe", "content");
  const struct {
    const char* what;
    const char* source;
    const char* destination;
    // A platform error, not an action code. In each row only one path is bad, so the expected
    // error can have only one cause.
    platform::Error code;
  } cases[] = {
      {"missing source", "/victim/gone.exe", "/victim/q.qrt", platform::kFileNotFound},
      {"missing destination folder", "/victim/bad.exe", "/absent/q.qrt",
       platform::kPathNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MoveIntoQuarantine(Context(), c.source, c.destination),
              static_cast<int32_t>(c.code))
        << c.what;
    // Neither case changes anything, which is why both can share memory_.
    EXPECT_EQ(memory_.Files(), std::vector<std::string>{"/victim/bad.exe"}) << c.what;
  }
}

TEST_F(QuarantineStoreTest, ASealThatCannotBeWrittenMovesTheFileBack) {
  // 9000 bytes: three records, read in three chunks.
  const struct {
    const char* what;
    FaultKind kind;
    // Counts operations of that kind from the start of the call. 9000 bytes are read as 4096, 4096
    // and 808, so a fault at read 2 or write 2 strikes after one record has already gone into the
    // .ase.
    int nth;
    platform::Error error;
    // A deletion that fails has its own code: by then the sealed copy is complete, and it is given
    // up because the plain file would not go.
    int32_t code;
  } cases[] = {
      {"the .ase cannot be created", FaultKind::kOpenWrite, 1, platform::kAccessDenied,
       kActionSealFailed},
      {"the disk fills at the second record", FaultKind::kWrite, 2, platform::kDiskFull,
       kActionSealFailed},
      {"the moved file cannot be read on", FaultKind::kRead, 2, platform::kReadFault,
       kActionSealFailed},
      {"the .ase cannot be synced", FaultKind::kSync, 1, platform::kWriteFault,
       kActionSealFailed},
      {"the folder cannot be synced", FaultKind::kSync, 2, platform::kWriteFault,
       kActionSealFailed},
      {"the .ase cannot be closed", FaultKind::kClose, 1, platform::kWriteFault,
       kActionSealFailed},
      // The first deletion clears the .ase name before the sealed copy is
      // created; the second is the plain file's.
      {"the plain file cannot be deleted", FaultKind::kDelete, 2,
       platform::kSharingViolation, kActionMovedBack},
  };
  for (const auto& c : cases) {
    MemoryPlatform memory;
    const std::string content = Bytes(9000);
    memory.PutFile("/victim/bad.exe", content);
    memory.MakeFolder("/q");
    FaultPlatform faults(memory);
    // Without the crash argument only this one operation fails, so the clean-up and the move back
    // that follow can succeed.
    faults.FailAt(c.kind, c.nth, c.error);
    const QuarantineContext context{faults, &cipher_, 8, true};
    EXPECT_EQ(MoveIntoQuarantine(context, "/victim/bad.exe", "/q/bad.qrt"), c.code) << c.what;
    // The checks read memory directly and not through faults, so they see the real state.
    EXPECT_TRUE(memory.GetFile("/victim/bad.exe") == content) << c.what << ": back in place";
    EXPECT_EQ(memory.Files(), std::vector<std::string>{"/victim/bad.exe"})
        << c.what << ": no destination and no .ase";
  }
}

TEST_F(QuarantineStoreTest, ACompleteSealedCopyThatCannotTakeTheNameStaysInAse) {
  const std::string content = Bytes(5000);
  memory_.PutFile("/victim/bad.exe", content);
  memory_.MakeFolder("/q");
  FaultPlatform faults(memory_);
  // Move 1 takes the source to the destination, and move 2 gives the .ase its final name. Between
  // them the plain file is deleted, so at this point nothing is left to move back.
  faults.FailAt(FaultKind::kMove, 2, platform::kAccessDenied);  // after the first move
  const QuarantineContext context{faults, &cipher_, 8, true};
  EXPECT_EQ(MoveIntoQuarantine(context, "/victim/bad.exe", "/q/bad.qrt"), kActionSealFailed);
  // The .ase is now the only copy, and deleting it as in other failures would lose the content.
  // The code is the same kActionSealFailed as when the file was moved back, so a caller cannot
  // tell from the code alone where the content is.
  EXPECT_EQ(memory_.Files(), std::vector<std::string>{"/q/bad.qrt.ase"});
  EXPECT_TRUE(Deciphered(memory_.GetFile("/q/bad.qrt.ase").value_or(""), cipher_) == content);
}

TEST_F(QuarantineStoreTest, AnUnsealThatFailsKeepsTheQuarantineFile) {
  const std::string content = Bytes(5000);
  // Makes a real sealed copy and returns its bytes, so each case damages a file that was valid
  // before.
  auto quarantined = [&](MemoryPlatform& memory) {
    memory.PutFile("/victim/bad.exe", content);
    memory.MakeFolder("/q");
    const QuarantineContext context{memory, &cipher_, 8, true};
    EXPECT_EQ(MoveIntoQuarantine(context, "/victim/bad.exe", "/q/bad.qrt"), kActionOk);
    return memory.GetFile("/q/bad.qrt").value_or("");
  };
  const struct {
    const char* what;
    // Used for the restore only, as the quarantine above runs with kind 8. Kind 4 lets the last
    // row meet a move that refuses an existing file.
    int32_t os_kind;
    const char* restore_path;
    int how;  // 0 as it is, 1 cut short, 2 broken lengths, 3 the disk fills
  } cases[] = {
      {"a sealed copy cut short", 8, "/victim/bad.exe", 1},
      {"broken record lengths", 8, "/victim/bad.exe", 2},
      {"a full disk", 8, "/victim/bad.exe", 3},
      {"a missing restore folder", 8, "/absent/bad.exe", 0},
      {"an existing restore path on an older system", 4, "/victim/existing.exe", 0},
  };
  for (const auto& c : cases) {
    MemoryPlatform memory;
    std::string sealed = quarantined(memory);
    // 5000 bytes seal to records of 4096 and 904, 5016 bytes with their lengths. Three bytes less
    // leaves the first record whole and the second short, so the failure comes after some content
    // has been deciphered.
    if (c.how == 1) sealed.resize(sealed.size() - 3);
    // The first length is stored as 00 10 00 00. With 5 in its lowest byte it reads 4101, which is
    // not a multiple of the 8-byte block.
    if (c.how == 2) sealed[0] = 5;
    memory.PutFile("/q/bad.qrt", sealed);
    memory.PutFile("/victim/existing.exe", "kept");
    // Taken after the quarantine, so /victim/bad.exe is not in it. A partly restored file or a
    // leftover temporary would make the lists differ.
    const std::vector<std::string> before = memory.Files();
    FaultPlatform faults(memory);
    if (c.how == 3) faults.FailAt(FaultKind::kWrite, 1, platform::kDiskFull);
    const QuarantineContext context{faults, &cipher_, c.os_kind, true};
    EXPECT_EQ(RestoreFromQuarantine(context, "/q/bad.qrt", c.restore_path), kActionUnsealFailed)
        << c.what;
    EXPECT_EQ(memory.Files(), before) << c.what << ": nothing made, nothing deleted";
    EXPECT_TRUE(memory.GetFile("/q/bad.qrt") == sealed) << c.what;
    EXPECT_EQ(memory.GetFile("/victim/existing.exe"), "kept") << c.what;
  }
}

TEST_F(QuarantineStoreTest, ARestoreReplacesAnExistingFileOnTheNewerSystems) {
  memory_.PutFile("/victim/bad.exe", "the original");
  memory_.MakeFolder("/q");
  ASSERT_EQ(MoveIntoQuarantine(Context(6), "/victim/bad.exe", "/q/bad.qrt"), kActionOk);
  // Something else has taken the old name since. On this kind the restore overwrites it without a
  // special code.
  memory_.PutFile("/victim/bad.exe", "a newcomer");
  EXPECT_EQ(RestoreFromQuarantine(Context(6), "/q/bad.qrt", "/victim/bad.exe"), kActionOk);
  EXPECT_EQ(memory_.GetFile("/victim/bad.exe"), "the original");
  EXPECT_FALSE(memory_.Exists("/q/bad.qrt"));
}

TEST_F(QuarantineStoreTest, ARestoreOntoTheQuarantinePathKeepsTheRestoredFile) {
  memory_.PutFile("/victim/bad.exe", "the original");
  memory_.MakeFolder("/q");
  ASSERT_EQ(MoveIntoQuarantine(Context(), "/victim/bad.exe", "/q/bad.qrt"), kActionOk);
  // The restored file lands on the quarantine file's own name. The usual last step, deleting the
  // quarantine file, would here delete what was just restored.
  EXPECT_EQ(RestoreFromQuarantine(Context(), "/q/bad.qrt", "/q/bad.qrt"), kActionOk);
  EXPECT_EQ(memory_.GetFile("/q/bad.qrt"), "the original");
  // /q/bad.qrt now holds plain text, and the refused restore has to leave it as it is.
  EXPECT_EQ(RestoreFromQuarantine(Context(), "/q/bad.qrt", "/q/bad"), kActionUnsealFailed)
      << "unsealing into the quarantine file itself";
  EXPECT_EQ(memory_.GetFile("/q/bad.qrt"), "the original");
}

TEST_F(QuarantineStoreTest, APathThroughALinkIsRefusedWith5) {
  memory_.PutFile("/victim/sub/bad.exe", "content");
  // Puts a file into /q so that the folder exists, and the link is the only reason left for the
  // move to fail.
  memory_.PutFile("/q/x", "");
  // The mark is on the folder, not the file: a link higher up in the path is enough for the
  // refusal.
  memory_.MarkLink("/victim/sub");
  EXPECT_EQ(MoveIntoQuarantine(Context(), "/victim/sub/bad.exe", "/q/bad.qrt"),
            static_cast<int32_t>(platform::kAccessDenied));
  EXPECT_EQ(memory_.GetFile("/victim/sub/bad.exe"), "content");
  EXPECT_FALSE(memory_.Exists("/q/bad.qrt"));
}

}  // namespace
}  // namespace vellum
