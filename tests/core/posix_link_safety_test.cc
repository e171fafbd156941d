// The link-safe file operations of the POSIX backend over real temporary
// folders, and the file actions on top of them: a folder of a detection's
// path swapped for a symbolic link after the detection (or the file itself
// swapped for one) makes every action refuse, and nothing outside the
// scanned tree changes: no file deleted, moved, sealed or made writable.
// Also a quarantine round trip on the real file system: a sealed copy is
// never executable, and a DLL cannot be unregistered here (11).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cipher/blowfish.h"
#include "cipher/cipher_records.h"
#include "engine/scan_engine.h"
#include "platform/platform.h"
#include "records/item_record.h"
#include "remedy/file_actions.h"
#include "remedy/quarantine_store.h"
#include "remedy/remedy_codes.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using platform::DefaultPlatform;
using platform::MoveMode;

// A folder made with mkdtemp for one test, removed with its content after.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    // The path is empty when mkdtemp fails, so each test asserts it before building names from it.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vellum-links-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // Read-only files inside do not hinder the removal, because deleting a name needs write access
  // to its folder and not to the file.
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& bytes, fs::perms mode) {
  // Missing parent folders are made on the way, so MakeTrees needs no order of its own beyond
  // listing the files.
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // The mode comes last, after the inner block has closed the stream: a normal user could not open
  // a 0444 file for writing. Setting it this way also gives the exact bits, whatever the umask is.
  fs::permissions(path, mode);
}

std::optional<std::string> Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The link itself is asked and not its target, and the mask drops everything but the mode bits.
fs::perms ModeOf(const std::string& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

// Every entry below `folder`, not following links: its kind, mode and bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  // By default the recursive iterator lists a link to a folder but does not enter it, so the
  // snapshot stays within the given tree.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    const fs::file_status status = fs::symlink_status(path);
    std::string description = std::to_string(static_cast<int>(status.type())) + " " +
                              std::to_string(static_cast<unsigned>(status.permissions()));
    // Content is read from regular files alone, since reading a link would bring in its target. A
    // file that cannot be read is marked "?" instead of stopping the snapshot.
    if (status.type() == fs::file_type::regular) description += " " + Get(path).value_or("?");
    // With the path as the key, two snapshots compare equal whatever order the iterator used. A
    // file added, removed, renamed, rewritten or given another mode makes them differ.
    entries[path] = description;
  }
  return entries;
}

bool NoExecuteBits(fs::perms mode) {
  return (mode & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) ==
         fs::perms::none;
}

// The tree a scan saw (tree/sub/victim.exe), beside it a tree outside the
// scan that a link may lead to (outside/sub/victim.exe, read-only), and a
// quarantine folder q.
void MakeTrees(const std::string& root) {
  Put(root + "/tree/sub/victim.exe", "inside", fs::perms(0644));
  // The relative path below "outside" is the same as below "tree", so the detection's path still
  // leads to a file after a swap. The different content tells which of the two was touched, and
  // the read-only mode would reveal an action that makes a file writable before it acts.
  Put(root + "/outside/sub/victim.exe", "outside", fs::perms(0444));
  Put(root + "/outside/sub/other.txt", "other", fs::perms(0600));
  fs::create_directories(root + "/q");
}

// A ready engine over the POSIX backend with a keyed quarantine cipher.
std::unique_ptr<ScanEngine> ReadyEngine(const std::string& root) {
  auto engine = std::make_unique<ScanEngine>(DefaultPlatform(), 0, 0);
  engine->OpenDataFolder(root.c_str(), "key");
  test_support::KeyQuarantineCipher(*engine, "key");
  engine->SetState(kStateReady);
  return engine;
}

ItemRecord VictimDetection(const std::string& root) {
  ItemRecord detection;
  detection.SetType(0);
  // The location ends with a slash, and with the name it makes the path that Inside() returns.
  detection.SetLocation(root + "/tree/sub/");
  detection.SetName("victim.exe");
  return detection;
}

class PosixLinkSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    MakeTrees(root_);
  }
  // The file that VictimDetection describes, as one path.
  std::string Inside() const { return root_ + "/tree/sub/victim.exe"; }

  TempFolder temp_;
  std::string root_;
};

// Where the link appears after the detection of tree/sub/victim.exe.
enum class Swap { kFolder, kHigherFolder, kFile };

const char* NameOf(Swap swap) {
  switch (swap) {
    case Swap::kFolder: return "tree/sub became a link";
    case Swap::kHigherFolder: return "tree became a link";
    case Swap::kFile: return "the file became a link";
  }
  // No value listed above gets here; the line is there because an enum can hold other values, and
  // the function must return something on every path.
  return "";
}

