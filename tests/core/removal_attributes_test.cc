// A file that a removal or a quarantine cannot delete is left as it was
// found: its attributes are made normal for the deletion and put back when
// the deletion fails. The attribute-word pair of the platform under it
// (GetAttributesNoLinks / SetAttributesNoLinks) and the one-folder creation,
// over the memory double and the POSIX backend. The failed deletion comes
// from a FaultPlatform (over the memory double and over the real file
// system, where root ignores folder permissions), and for real from a
// folder without write permission, in a child process that runs without
// root's privileges.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "cipher/blowfish.h"
#include "engine/scan_engine.h"
#include "platform/platform.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "records/item_record.h"
#include "remedy/file_actions.h"
#include "remedy/quarantine_context.h"
#include "remedy/quarantine_store.h"
#include "remedy/remedy_codes.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

// A ready engine over `platform` whose current detection is `folder`/bad.exe.
std::unique_ptr<ScanEngine> EngineWithDetection(platform::Platform& platform,
                                                const std::string& folder) {
  // The two zeros are the worker's priority and the item delay. No test in this group starts a
  // scan, so neither value comes into play.
  auto engine = std::make_unique<ScanEngine>(platform, 0, 0);
  engine->OpenDataFolder("data", "key");
  test_support::KeyQuarantineCipher(*engine, "key");
  engine->SetState(kStateReady);
  ItemRecord detection;
  detection.SetType(0);
  // The location ends with a separator and the name is set apart from it, so the two joined give
  // the full path: "/victim" becomes "/victim/", followed by "bad.exe".
  detection.SetLocation(folder + platform::PathSeparator());
  detection.SetName("bad.exe");
  // The detection list is changed under the engine's lock. The guard is declared after the engine
  // and so is destroyed first; the caller receives the engine unlocked.
  std::lock_guard<std::recursive_mutex> guard(engine->Lock());
  engine->Detections().Add(detection);
  return engine;
}

// --- the memory double ------------------------------------------------------------

TEST(AttributeWordsInMemory, ReadSetAndRefusedThroughALink) {
  MemoryPlatform memory;
  memory.PutFile("d/f", "bytes");
  uint32_t word = 0;
  ASSERT_EQ(memory.GetAttributesNoLinks("d/f", &word), platform::kOk);
  // A file made by PutFile starts with the archive bit alone. The word set next lacks that bit, so
  // reading back exactly read-only and hidden shows that a set replaces the whole word instead of
  // adding to it.
  EXPECT_EQ(word, MemoryPlatform::kArchive);
  const uint32_t hidden_read_only = MemoryPlatform::kReadOnly | MemoryPlatform::kHidden;
  EXPECT_EQ(memory.SetAttributesNoLinks("d/f", hidden_read_only), platform::kOk);
  EXPECT_EQ(memory.Attributes("d/f"), hidden_read_only);
  EXPECT_EQ(memory.GetAttributesNoLinks("d/missing", &word), platform::kFileNotFound);
  EXPECT_EQ(memory.SetAttributesNoLinks("d/missing", 0), platform::kFileNotFound);
  // The link is the parent folder, not the file, so the refusals below depend on the whole path
  // being looked at and not just its last name.
  memory.MarkLink("d");
  EXPECT_EQ(memory.GetAttributesNoLinks("d/f", &word), platform::kAccessDenied);
  EXPECT_EQ(memory.SetAttributesNoLinks("d/f", MemoryPlatform::kNormal),
            platform::kAccessDenied);
  EXPECT_EQ(memory.Attributes("d/f"), hidden_read_only) << "unchanged through the link";
}

