// Removing, quarantining and restoring registry detections over the
// in-memory registry: the three quarantine file forms with their trailers,
// the round trips (a Run value with its data, a REG_DWORD value, a key two
// levels deep), the refusals, a restore the system reports and does not
// make (the file kept, no key it created left behind), and a fault at every step of a quarantine, which always leaves the
// trace in the registry or in a complete quarantine file.
#include "remedy/registry_actions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "cipher/md5.h"

#include "platform/testing/fault_platform.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "records/item_record.h"
#include "remedy/registry_quarantine_file.h"
#include "remedy/registry_value_text.h"

namespace vellum {
namespace {

using platform::kLocalMachine;
using platform::RegKey;
using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

constexpr char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\";

// Spells a 32-bit number as the record fields hold it, lowest byte first, so 0x80000002 becomes 02
// 00 00 80 and 12 becomes 0c 00 00 00. Pushing the bytes one by one keeps the zero bytes, which a
// C string literal would cut off.
std::string Le(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// In these tests `kind` 3 stands for a start-up value, 8 for any other value and 4, 5 or 6 for a
// whole key. `data` carries the target: "value|root|key" for a value, "root|key" for a key.
// Several tests pass a `name` that does not match the target, such as "x", and the action still
// finds it from `data` alone.
ItemRecord Detection(int32_t kind, const std::string& name, const std::string& data) {
  ItemRecord d;
  d.SetType(0);
  d.SetObjectKind(kind);
  d.SetLocation("80000002");
  d.SetName(std::string_view(name));
  d.SetDataText(std::string_view(data));
  return d;
}

// Creates the key when needed and sets one value in it. The ASSERT macros need a void function and
// return only from this helper, so after a failed one the calling test runs on with the failure
// recorded.
void SetValue(platform::Platform& p, RegKey root, const std::string& path,
              const std::string& name, uint32_t type, const std::string& data) {
  RegKey key = 0;
  ASSERT_EQ(p.CreateKey(root, path, platform::kKeyAllAccess, &key, nullptr), 0u);
  ASSERT_EQ(p.SetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size())), 0u);
  p.CloseKey(key);
}

// The type and data of a value; type 0xFFFFFFFF when it is not there.
std::pair<uint32_t, std::string> GetValue(platform::Platform& p, RegKey root,
                                          const std::string& path, const std::string& name) {
  RegKey key = 0;
  if (p.OpenKey(root, path, platform::kKeyRead, &key) != 0) return {0xFFFFFFFFu, ""};
  uint32_t type = 0;
  char data[4096];
  // On the way in `size` is the room in the buffer, on the way out the length of the data, which
  // is why the result string is built from it and keeps zero bytes.
  uint32_t size = sizeof data;
  const platform::Error error = p.QueryValue(key, name, &type, data, &size);
  p.CloseKey(key);
  // A failed query gives the same answer as a key that does not open, so tests check for absence
  // by comparing only the type with 0xFFFFFFFF.
  if (error != 0) return {0xFFFFFFFFu, ""};
  return {type, std::string(data, size)};
}

// An open that fails for any reason counts as absent. The key is opened for reading only, so
// asking never creates it.
bool KeyExists(platform::Platform& p, RegKey root, const std::string& path) {
  RegKey key = 0;
  if (p.OpenKey(root, path, platform::kKeyRead, &key) != 0) return false;
  p.CloseKey(key);
  return true;
}

// Registry strings are stored with their final zero, which must be added as a counted string
// because "\0" alone would append nothing. Sz("") is therefore one zero byte, not empty data.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

// The digest block the quarantine writes before a record: the MD5 digest of
// `covered` as 16 bytes, then the bytes 44 35 44 35.
std::string DigestBlock(const std::string& covered) {
  // DigestBuffer gives the digest as hex text, so each pair of digits is turned back into one
  // byte: "7f" becomes the byte 0x7f. The 32 digits make 16 bytes, and with the 4 marker bytes the
  // block is 20 bytes long, a size the tests below count on.
  const std::string text = DigestBuffer(covered.data(), covered.size());
  std::string block;
  for (size_t i = 0; i < text.size(); i += 2) {
    block.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return block + "\x44\x35\x44\x35";
}

// The fixture is built anew for each TEST_F, so every test starts with an empty registry and no
// files.
class RegistryActionsTest : public ::testing::Test {
 protected:
  // Returned by value, so a test can change one field, as the refusals test does with `ready`,
  // without affecting later calls. It points at the fixture's cipher and so must not outlive the
  // fixture.
  QuarantineContext Context() { return QuarantineContext{platform_, &cipher_, 8, true}; }
  // A key two levels deep with values at each level.
  void PlantTree() {
    // An empty value name addresses the default value of the key, so the tree covers that case as
    // well as named values.
    SetValue(platform_, kLocalMachine, "SOFTWARE\\Bad", "", platform::kRegSz, Sz("top"));
    SetValue(platform_, kLocalMachine, "SOFTWARE\\Bad\\One", "n", platform::kRegDword,
             Le(42));
    // The length 3 has to be given because the data holds a zero byte in the middle; without it
    // only the first byte would be planted.
    SetValue(platform_, kLocalMachine, "SOFTWARE\\Bad\\One\\Two", "bin",
             platform::kRegBinary, std::string("\x01\x00\xff", 3));
  }
  // Compares type and data at every level, so a restore that brings back the keys but loses a
  // value, its type or the bytes after a zero is caught.
  void ExpectTree() {
    EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\Bad", ""),
              std::make_pair(platform::kRegSz, Sz("top")));
    EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\Bad\\One", "n"),
              std::make_pair(platform::kRegDword, Le(42)));
    EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\Bad\\One\\Two", "bin"),
              std::make_pair(platform::kRegBinary, std::string("\x01\x00\xff", 3)));
  }

  MemoryPlatform platform_;
  BlowfishCipher cipher_;
};