// Each swap renames the real entry and puts a link under its old name, so the original stays in
// the tree for a later check. In all three cases the old path then leads to
// outside/sub/victim.exe.
void MakeSwap(const std::string& root, Swap swap) {
  switch (swap) {
    case Swap::kFolder:
      fs::rename(root + "/tree/sub", root + "/tree/sub.old");
      fs::create_directory_symlink(root + "/outside/sub", root + "/tree/sub");
      break;
    case Swap::kHigherFolder:
      fs::rename(root + "/tree", root + "/tree.old");
      // This link sits above the file's parent: tree/sub is reached through it and is a real
      // folder in itself. Looking at the last folder alone would find nothing wrong, so each part
      // of the path has to be checked.
      fs::create_directory_symlink(root + "/outside", root + "/tree");
      break;
    case Swap::kFile:
      fs::rename(root + "/tree/sub/victim.exe", root + "/tree/sub/victim.old");
      fs::create_symlink(root + "/outside/sub/victim.exe", root + "/tree/sub/victim.exe");
      break;
  }
}

TEST(PosixLinkSafety, AFolderSwappedForALinkAfterTheDetectionChangesNothingOutside) {
  // The code is no proof that a file was removed: three of the four actions return kActionOk here
  // although they change nothing. The test therefore rests on the snapshot and the files, and the
  // codes just pin down what a caller sees. Lambdas without captures turn into plain function
  // pointers, so the actions share one signature and the two removals ignore the quarantine path.
  const struct {
    const char* name;
    int32_t code;
    int32_t (*run)(ScanEngine&, const char* quarantine);
  } actions[] = {
      {"RemoveFile", kActionOk, [](ScanEngine& e, const char*) { return RemoveCurrentFile(e); }},
      {"RemoveCookie", kActionOk,
       [](ScanEngine& e, const char*) { return RemoveCurrentCookie(e); }},
      {"QuarantineFile", static_cast<int32_t>(platform::kAccessDenied),
       [](ScanEngine& e, const char* q) { return QuarantineCurrentFile(e, q); }},
      {"QuarantineCookie", kActionOk,
       [](ScanEngine& e, const char* q) { return QuarantineCurrentCookie(e, q); }},
  };
  for (Swap swap : {Swap::kFolder, Swap::kHigherFolder, Swap::kFile}) {
    for (const auto& action : actions) {
      const std::string what = std::string(action.name) + ", " + NameOf(swap);
      // Three swaps by four actions make 12 rounds. Each needs new trees and a new engine, because
      // the swap and the action change both.
      TempFolder temp;
      ASSERT_FALSE(temp.path().empty());
      const std::string root = temp.path();
      MakeTrees(root);
      std::unique_ptr<ScanEngine> engine = ReadyEngine(root);
      {
        // The list of detections is changed under the engine's lock, and the block ends so that
        // the lock is released before the action runs.
        std::lock_guard<std::recursive_mutex> guard(engine->Lock());
        engine->Detections().Add(VictimDetection(root));
      }
      // The swap has to fall between the detection and the action, since the path was a real one
      // when the detection was recorded. The snapshot is taken after it, so any difference comes
      // from the action.
      MakeSwap(root, swap);
      const auto outside = Snapshot(root + "/outside");
      const std::string quarantine = root + "/q/victim.qrt";
      const int32_t code = action.run(*engine, quarantine.c_str());

      EXPECT_EQ(code, action.code) << what;
      EXPECT_EQ(Snapshot(root + "/outside"), outside) << what << ": outside unchanged";
      // The whole folder must be empty, which rules out a partly written or temporary file as well
      // as the quarantine file itself.
      EXPECT_TRUE(fs::is_empty(root + "/q")) << what << ": nothing quarantined";
      // The original file is under a different name after each swap. It must be intact too,
      // because the action should not have reached the real file either.
      const std::string moved_aside = swap == Swap::kFolder ? root + "/tree/sub.old/victim.exe"
                                      : swap == Swap::kHigherFolder
                                          ? root + "/tree.old/sub/victim.exe"
                                          : root + "/tree/sub/victim.old";
      EXPECT_EQ(Get(moved_aside), "inside") << what;
    }
  }
}