// An existing name gives kAlreadyExists whether a folder or a file holds it. A missing parent is
// an error and is not created on the way, which the last check confirms.
TEST(CreateFolderInMemory, OneFolderWhoseParentExists) {
  MemoryPlatform memory;
  memory.MakeFolder("d");
  memory.PutFile("d/file", "x");
  EXPECT_EQ(memory.CreateFolder("d/q"), platform::kOk);
  EXPECT_EQ(memory.Attributes("d/q"), MemoryPlatform::kDirectory);
  EXPECT_EQ(memory.CreateFolder("d/q"), platform::kAlreadyExists);
  EXPECT_EQ(memory.CreateFolder("d/file"), platform::kAlreadyExists);
  EXPECT_EQ(memory.CreateFolder("missing/q"), platform::kPathNotFound);
  EXPECT_FALSE(memory.Exists("missing"));
}

TEST(RemovalAttributesInMemory, AFailedDeletionPutsTheAttributesBack) {
  // Four bits at once make a partial restore visible: a word put back as normal, or with the
  // read-only bit alone, would not compare equal.
  const uint32_t kOdd = MemoryPlatform::kReadOnly | MemoryPlatform::kHidden |
                        MemoryPlatform::kSystem | MemoryPlatform::kArchive;
  const struct {
    const char* what;
    bool delete_fails;
    bool stays;
  } cases[] = {
      {"the deletion fails", true, true},
      {"the deletion succeeds", false, false},
  };
  for (const auto& c : cases) {
    MemoryPlatform memory;
    memory.PutFile("/victim/bad.exe", "spyware bytes");
    memory.SetAttributes("/victim/bad.exe", kOdd);
    FaultPlatform faults(memory);
    auto engine = EngineWithDetection(faults, "/victim");
    // The fault is armed after the engine is set up and hits the first deletion, which is that of
    // the detected file.
    if (c.delete_fails) faults.FailAt(FaultKind::kDelete, 1, platform::kAccessDenied);
    // The result is kActionOk in both cases, so it cannot tell a failed deletion from a successful
    // one. The checks on the file itself do that.
    EXPECT_EQ(RemoveCurrentFile(*engine), kActionOk) << c.what;
    EXPECT_EQ(memory.Exists("/victim/bad.exe"), c.stays) << c.what;
    if (c.stays) {
      EXPECT_EQ(memory.Attributes("/victim/bad.exe"), kOdd) << c.what << ": as it was";
    }
  }
}

TEST(RemovalAttributesInMemory, AttributesThatCannotBeReadAreNotChanged) {
  MemoryPlatform memory;
  memory.PutFile("/victim/bad.exe", "spyware bytes");
  memory.SetAttributes("/victim/bad.exe", MemoryPlatform::kReadOnly);
  FaultPlatform faults(memory);
  auto engine = EngineWithDetection(faults, "/victim");
  // With the first attribute read refused, the removal has no old word to put back later. The file
  // must therefore keep both its bytes and its read-only word, and the action still answers
  // kActionOk.
  faults.FailAt(FaultKind::kReadAttributes, 1, platform::kAccessDenied);
  EXPECT_EQ(RemoveCurrentFile(*engine), kActionOk);
  EXPECT_EQ(memory.GetFile("/victim/bad.exe"), "spyware bytes");
  EXPECT_EQ(memory.Attributes("/victim/bad.exe"), MemoryPlatform::kReadOnly);
}

// This test calls the quarantine move directly with a context built by hand, so no engine or
// detection is needed. The refused deletion comes after the quarantine copy exists, and the move
// has to be undone.
TEST(RemovalAttributesInMemory, AQuarantineThatCannotDeleteMovesTheFileBackAsItWas) {
  const uint32_t kOdd = MemoryPlatform::kHidden | MemoryPlatform::kSystem;
  MemoryPlatform memory;
  memory.PutFile("/victim/bad.exe", "spyware bytes");
  memory.SetAttributes("/victim/bad.exe", kOdd);
  memory.MakeFolder("/q");
  FaultPlatform faults(memory);
  BlowfishCipher cipher;
  cipher.SetKey("key");
  // The first deletion clears the ".ase" name; the second is the plain file's.
  faults.FailAt(FaultKind::kDelete, 2, platform::kSharingViolation);
  EXPECT_EQ(MoveIntoQuarantine(QuarantineContext{faults, &cipher, 8, true},
                               "/victim/bad.exe", "/q/bad.qrt"),
            kActionMovedBack);
  EXPECT_EQ(memory.GetFile("/victim/bad.exe"), "spyware bytes");
  EXPECT_EQ(memory.Attributes("/victim/bad.exe"), kOdd);
  // The list must hold the victim alone: neither the quarantine file nor the ".ase" name may be
  // left behind. Folders such as "/q" do not appear in it.
  EXPECT_EQ(memory.Files(), std::vector<std::string>{"/victim/bad.exe"});
}