TEST_F(RegistryActionsTest, ARunValueQuarantinesWithItsDataAndRestoresAsItWas) {
  SetValue(platform_, kLocalMachine, kRun, "badrun", platform::kRegSz, Sz("c:\\bad.exe /s"));
  // The value text puts the value name first, then the root in hex, then the key path, here with
  // the trailing backslash of kRun.
  const std::string text = std::string("badrun|80000002|") + kRun;
  const ItemRecord d = Detection(3, std::string(kRun) + "|badrun", text);
  ASSERT_EQ(QuarantineRegistryItem(Context(), d, "q.reg"), 0);
  EXPECT_EQ(GetValue(platform_, kLocalMachine, kRun, "badrun").first, 0xFFFFFFFFu);
  // The digest block, the value text with its kept data as field 5, the
  // marker 18 77 18 77, the root and the text's length.
  const std::string kept = text + "||c:\\bad.exe /s";
  // The length counts only the text, not the marker, root or length field. Here it is 16 for
  // "badrun|80000002|", 46 for kRun and 15 for "||c:\bad.exe /s", 77 in all. The "||" leaves field
  // 4 empty so that the data lands in field 5, and the data is written without its final zero.
  const std::string record =
      kept + "\x18\x77\x18\x77" + Le(0x80000002) + Le(static_cast<uint32_t>(kept.size()));
  EXPECT_EQ(platform_.GetFile("q.reg"), DigestBlock(record) + record);
  ASSERT_EQ(RestoreRegistryItem(Context(), "q.reg"), 0);
  // The record holds neither the type nor the final zero, so the restore has to supply both: the
  // value comes back as REG_SZ with its terminator.
  EXPECT_EQ(GetValue(platform_, kLocalMachine, kRun, "badrun"),
            std::make_pair(platform::kRegSz, Sz("c:\\bad.exe /s")));
  EXPECT_FALSE(platform_.Exists("q.reg"));
}

TEST_F(RegistryActionsTest, ADwordValueRoundTripsWithItsTypeAndBytes) {
  SetValue(platform_, kLocalMachine, "SOFTWARE\\V", "count", platform::kRegDword, Le(7));
  const ItemRecord d = Detection(8, "SOFTWARE\\V|count", "count|80000002|SOFTWARE\\V");
  ASSERT_EQ(QuarantineRegistryItem(Context(), d, "q.reg"), 0);
  EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\V", "count").first, 0xFFFFFFFFu);
  const std::string text = "count|80000002|SOFTWARE\\V";
  // This form puts the type, the data size and the data before the text. The length covers all of
  // them: 25 bytes of text, 4 of data and 8 for the type and size fields make 37. Unlike the
  // start-up form, it can therefore bring back any type exactly.
  const std::string record = Le(4) + Le(4) + Le(7) + text + "\x14\x77\x14\x77" +
                             Le(0x80000002) + Le(static_cast<uint32_t>(text.size() + 4 + 8));
  EXPECT_EQ(platform_.GetFile("q.reg"), DigestBlock(record) + record);
  ASSERT_EQ(RestoreRegistryItem(Context(), "q.reg"), 0);
  EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\V", "count"),
            std::make_pair(platform::kRegDword, Le(7)));
  EXPECT_FALSE(platform_.Exists("q.reg"));
}

TEST_F(RegistryActionsTest, AKeyTwoLevelsDeepQuarantinesWhollyAndComesBack) {
  PlantTree();
  // A key's text has only two fields and starts with the root, where a value's text starts with
  // the value name.
  const ItemRecord d = Detection(4, "SOFTWARE\\Bad", "80000002|SOFTWARE\\Bad");
  ASSERT_EQ(QuarantineRegistryItem(Context(), d, "q.reg"), 0);
  EXPECT_FALSE(KeyExists(platform_, kLocalMachine, "SOFTWARE\\Bad"));
  const std::string file = platform_.GetFile("q.reg").value_or("");
  // The trailer's length covers only the path, 12 bytes for SOFTWARE\Bad, and not the saved key in
  // front of it. The tail is thus 12 + 4 + 4 + 4 = 24 bytes.
  const std::string tail = std::string("SOFTWARE\\Bad") + "\x34\x07\x34\x07" +
                           Le(0x80000002) + Le(12);
  ASSERT_GT(file.size(), tail.size());
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
  EXPECT_EQ(file.rfind("WINE REGISTRY Version 2", 0), 0u);  // the saved key first
  // Between the saved key and the path, the digest of both and the trailer.
  const std::string saved = file.substr(0, file.size() - tail.size() - 20);
  // The digest covers the saved key and the tail as if they were joined, although the 20-byte
  // block itself sits between them. A check has to leave the block out in the same way.
  EXPECT_EQ(file.substr(saved.size(), 20), DigestBlock(saved + tail));
  ASSERT_EQ(RestoreRegistryItem(Context(), "q.reg"), 0);
  ExpectTree();
  EXPECT_FALSE(platform_.Exists("q.reg"));
  // The saved key is kept apart under this second name only while a restore needs it; a finished
  // restore leaves neither file.
  EXPECT_FALSE(platform_.Exists("q.reg.hiv"));
}