TEST_F(PosixLinkSafetyTest, TheSameActionsWithoutALinkTakeEffect) {
  std::unique_ptr<ScanEngine> owner = ReadyEngine(root_);
  ScanEngine& engine = *owner;
  const ItemRecord detection = VictimDetection(root_);
  const std::string quarantine = root_ + "/q/victim.qrt";
  const auto outside = Snapshot(root_ + "/outside");

  // The same detection and trees are used here without a link, which shows that the refusals above
  // come from the link and not from the setup.
  ASSERT_EQ(QuarantineDetectedFile(engine, detection, quarantine, false), kActionOk);
  EXPECT_FALSE(fs::exists(Inside()));
  // The restore puts the file back at its old path, which the removals below need.
  ASSERT_EQ(RestoreQuarantinedFile(engine, quarantine.c_str(), Inside().c_str()), kActionOk);
  EXPECT_EQ(Get(Inside()), "inside");
  fs::permissions(Inside(), fs::perms(0444));
  // Deleting a name needs rights on its folder and not on the file, and root passes the mode bits
  // anyway. The file can stay only because the cookie removal looks at its mode, and even then the
  // code is kActionOk.
  EXPECT_EQ(RemoveDetectedCookie(engine, detection, false), kActionOk);
  EXPECT_EQ(Get(Inside()), "inside") << "a read-only cookie stays, even for root";
  EXPECT_EQ(RemoveDetectedFile(engine, detection, false), kActionOk);
  // symlink_status is asked so that a leftover link with a missing target would also count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Inside()))) << "RemoveFile takes it";
  EXPECT_EQ(Snapshot(root_ + "/outside"), outside);
}