// --- the real POSIX file system -------------------------------------------------

// A folder made with mkdtemp, removed with its content after.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR counts as absent both when it is unset and when it is empty; "/tmp" is used in either
    // case.
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/vellum-attrs-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer. On
    // failure path_ stays empty, and the tests assert on that before they use the folder.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // Without this return an empty path would make the next line address "/victim" at the root of
    // the file system.
    if (path_.empty()) return;
    // The entries of a folder without write permission cannot be removed, so the owner's rights
    // come back first. A test that made no "victim" folder just sets the ignored error.
    fs::permissions(path_ + "/victim", fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& bytes, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    // The inner block closes the stream, so the bytes are written before the mode is set. Setting
    // the mode last also lets a read-only mode be asked for, and chmod applies it exactly, without
    // the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ::chmod(path.c_str(), mode);
}

// The permission and set-id bits, or -1 when the file is missing.
int ModeOf(const std::string& path) {
  struct stat info;
  // lstat reports on a link itself and not on its target. The value -1 cannot be mistaken for a
  // mode, because the masked result lies between 0 and 07777.
  if (::lstat(path.c_str(), &info) != 0) return -1;
  // The mask drops the file type: a regular file with st_mode 0100755 gives 0755.
  return static_cast<int>(info.st_mode & 07777);
}

TEST(PosixAttributeWords, ReadAndSetTheModeButNeverThroughALink) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  platform::Platform& disk = platform::DefaultPlatform();
  const std::string file = temp.path() + "/f";
  Put(file, "bytes", 0640);
  // On this backend the attribute word is the mode itself. 04711 shows that the set-user-id bit
  // survives, and 0444 that a file its owner cannot write can still be changed. 0600 has to stay
  // last, because the link check below expects it.
  for (uint32_t mode : {0755u, 0444u, 04711u, 0600u}) {
    EXPECT_EQ(disk.SetAttributesNoLinks(file, mode), platform::kOk) << mode;
    uint32_t word = 0;
    EXPECT_EQ(disk.GetAttributesNoLinks(file, &word), platform::kOk) << mode;
    EXPECT_EQ(word, mode);
    EXPECT_EQ(ModeOf(file), static_cast<int>(mode));
  }
  const std::string link = temp.path() + "/link";
  fs::create_symlink(file, link);
  uint32_t word = 0;
  EXPECT_EQ(disk.GetAttributesNoLinks(link, &word), platform::kAccessDenied);
  // 0777 differs from the file's current 0600, so a call that followed the link would show in the
  // next check.
  EXPECT_EQ(disk.SetAttributesNoLinks(link, 0777), platform::kAccessDenied);
  EXPECT_EQ(ModeOf(file), 0600) << "the link's target is unchanged";
  EXPECT_EQ(disk.GetAttributesNoLinks(temp.path() + "/missing", &word),
            platform::kFileNotFound);
}

TEST(PosixCreateFolder, MakesOnePrivateFolder) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  platform::Platform& disk = platform::DefaultPlatform();
  const std::string folder = temp.path() + "/q";
  EXPECT_EQ(disk.CreateFolder(folder), platform::kOk);
  EXPECT_TRUE(fs::is_directory(folder));
  // The rights are the owner's alone. A folder asked for with 0777 under the common umask 022
  // would show 0755 here.
  EXPECT_EQ(ModeOf(folder), 0700);
  EXPECT_EQ(disk.CreateFolder(folder), platform::kAlreadyExists);
  Put(temp.path() + "/file", "x", 0644);
  EXPECT_EQ(disk.CreateFolder(temp.path() + "/file"), platform::kAlreadyExists);
  EXPECT_EQ(disk.CreateFolder(temp.path() + "/missing/q"), platform::kPathNotFound);
}