TEST_F(RegistryActionsTest, ValuesThatAreNotThereOrDifferInCaseAreNotTaken) {
  SetValue(platform_, kLocalMachine, "SOFTWARE\\V", "Count", platform::kRegDword, Le(7));
  // "gone" names no value at all, and "count" differs from the planted "Count" only in case. Both
  // must behave alike, because a value name has to match exactly to be taken.
  for (const char* name : {"gone", "count"}) {
    const std::string text = std::string(name) + "|80000002|SOFTWARE\\V";
    const ItemRecord d = Detection(8, "SOFTWARE\\V|x", text);
    // Quarantine and removal answer differently for a missing value: there is nothing to save, so
    // the quarantine reports 259 and writes no file, while a removal counts as done and gives 0.
    EXPECT_EQ(QuarantineRegistryItem(Context(), d, "q.reg"), 259) << name;
    EXPECT_FALSE(platform_.Exists("q.reg")) << name;
    EXPECT_EQ(RemoveRegistryItem(Context(), d), 0) << name;
    EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\V", "Count").second, Le(7)) << name;
  }
}

TEST_F(RegistryActionsTest, RemoveDeletesKeysAndValuesAndTouchesNoFileForThreeFields) {
  PlantTree();
  platform_.PutFile("c:/bad.exe", "MZ");
  SetValue(platform_, kLocalMachine, kRun, "badrun", platform::kRegSz, Sz("c:/bad.exe"));
  // Kind 6 with a two-field text removes the whole tree, subkeys included, although SOFTWARE\Bad
  // still has two levels below it.
  EXPECT_EQ(RemoveRegistryItem(Context(), Detection(6, "SOFTWARE\\Bad", "80000002|SOFTWARE\\Bad")),
            0);
  EXPECT_FALSE(KeyExists(platform_, kLocalMachine, "SOFTWARE\\Bad"));
  EXPECT_EQ(RemoveRegistryItem(Context(), Detection(3, "x", std::string("badrun|80000002|") + kRun)),
            0);
  EXPECT_EQ(GetValue(platform_, kLocalMachine, kRun, "badrun").first, 0xFFFFFFFFu);
  // The value's data names this file, but the detection's text does not. The removal acts on the
  // text only, so the file stays.
  EXPECT_TRUE(platform_.Exists("c:/bad.exe"));
  // With the launched file as field 4 the file goes too.
  SetValue(platform_, kLocalMachine, kRun, "badrun", platform::kRegSz, Sz("c:/bad.exe"));
  EXPECT_EQ(RemoveRegistryItem(Context(),
                               Detection(3, "x", std::string("badrun|80000002|") + kRun +
                                                     "|c:/bad.exe")),
            0);
  EXPECT_FALSE(platform_.Exists("c:/bad.exe"));
}

TEST_F(RegistryActionsTest, RefusalsKeepEverythingAsItWas) {
  SetValue(platform_, kLocalMachine, "SOFTWARE\\V", "", platform::kRegSz, Sz("root default"));
  const std::string junk = "0123456789abcdefghij";
  // The length field here agrees with the text in front of it, so a length that adds up is not
  // enough for a record to be accepted.
  const std::string long_record = std::string(3000, 'a') + "\x18\x77\x18\x77" +
                                  Le(0x80000002) + Le(3000);
  // The length claims 100 bytes before the marker where only 3 exist, so the record would begin
  // before the start of the file. The refusal keeps the reader from stepping outside the buffer.
  const std::string before_start = "abc" + std::string("\x14\x77\x14\x77", 4) +
                                   Le(0x80000002) + Le(100);
  // The length of 10 is right (4 + 4 + 2), but the data size inside claims 500 bytes where 2
  // follow. The inner size has to be checked against the record as well as the outer length
  // against the file.
  const std::string data_past = Le(1) + Le(500) + "xy" + std::string("\x14\x77\x14\x77", 4) +
                                Le(0x80000002) + Le(10);
  // The path and its length agree, but 0x1234 is none of the registry roots and must not be used
  // as a handle.
  const std::string no_root = std::string("k") + "\x34\x07\x34\x07" + Le(0x1234) + Le(1);
  for (const std::string& bytes : {junk, long_record, before_start, data_past, no_root}) {
    platform_.PutFile("bad.reg", bytes);
    EXPECT_EQ(RestoreRegistryItem(Context(), "bad.reg"), 2) << bytes.size();
    // A refused file is kept byte for byte, since a successful restore is the only one that may
    // delete it.
    EXPECT_EQ(platform_.GetFile("bad.reg"), bytes);
  }
  EXPECT_EQ(RestoreRegistryItem(Context(), "missing.reg"), 2);
  EXPECT_FALSE(platform_.Exists("missing.reg"));
  EXPECT_EQ(RestoreRegistryItem(Context(), nullptr), 3);
  // An empty path would mean the root key itself, so the tree deletion refuses it before it
  // deletes anything.
  EXPECT_EQ(DeleteKeyTree(platform_, kLocalMachine, ""), platform::kBadKey);
  EXPECT_TRUE(KeyExists(platform_, kLocalMachine, "SOFTWARE\\V"));
  // A value text that starts with "|" names nothing: the root key itself is
  // never opened.
  const ItemRecord empty_name = Detection(8, "x", "|80000002|SOFTWARE\\V");
  EXPECT_EQ(QuarantineRegistryItem(Context(), empty_name, "q.reg"), 2);
  EXPECT_EQ(RemoveRegistryItem(Context(), empty_name), 2);
  EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\V", "").second, Sz("root default"));
  QuarantineContext not_ready = Context();
  not_ready.ready = false;
  // The empty name alone would give 2, as above, so the answers 4 and 3 here also fix the order of
  // the checks: readiness and the file path are looked at before the detection's text.
  EXPECT_EQ(QuarantineRegistryItem(not_ready, empty_name, "q.reg"), 4);
  EXPECT_EQ(QuarantineRegistryItem(Context(), empty_name, nullptr), 3);
  EXPECT_FALSE(platform_.Exists("q.reg"));
}