TEST_F(PosixLinkSafetyTest, ThePlatformsLinkSafeOperations) {
  platform::Platform& p = DefaultPlatform();
  fs::create_directory_symlink(root_ + "/outside/sub", root_ + "/tree/link");
  fs::create_symlink(root_ + "/outside/sub/other.txt", root_ + "/tree/sub/file-link");
  // The last part of this path is a real file and its parent is the link, whereas file_link is
  // itself a link in a real folder. The two need different checks.
  const std::string through = root_ + "/tree/link/victim.exe";
  const std::string file_link = root_ + "/tree/sub/file-link";
  const std::string inside = Inside();
  const std::string target = root_ + "/q/moved.exe";
  // The calls run while the array is filled, in the order of the rows and before the loop compares
  // anything. Each row expects a refusal, so no row changes the files that the next ones use; a
  // call that wrongly succeeded could make later rows fail as well.
  const struct {
    const char* what;
    platform::Error got;
    platform::Error expected;
  } cases[] = {
      {"delete through a link", p.DeleteFileNoLinks(through), platform::kAccessDenied},
      {"delete a link", p.DeleteFileNoLinks(file_link), platform::kAccessDenied},
      {"normal through a link", p.SetNormalAttributesNoLinks(through), platform::kAccessDenied},
      {"normal of a link", p.SetNormalAttributesNoLinks(file_link), platform::kAccessDenied},
      {"move from a link's folder", p.MoveFileNoLinks(through, target, MoveMode::kReplace),
       platform::kAccessDenied},
      {"move to a link's folder",
       p.MoveFileNoLinks(inside, root_ + "/tree/link/new.exe", MoveMode::kReplace),
       platform::kAccessDenied},
      {"move a link", p.MoveFileNoLinks(file_link, target, MoveMode::kLegacy),
       platform::kAccessDenied},
      {"delete a missing file", p.DeleteFileNoLinks(root_ + "/tree/sub/absent"),
       platform::kFileNotFound},
      {"delete in a missing folder", p.DeleteFileNoLinks(root_ + "/absent/x"),
       platform::kPathNotFound},
      {"delete a folder", p.DeleteFileNoLinks(root_ + "/tree/sub"), platform::kAccessDenied},
      {"delete a read-only file", p.DeleteFileNoLinks(root_ + "/outside/sub/victim.exe"),
       platform::kAccessDenied},
      {"move to a missing folder",
       p.MoveFileNoLinks(inside, root_ + "/absent/x", MoveMode::kReplace),
       platform::kPathNotFound},
      {"legacy move over a file",
       p.MoveFileNoLinks(inside, root_ + "/outside/sub/other.txt", MoveMode::kLegacy),
       platform::kAlreadyExists},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // Three rows tried to move this file, so it must still be in place after all of them.
  EXPECT_EQ(Get(inside), "inside");
  EXPECT_EQ(Get(root_ + "/outside/sub/victim.exe"), "outside");
  // The mode shows that neither the call through the link nor the refused delete of the read-only
  // file made it writable.
  EXPECT_EQ(ModeOf(root_ + "/outside/sub/victim.exe"), fs::perms(0444));
  EXPECT_EQ(ModeOf(root_ + "/outside/sub/other.txt"), fs::perms(0600));
  EXPECT_FALSE(fs::exists(target));

  // Without a link each one acts.
  fs::permissions(inside, fs::perms(0755));
  // The steps from here on build on each other. 0755 becomes 0644, and a rename keeps that mode,
  // so the file is still writable when DeleteFileNoLinks, which refuses read-only files, gets it
  // at the end.
  EXPECT_EQ(p.SetNormalAttributesNoLinks(inside), platform::kOk);
  EXPECT_EQ(ModeOf(inside), fs::perms(0644)) << "writable, no execute bits";
  Put(target, "older", fs::perms(0644));
  EXPECT_EQ(p.MoveFileNoLinks(inside, target, MoveMode::kReplace), platform::kOk);
  EXPECT_EQ(Get(target), "inside");
  EXPECT_FALSE(fs::exists(inside));
  // The legacy move needs a free target, which it has because the replacing move just took the
  // file away from there.
  EXPECT_EQ(p.MoveFileNoLinks(target, inside, MoveMode::kLegacy), platform::kOk);
  EXPECT_EQ(p.DeleteFileNoLinks(inside), platform::kOk);
  EXPECT_FALSE(fs::exists(inside));
}

TEST_F(PosixLinkSafetyTest, AReplacingMoveAcrossFileSystemsCopies) {
  struct stat here {}, there {};
  // On a single file system a rename would do the whole job and the copying would go untested, so
  // equal device numbers skip the test.
  if (::stat(root_.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string pattern = "/dev/shm/vellum-links-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string target = pattern + "/moved.exe";
  Put(target, "older", fs::perms(0644));
  // The older target has 0644, so 0640 afterwards shows that the mode came from the source and not
  // from the file it replaced.
  fs::permissions(Inside(), fs::perms(0640));
  EXPECT_EQ(DefaultPlatform().MoveFileNoLinks(Inside(), target, MoveMode::kReplace),
            platform::kOk);
  EXPECT_EQ(Get(target), "inside");
  EXPECT_EQ(ModeOf(target), fs::perms(0640));
  EXPECT_FALSE(fs::exists(Inside()));
  // The file now lies on the second file system and its old name is free, so the refusal is due to
  // the crossing and not to an existing target.
  EXPECT_EQ(DefaultPlatform().MoveFileNoLinks(target, Inside(), MoveMode::kLegacy), 17u)
      << "a legacy move does not cross file systems (ERROR_NOT_SAME_DEVICE)";
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

TEST(QuarantinePosix, ARealRoundTripNeverLeavesAnExecutableSealedCopy) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string module = temp.path() + "/plugin.dll";
  const std::string quarantine = temp.path() + "/q/plugin.qrt";
  std::string content;
  // The cast wraps the values modulo 256, so all 256 byte values occur, zero included. 5000 bytes
  // are more than one 4096-byte piece, which makes sealing and opening handle a second, shorter
  // one.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7);
  Put(module, content, fs::perms(0755));
  fs::create_directories(temp.path() + "/q");
  BlowfishCipher cipher;
  cipher.SetKey("posix key");
  // The context holds a pointer to the cipher, so the cipher must outlive it. Sealing and
  // restoring share this context and with it the key.
  const QuarantineContext context{DefaultPlatform(), &cipher, kOsPosix, true};

  EXPECT_EQ(DefaultPlatform().UnregisterModule(module), -2) << "no COM: never loaded";
  // The code is not kActionOk although the file has been moved and sealed: it tells that the DLL
  // could not be unregistered. A caller must not take it for a failed move.
  EXPECT_EQ(MoveIntoQuarantine(context, module.c_str(), quarantine.c_str()),
            kActionNotUnregistered);
  EXPECT_FALSE(fs::exists(module));
  // No file with this suffix may remain beside the sealed copy, nor beside the module after the
  // restore below.
  EXPECT_FALSE(fs::exists(quarantine + ".ase"));
  // The source was 0755, so the execute bits must have been dropped and not copied along.
  EXPECT_TRUE(NoExecuteBits(ModeOf(quarantine))) << "the sealed copy";
  // 5000 bytes are split into 4096 and 904, and each record is 8 bytes longer than its content,
  // 5016 in total. Both lengths are multiples of Blowfish's 8-byte block, so no padding shows in
  // the size.
  EXPECT_EQ(fs::file_size(quarantine), (8u + 4096) + (8 + 904)) << "two records";

  ASSERT_EQ(RestoreFromQuarantine(context, quarantine.c_str(), module.c_str()), kActionOk);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of binary bytes.
  EXPECT_TRUE(Get(module) == content) << "byte for byte";
  // The restore brings back the content but not the former 0755: the file comes back without
  // execute bits.
  EXPECT_TRUE(NoExecuteBits(ModeOf(module))) << "the restored file";
  EXPECT_FALSE(fs::exists(quarantine));
  EXPECT_FALSE(fs::exists(module + ".ase"));
}

}  // namespace
}  // namespace vellum