TEST(PosixRemovalAttributes, AFailedDeletionLeavesTheModeAsItWas) {
  const struct {
    const char* what;
    bool quarantine;
  } cases[] = {{"RemoveFile", false}, {"QuarantineFile", true}};
  for (const auto& c : cases) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const std::string folder = temp.path() + "/victim";
    const std::string file = folder + "/bad.exe";
    Put(file, "spyware bytes", 0755);
    fs::create_directories(temp.path() + "/q");
    // The wrapper refuses just the chosen deletion; the file and its mode are real, so the mode
    // checked at the end is read from the disk.
    FaultPlatform faults(platform::DefaultPlatform());
    auto engine = EngineWithDetection(faults, folder);
    const std::string destination = temp.path() + "/q/bad.qrt";
    if (c.quarantine) {
      // A quarantine deletes twice, first the ".ase" name and then the plain file, so the second
      // deletion is refused. A removal deletes the file at once, hence the 1 in the other branch.
      faults.FailAt(FaultKind::kDelete, 2, platform::kAccessDenied);
      EXPECT_EQ(QuarantineCurrentFile(*engine, destination.c_str()), kActionMovedBack)
          << c.what;
    } else {
      faults.FailAt(FaultKind::kDelete, 1, platform::kAccessDenied);
      EXPECT_EQ(RemoveCurrentFile(*engine), kActionOk) << c.what;
    }
    EXPECT_EQ(ModeOf(file), 0755) << c.what << ": the mode as it was";
    // After the failed quarantine this shows that the copy was taken away again; in the removal
    // case no copy was ever made.
    EXPECT_EQ(ModeOf(destination), -1) << c.what;
  }
}

// The real refusal: a folder without write permission, for a process
// without root's privileges (root ignores the permission). A child drops
// to the unprivileged user when run as root, makes its own folder and
// reports by its exit code: 0 the file stayed with its mode, 10 and up a
// step that went wrong.
int RemoveFromAReadOnlyFolderUnprivileged() {
  // The group is changed first, because a process that has given up root's user id may no longer
  // change its group. When not run as root, the first condition is false and the ids stay as they
  // are.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
  char pattern[] = "/tmp/vellum-unprivileged-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 11;
  const std::string folder = std::string(pattern) + "/victim";
  const std::string file = folder + "/bad.exe";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return 12;
  Put(file, "spyware bytes", 0755);
  // 0555 comes after the file is written, since creating it needs write permission. Search
  // permission remains, so the file can be reached and its mode changed, but its entry cannot be
  // removed from the folder.
  if (::chmod(folder.c_str(), 0555) != 0) return 13;
  int result = 0;
  {
    auto engine = EngineWithDetection(platform::DefaultPlatform(), folder);
    if (RemoveCurrentFile(*engine) != kActionOk) result = 14;
  }
  // An earlier failure keeps its code. Otherwise a mode of -1 means the file is gone and gives 15,
  // and a mode other than 0755 gives 16.
  if (result == 0 && ModeOf(file) != 0755) result = ModeOf(file) == -1 ? 15 : 16;
  ::chmod(folder.c_str(), 0755);
  // The removal needs the write permission that was just given back. Its error is not looked at,
  // as the result is already decided.
  fs::remove_all(pattern, error);
  return result;
}

TEST(PosixRemovalAttributes, AFolderThatRefusesTheDeletionLeavesTheModeAsItWas) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Dropping root cannot be undone within the process, so it happens in a child. _exit ends the
  // child without running the exit handlers or flushing the output buffers it inherited from the
  // test program.
  if (child == 0) ::_exit(RemoveFromAReadOnlyFolderUnprivileged());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10 privileges not dropped, 11-13 setup, 14 not 0, 15 deleted, 16 mode changed";
}

}  // namespace
}  // namespace vellum