// A platform whose key restore reports success and changes nothing, as
// Wine's does, or (with an error) fails and changes nothing.
class HollowRestorePlatform final : public platform::testing::ForwardingPlatform {
 public:
  // Only a reference to `inner` is passed on, so the wrapped platform must outlive this one.
  HollowRestorePlatform(platform::Platform& inner, platform::Error answer)
      : ForwardingPlatform(inner), answer_(answer) {}
  // This is the only call that does not reach the inner platform. Keys that the restore creates
  // before it are really made in memory, so the test can see whether they are cleaned up.
  platform::Error RestoreKeyFromFile(RegKey, const std::string&) override { return answer_; }

 private:
  platform::Error answer_;
};

TEST_F(RegistryActionsTest, ARestoreTheSystemDoesNotMakeKeepsTheFileAndLeavesNoKeyItMade) {
  const struct {
    const char* name;
    std::string key;        // the quarantined key
    std::string gone;       // deleted after the quarantine ("" none)
    std::string emptied;    // created empty after the quarantine ("" none)
    platform::Error answer;  // the system's answer to the restore
    // A restore that is reported but not made has a result code of its own, while an error from
    // the system is handed through unchanged.
    int32_t result;
    std::vector<std::string> absent;   // keys not there afterwards
    std::vector<std::string> present;  // keys there afterwards
  } cases[] = {
      {"reported and not made", "SOFTWARE\\Bad", "", "", 0, kRegistryNotRestored,
       {"SOFTWARE\\Bad"}, {"SOFTWARE"}},
      {"reported and not made, its parent gone too", "SOFTWARE\\Outer\\Bad",
       "SOFTWARE\\Outer", "", 0, kRegistryNotRestored, {"SOFTWARE\\Outer"}, {"SOFTWARE"}},
      {"reported and not made, an empty key there already", "SOFTWARE\\Bad", "",
       "SOFTWARE\\Bad", 0, kRegistryNotRestored, {}, {"SOFTWARE\\Bad"}},
      {"refused with an error", "SOFTWARE\\Outer\\Bad", "SOFTWARE\\Outer", "",
       platform::kAccessDenied, static_cast<int32_t>(platform::kAccessDenied),
       {"SOFTWARE\\Outer"}, {"SOFTWARE"}},
  };
  // Each case gets its own registry and disk, so keys left by one case cannot satisfy the
  // `present` list of the next.
  for (const auto& c : cases) {
    MemoryPlatform memory;
    SetValue(memory, kLocalMachine, c.key, "v", platform::kRegDword, Le(7));
    // The subkey makes the final check cover a tree and not only the values directly in the key.
    SetValue(memory, kLocalMachine, c.key + "\\Sub", "w", platform::kRegSz, Sz("below"));
    const QuarantineContext real{memory, &cipher_, 8, true};
    ASSERT_EQ(QuarantineRegistryItem(real, Detection(5, c.key, "80000002|" + c.key), "q.reg"),
              0)
        << c.name;
    // Quarantining SOFTWARE\Outer\Bad leaves SOFTWARE\Outer behind. Deleting it too forces the
    // restore to create two levels, and both must be gone again when the restore comes to nothing.
    if (!c.gone.empty()) {
      ASSERT_EQ(DeleteKeyTree(memory, kLocalMachine, c.gone), 0u) << c.name;
    }
    // This key exists before the restore, so the restore did not make it and must leave it in
    // place, even though it is just as empty as one it would have made.
    if (!c.emptied.empty()) {
      RegKey key = 0;
      ASSERT_EQ(memory.CreateKey(kLocalMachine, c.emptied, platform::kKeyAllAccess, &key,
                                 nullptr),
                0u)
          << c.name;
      memory.CloseKey(key);
    }
    const auto saved = memory.GetFile("q.reg");
    HollowRestorePlatform hollow(memory, c.answer);
    const QuarantineContext context{hollow, &cipher_, 8, true};
    EXPECT_EQ(RestoreRegistryItem(context, "q.reg"), c.result) << c.name;
    // The file is the only copy of the trace at this point, so a restore that changed nothing must
    // not delete or rewrite it.
    EXPECT_EQ(memory.GetFile("q.reg"), saved) << c.name;
    for (const std::string& key : c.absent) {
      EXPECT_FALSE(KeyExists(memory, kLocalMachine, key)) << c.name << ": " << key;
    }
    for (const std::string& key : c.present) {
      EXPECT_TRUE(KeyExists(memory, kLocalMachine, key)) << c.name << ": " << key;
    }
    // The real restore then brings it back.
    ASSERT_EQ(RestoreRegistryItem(real, "q.reg"), 0) << c.name;
    EXPECT_EQ(GetValue(memory, kLocalMachine, c.key, "v"),
              std::make_pair(platform::kRegDword, Le(7)))
        << c.name;
    EXPECT_EQ(GetValue(memory, kLocalMachine, c.key + "\\Sub", "w"),
              std::make_pair(platform::kRegSz, Sz("below")))
        << c.name;
  }
}

// A registry that refuses every change with 170 and lets reading go on, as
// the store of a Wine prefix does while the prefix's server runs. Opening a
// key that exists is no change.
class HeldRegistryPlatform final : public platform::testing::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  platform::Error CreateKey(RegKey parent, const std::string& path, uint32_t access, RegKey* key,
                            uint32_t* disposition) override {
    // An existing key opens as usual and counts as no change. When it does not open it would have
    // to be created, which is the change refused here.
    if (OpenKey(parent, path, access, key) != 0) return platform::kBusy;
    // Callers may pass null for `disposition`, as SetValue above does.
    if (disposition != nullptr) *disposition = platform::kOpenedExistingKey;
    return 0;
  }
  platform::Error SetValue(RegKey, const std::string&, uint32_t, const void*,
                           uint32_t) override {
    return platform::kBusy;
  }
  platform::Error DeleteValue(RegKey, const std::string&) override { return platform::kBusy; }
  // Saving a key and writing files are not overridden, so a quarantine can get as far as deleting
  // the trace and meets the refusal there.
  platform::Error DeleteKey(RegKey, const std::string&) override { return platform::kBusy; }
  platform::Error RestoreKeyFromFile(RegKey, const std::string&) override {
    return platform::kBusy;
  }
};

TEST_F(RegistryActionsTest, ARegistryThatRefusesEveryChangeAnswers170AndKeepsEverything) {
  PlantTree();
  SetValue(platform_, kLocalMachine, kRun, "badrun", platform::kRegSz, Sz("c:\\bad.exe"));
  SetValue(platform_, kLocalMachine, "SOFTWARE\\V", "count", platform::kRegDword, Le(7));
  const ItemRecord key = Detection(4, "SOFTWARE\\Bad", "80000002|SOFTWARE\\Bad");
  const ItemRecord run =
      Detection(3, std::string(kRun) + "|badrun", std::string("badrun|80000002|") + kRun);
  const ItemRecord count = Detection(8, "SOFTWARE\\V|count", "count|80000002|SOFTWARE\\V");
  // Saved while the registry takes changes, to be restored while it does not.
  ASSERT_EQ(QuarantineRegistryItem(Context(), key, "key.reg"), 0);
  ASSERT_EQ(QuarantineRegistryItem(Context(), count, "count.reg"), 0);
  // Kept so that the refused restores can be compared with the files as they were written.
  const auto key_file = platform_.GetFile("key.reg");
  const auto count_file = platform_.GetFile("count.reg");

  HeldRegistryPlatform held(platform_);
  const QuarantineContext context{held, &cipher_, 8, true};
  for (const char* file : {"key.reg", "count.reg"}) {
    EXPECT_EQ(RestoreRegistryItem(context, file), 170) << file;
  }
  EXPECT_EQ(platform_.GetFile("key.reg"), key_file);
  EXPECT_EQ(platform_.GetFile("count.reg"), count_file);
  EXPECT_FALSE(KeyExists(platform_, kLocalMachine, "SOFTWARE\\Bad"));
  // Restored through the ordinary platform, which shows the kept files are still good and puts the
  // key and the value back for the refused removals that follow.
  ASSERT_EQ(RestoreRegistryItem(Context(), "key.reg"), 0);
  ASSERT_EQ(RestoreRegistryItem(Context(), "count.reg"), 0);

  // By now all three traces are in the registry: the key and the value were just restored, and the
  // start-up value was never taken.
  for (const ItemRecord* detection : {&key, &run, &count}) {
    EXPECT_EQ(RemoveRegistryItem(context, *detection), 170) << detection->ObjectKind();
    EXPECT_EQ(QuarantineRegistryItem(context, *detection, "held.reg"), 170)
        << detection->ObjectKind();
  }
  // A key is deleted from the bottom up, so a refusal that came too late would show as a missing
  // subkey or value here.
  ExpectTree();
  EXPECT_EQ(GetValue(platform_, kLocalMachine, kRun, "badrun").second, Sz("c:\\bad.exe"));
  EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\V", "count").second, Le(7));
}

// Records as a file may already hold them: without the digest block (what
// the engine wrote before it wrote one), a start-up value in the plain form
// (three fields, no kept data) and with its data as field 5.
TEST_F(RegistryActionsTest, RecordsWithoutADigestStillRestoreWhenTheirPartsAgree) {
  const std::string run = std::string("badrun|80000002|") + kRun;
  const std::string count = "count|80000002|SOFTWARE\\V";
  const struct {
    const char* what;
    std::string bytes;
    std::string key;
    std::string name;
    std::pair<uint32_t, std::string> value;
  } cases[] = {
      {"a start-up value of three fields", run + "\x18\x77\x18\x77" + Le(0x80000002) +
                                               Le(static_cast<uint32_t>(run.size())),
       kRun, "badrun", {platform::kRegSz, Sz("")}},
      {"a start-up value with its data as field 5",
       run + "||c:\\bad.exe" + "\x18\x77\x18\x77" + Le(0x80000002) +
           Le(static_cast<uint32_t>(run.size() + std::string("||c:\\bad.exe").size())),
       kRun, "badrun", {platform::kRegSz, Sz("c:\\bad.exe")}},
      {"a value", Le(4) + Le(4) + Le(7) + count + "\x14\x77\x14\x77" + Le(0x80000002) +
                      Le(static_cast<uint32_t>(count.size() + 12)),
       "SOFTWARE\\V", "count", {platform::kRegDword, Le(7)}},
  };
  for (const auto& c : cases) {
    // A start-up value is not restored into a key that is gone, as the next test shows, so another
    // value is planted first to make the key exist.
    SetValue(platform_, kLocalMachine, c.key, "other", platform::kRegSz, Sz("x"));
    platform_.PutFile("old.reg", c.bytes);
    EXPECT_EQ(RestoreRegistryItem(Context(), "old.reg"), 0) << c.what;
    // With three fields the record holds no data, so the start-up value comes back as an empty
    // string, which is one zero byte and not the absence of a value.
    EXPECT_EQ(GetValue(platform_, kLocalMachine, c.key, c.name), c.value) << c.what;
    EXPECT_FALSE(platform_.Exists("old.reg")) << c.what;
  }
}

// The root is the trailer's: a value text that names another root, a
// trailer that names none, or a start-up value whose key is gone is
// refused with 2, the file kept and nothing written anywhere.
TEST_F(RegistryActionsTest, ARecordWhosePartsDisagreeOrWhoseKeyIsGoneRestoresNothing) {
  // Builds a record whose length is right for its text, so that a refusal can only come from the
  // root or the missing key and not from a broken length.
  const auto startup = [](const std::string& text, uint32_t root) {
    return text + "\x18\x77\x18\x77" + Le(root) + Le(static_cast<uint32_t>(text.size()));
  };
  // The 12 added to the text length are the type, the size and the 4 data bytes:
  // "v|80000001|SOFTWARE\V" has 21 bytes, so the field holds 33.
  const auto value = [](const std::string& text, uint32_t root) {
    return Le(4) + Le(4) + Le(7) + text + "\x14\x77\x14\x77" + Le(root) +
           Le(static_cast<uint32_t>(text.size() + 12));
  };
  // The same key is planted under both roots. A mismatch of roots is then the only reason to
  // refuse, and a value written under either root would be seen.
  SetValue(platform_, platform::kCurrentUser, "SOFTWARE\\V", "keep", platform::kRegSz, Sz("u"));
  SetValue(platform_, kLocalMachine, "SOFTWARE\\V", "keep", platform::kRegSz, Sz("m"));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a start-up value whose text names the current user, the trailer the machine",
       startup("v|80000001|SOFTWARE\\V", 0x80000002)},
      {"a value whose text names the current user, the trailer the machine",
       value("v|80000001|SOFTWARE\\V", 0x80000002)},
      {"a value whose trailer names no root", value("v|80000002|SOFTWARE\\V", 0)},
      {"a start-up value whose trailer names a handle", startup("v|80000002|SOFTWARE\\V", 0x1234)},
      {"a start-up value whose key is gone", startup("v|80000002|SOFTWARE\\Gone", 0x80000002)},
      {"the same with its digest", [&] {
         // A correct digest proves only that the file is unchanged. The record must still pass the
         // same checks, so this one is refused like the one without a digest.
         const std::string record = startup("v|80000002|SOFTWARE\\Gone", 0x80000002);
         return DigestBlock(record) + record;
       }()},
  };
  for (const auto& c : cases) {
    platform_.PutFile("q.reg", c.bytes);
    EXPECT_EQ(RestoreRegistryItem(Context(), "q.reg"), 2) << c.what;
    EXPECT_EQ(platform_.GetFile("q.reg"), c.bytes) << c.what;
    // Both roots are searched because a wrong restore could follow either the text or the trailer.
    for (const RegKey root : {platform::kCurrentUser, kLocalMachine}) {
      EXPECT_EQ(GetValue(platform_, root, "SOFTWARE\\V", "v").first, 0xFFFFFFFFu) << c.what;
      EXPECT_FALSE(KeyExists(platform_, root, "SOFTWARE\\Gone")) << c.what;
    }
  }
  EXPECT_EQ(GetValue(platform_, platform::kCurrentUser, "SOFTWARE\\V", "keep").second, Sz("u"));
  EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\V", "keep").second, Sz("m"));
}

// A quarantine file changed in any byte its digest covers restores nothing:
// 13 (2 where the change leaves no record to read), the file kept as it is
// and the trace still away.
TEST_F(RegistryActionsTest, AQuarantineFileChangedAfterItsQuarantineRestoresNothing) {
  PlantTree();
  SetValue(platform_, kLocalMachine, kRun, "badrun", platform::kRegSz, Sz("c:\\bad.exe"));
  SetValue(platform_, kLocalMachine, "SOFTWARE\\V", "count", platform::kRegDword, Le(7));
  const struct {
    const char* what;
    ItemRecord detection;
    // Tells whether the trace is out of the registry. A plain function pointer is enough because
    // the lambdas capture nothing.
    bool (*away)(platform::Platform&);
  } cases[] = {
      {"a start-up value",
       Detection(3, std::string(kRun) + "|badrun", std::string("badrun|80000002|") + kRun),
       [](platform::Platform& p) {
         return GetValue(p, kLocalMachine, kRun, "badrun").first == 0xFFFFFFFFu;
       }},
      {"a value", Detection(8, "SOFTWARE\\V|count", "count|80000002|SOFTWARE\\V"),
       [](platform::Platform& p) {
         return GetValue(p, kLocalMachine, "SOFTWARE\\V", "count").first == 0xFFFFFFFFu;
       }},
      {"a whole key", Detection(4, "SOFTWARE\\Bad", "80000002|SOFTWARE\\Bad"),
       [](platform::Platform& p) { return !KeyExists(p, kLocalMachine, "SOFTWARE\\Bad"); }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(QuarantineRegistryItem(Context(), c.detection, "q.reg"), 0) << c.what;
    const std::string file = platform_.GetFile("q.reg").value_or("");
    ASSERT_TRUE(c.away(platform_)) << c.what;
    // The digest block's own marker (4 bytes before the record part) is
    // left alone: without it the file reads as one written before digests.
    const uint32_t length = static_cast<uint32_t>(
        static_cast<uint8_t>(file[file.size() - 4]) |
        static_cast<uint8_t>(file[file.size() - 3]) << 8);
    // Counts back from the end: 12 bytes of marker, root and length, then the record part, then
    // the 4 bytes sought. For the REG_DWORD value the file has 20 + 37 + 12 = 69 bytes, so the
    // marker is at 69 - 12 - 37 - 4 = 16, right after the digest. Only the two low bytes of the
    // length are read, which is enough for lengths below 65536.
    const size_t marker_at = file.size() - 12 - length - 4;
    int refused_as_damaged = 0;
    for (size_t at = 0; at < file.size(); ++at) {
      if (at >= marker_at && at < marker_at + 4) continue;
      std::string changed = file;
      // Flipping one bit always changes the byte. In a letter it only changes the case, so the
      // record often still reads well and nothing but the digest can tell the difference.
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      platform_.PutFile("q.reg", changed);
      const int32_t result = RestoreRegistryItem(Context(), "q.reg");
      EXPECT_TRUE(result == 13 || result == 2) << c.what << " byte " << at << ": " << result;
      refused_as_damaged += result == 13;
      // The file is compared with its changed form: a refused restore neither repairs nor deletes
      // it.
      EXPECT_EQ(platform_.GetFile("q.reg"), changed) << c.what << " byte " << at;
      EXPECT_TRUE(c.away(platform_)) << c.what << " byte " << at;
    }
    // Answer 2 also comes from a record that cannot be read. Asking for more than half of the
    // bytes to give 13 makes sure that the digest does the refusing and not the parsing alone.
    EXPECT_GT(refused_as_damaged, static_cast<int>(file.size() / 2)) << c.what;
    // With the true bytes back the restore must work, which shows that the refusals came from the
    // changes. It also returns the trace to the registry for the final check of the tree.
    platform_.PutFile("q.reg", file);
    EXPECT_EQ(RestoreRegistryItem(Context(), "q.reg"), 0) << c.what;
    EXPECT_FALSE(c.away(platform_)) << c.what;
  }
  ExpectTree();
}

// Files on the real disk, the registry over the memory double.
class DiskFilesPlatform final : public platform::testing::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  // File calls go to the disk because the test needs a real named pipe and a real folder at the
  // quarantine path. Registry calls are not overridden and still reach the memory platform, so no
  // real registry is touched.
  platform::Error OpenForReading(const std::string& path,
                                 std::unique_ptr<platform::ReadableFile>* file) override {
    return disk_.OpenForReading(path, file);
  }
  platform::Error OpenForWriting(const std::string& path, platform::WriteMode mode,
                                 std::unique_ptr<platform::WritableFile>* file) override {
    return disk_.OpenForWriting(path, mode, file);
  }
  platform::Error FileSize(const std::string& path, uint64_t* size) override {
    return disk_.FileSize(path, size);
  }
  platform::Error DeleteFile(const std::string& path) override { return disk_.DeleteFile(path); }
  platform::Error MoveFile(const std::string& from, const std::string& to,
                           platform::MoveMode mode) override {
    return disk_.MoveFile(from, to, mode);
  }
  platform::Error SyncFolder(const std::string& folder) override {
    return disk_.SyncFolder(folder);
  }

 private:
  // A reference to the shared default platform, which this class does not own.
  platform::Platform& disk_ = platform::DefaultPlatform();
};

// A quarantine file path that holds a named pipe or a folder: every
// quarantine answers 5 at once, writes nothing there and leaves the trace.
TEST_F(RegistryActionsTest, AQuarantinePathThatIsNoRegularFileIsRefusedAtOnce) {
  std::string folder = (std::filesystem::temp_directory_path() / "vellum-pipe-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
  // `folder` holds the real name afterwards.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string pipe = folder + "/q.pipe";
  const std::string sub = folder + "/q.folder";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  SetValue(platform_, kLocalMachine, kRun, "badrun", platform::kRegSz, Sz("c:\\bad.exe"));
  SetValue(platform_, kLocalMachine, "SOFTWARE\\V", "count", platform::kRegDword, Le(7));
  DiskFilesPlatform files(platform_);
  const QuarantineContext context{files, &cipher_, 8, true};
  const ItemRecord detections[] = {
      Detection(3, std::string(kRun) + "|badrun", std::string("badrun|80000002|") + kRun),
      Detection(8, "SOFTWARE\\V|count", "count|80000002|SOFTWARE\\V"),
      Detection(4, "SOFTWARE\\V", "80000002|SOFTWARE\\V"),
  };
  for (const std::string& path : {pipe, sub}) {
    for (const ItemRecord& detection : detections) {
      const std::string what = path + " kind " + std::to_string(detection.ObjectKind());
      // Runs on its own thread because opening a pipe for writing waits until a reader appears.
      // Called directly, a quarantine that did so would hang the whole test.
      auto quarantine = std::async(std::launch::async, [&] {
        return QuarantineRegistryItem(context, detection, path.c_str());
      });
      // Generous: the answer comes at once; a quarantine that waits for a
      // reader of the pipe is given one, so that the test ends.
      if (quarantine.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << ": the quarantine waits";
        // A non-blocking open for reading succeeds at once even without a writer, and its presence
        // lets a waiting writer go on. The reader is closed only after the quarantine has ended.
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        quarantine.wait();
        if (reader >= 0) ::close(reader);
        continue;
      }
      EXPECT_EQ(quarantine.get(), 5) << what;
      struct stat status {};
      ASSERT_EQ(::lstat(path.c_str(), &status), 0) << what;
      // The path must still be the pipe or folder it was. A quarantine that moved a finished file
      // over it would leave a regular file here.
      EXPECT_EQ(path == pipe ? S_ISFIFO(status.st_mode) : S_ISDIR(status.st_mode), true) << what;
    }
  }
  EXPECT_EQ(GetValue(platform_, kLocalMachine, kRun, "badrun").second, Sz("c:\\bad.exe"));
  // This value is the target of both the second and the third detection, so it shows that neither
  // the value nor its whole key was taken.
  EXPECT_EQ(GetValue(platform_, kLocalMachine, "SOFTWARE\\V", "count").second, Le(7));
  EXPECT_TRUE(std::filesystem::is_empty(sub));
  std::filesystem::remove_all(folder);
}

TEST(RegistryValueText, FieldsSplitAsTheTextsAreWritten) {
  const struct {
    const char* text;
    const char* name;
    const char* root;
    const char* key;
    // An absent field and an empty one differ: nullopt means the text ended before the field, ""
    // means its separators are there with nothing between them. The start-up form relies on this
    // to hold data without a launched file.
    std::optional<std::string> file, data;
  } cases[] = {
      {"V|80000002|K", "V", "80000002", "K", std::nullopt, std::nullopt},
      {"V|80000002|K|c:\\a.exe", "V", "80000002", "K", "c:\\a.exe", std::nullopt},
      {"V|80000002|K|c:\\a.exe|data|more", "V", "80000002", "K", "c:\\a.exe", "data|more"},
      {"V|80000002|K||data", "V", "80000002", "K", "", "data"},
      {"|80000002|K", "", "", "", std::nullopt, std::nullopt},
  };
  // Splitting stops after the fourth separator, so "data|more" stays whole in field 5 and data may
  // itself contain "|". A text with an empty name yields no fields at all, even though its root
  // and key could be read.
  for (const auto& c : cases) {
    const RegistryValueFields f = SplitRegistryValueText(c.text);
    EXPECT_EQ(f.value_name, c.name) << c.text;
    EXPECT_EQ(f.root_text, c.root) << c.text;
    EXPECT_EQ(f.key_path, c.key) << c.text;
    EXPECT_EQ(f.launched_file, c.file) << c.text;
    EXPECT_EQ(f.data, c.data) << c.text;
  }
}

// One case of the fault sweep: a trace planted afresh, its detection, and
// whether it is still whole in the registry.
struct Trace {
  const char* what;
  // Also selects the detection that detection_of builds, so a new kind needs a branch there.
  int32_t kind;
  void (*plant)(platform::Platform&);
  // True only when everything planted is still there with its data. A trace that is partly deleted
  // counts as gone and must come back from the file.
  bool (*present)(platform::Platform&);
};

void PlantKey(platform::Platform& p) {
  SetValue(p, kLocalMachine, "SOFTWARE\\Bad", "a", platform::kRegSz, Sz("x"));
  SetValue(p, kLocalMachine, "SOFTWARE\\Bad\\One", "n", platform::kRegDword, Le(1));
}
// Looks at both levels, because a key deletion that stops halfway can leave the upper key standing
// without its subkey.
bool KeyPresent(platform::Platform& p) {
  return GetValue(p, kLocalMachine, "SOFTWARE\\Bad", "a").second == Sz("x") &&
         GetValue(p, kLocalMachine, "SOFTWARE\\Bad\\One", "n").second == Le(1);
}
void PlantValue(platform::Platform& p) {
  SetValue(p, kLocalMachine, "SOFTWARE\\Bad", "v", platform::kRegDword, Le(9));
}
bool ValuePresent(platform::Platform& p) {
  return GetValue(p, kLocalMachine, "SOFTWARE\\Bad", "v") ==
         std::make_pair(platform::kRegDword, Le(9));
}
void PlantRun(platform::Platform& p) {
  SetValue(p, kLocalMachine, kRun, "badrun", platform::kRegSz, Sz("c:\\bad.exe"));
}
bool RunPresent(platform::Platform& p) {
  return GetValue(p, kLocalMachine, kRun, "badrun") ==
         std::make_pair(platform::kRegSz, Sz("c:\\bad.exe"));
}

TEST(RegistryQuarantineFault, AFailureOrCrashAtEveryStepLeavesTheTraceSomewhereWhole) {
  const Trace traces[] = {
      {"key", 4, PlantKey, KeyPresent},
      {"value", 8, PlantValue, ValuePresent},
      {"run value", 3, PlantRun, RunPresent},
  };
  // Any kind other than 4 or 8 falls through to the start-up value.
  const auto detection_of = [](const Trace& t) {
    if (t.kind == 4) return Detection(4, "SOFTWARE\\Bad", "80000002|SOFTWARE\\Bad");
    if (t.kind == 8) return Detection(8, "x", "v|80000002|SOFTWARE\\Bad");
    return Detection(3, "x", std::string("badrun|80000002|") + kRun);
  };
  for (const Trace& trace : traces) {
    // Counts the faults that were really met, over the failure round and the crash round together.
    int steps = 0;
    for (bool crash : {false, true}) {
      // Moves the fault one change further each time. The round ends at the first `nth` beyond the
      // last change the quarantine makes; 30 is only an upper bound.
      for (int nth = 1; nth <= 30; ++nth) {
        // A fresh registry and disk for each step, since the step before may have left a
        // half-finished quarantine.
        MemoryPlatform memory;
        trace.plant(memory);
        FaultPlatform faults(memory);
        BlowfishCipher cipher;
        faults.FailAt(FaultKind::kAnyChange, nth, platform::kWriteFault, crash);
        const int32_t result = QuarantineRegistryItem(
            QuarantineContext{faults, &cipher, 8, true}, detection_of(trace), "q.reg");
        // When fewer than `nth` changes were made, the fault was never met and the quarantine ran
        // undisturbed, so it must have succeeded.
        const bool failed = faults.Count(FaultKind::kAnyChange) >= nth;
        // Comes before the trace is looked for, so that the checks see the state after the crash
        // and not the one the quarantine was working with.
        if (crash) memory.SimulateCrash();
        const std::string what = std::string(trace.what) + " step " + std::to_string(nth) +
                                 (crash ? " crash" : " failure");
        if (!failed) {
          EXPECT_EQ(result, 0) << what;
          break;
        }
        ++steps;
        // Still whole in the registry is a good outcome at any step, whether or not a quarantine
        // file was begun. What the quarantine returned does not matter here.
        if (trace.present(memory)) continue;
        // Gone from the registry: the file restores it whole.
        ASSERT_TRUE(memory.Exists("q.reg")) << what;
        // Restored over `memory` and not over `faults`, so that the planted fault cannot disturb
        // the recovery being tested.
        EXPECT_EQ(RestoreRegistryItem(QuarantineContext{memory, &cipher, 8, true}, "q.reg"), 0)
            << what;
        EXPECT_TRUE(trace.present(memory)) << what;
      }
    }
    // Guards against a sweep that proves nothing. A quarantine with two changes meets its fault at
    // steps 1 and 2 in both rounds, which gives exactly 4; one that made fewer changes would fall
    // below.
    EXPECT_GE(steps, 4) << trace.what;
  }
}

}  // namespace
}  // namespace vellum
