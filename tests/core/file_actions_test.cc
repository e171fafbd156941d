// The file and cookie actions on an engine over the memory platform: the
// refusals and their order, what each action leaves on the file system,
// the codes QuarantineFile passes on and QuarantineCookie does not, the
// scanners' forms during a scan, and a detection list that stays as it was.
#include "remedy/file_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "records/item_record.h"
#include "remedy/file_action_hooks.h"
#include "remedy/remedy_codes.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

// Must stay equal to the location "/victim/" joined to the name "bad.exe", the two halves the
// detection is built from; otherwise the actions would look for a file that the fixture did not
// put there.
constexpr char kVictim[] = "/victim/bad.exe";

// The location carries its closing separator, because a path is the location and the name joined
// with nothing between them. A null for either one makes a detection that lacks that field, which
// the test of incomplete detections relies on.
ItemRecord Detection(const char* location, const char* name) {
  ItemRecord record;
  record.SetType(0);
  record.SetLocation(location);
  record.SetName(name);
  return record;
}

// SetUp builds the world on NT 5.1; a test that needs another system calls Start again, which
// replaces both the platform and the engine.
class FileActionsTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({platform::OsVersion::kWindowsNt, 5, 1}); }

  // A ready engine (state 3, a keyed quarantine cipher) on a system of
  // `version`, with one detection, current: kVictim.
  void Start(platform::OsVersion version) {
    // The engine holds on to the platform it was built over, so the old engine has to go before
    // the platform under it is replaced.
    engine_.reset();
    memory_ = std::make_unique<MemoryPlatform>();
    memory_->SetOsVersion(version);
    memory_->PutFile(kVictim, "spyware bytes");
    // Quarantine does not create a missing folder: a move to one fails with kPathNotFound, so the
    // good destination needs this folder first.
    memory_->MakeFolder("/q");
    engine_ = std::make_unique<ScanEngine>(*memory_, 0, 0);
    engine_->OpenDataFolder("/data", "load key");
    // Without a cipher in the engine's slot, quarantine and restore answer kActionNoCipher, as the
    // restore test shows by emptying the slot.
    test_support::KeyQuarantineCipher(*engine_, "load key");
    // Sets the state directly, so no definitions have to be loaded for the actions to be accepted.
    engine_->SetState(kStateReady);
    std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
    engine_->Detections().Add(Detection("/victim/", "bad.exe"));
  }

  // The detection list holds the one detection, current, as it was added.
  void ExpectDetectionUnchanged(const std::string& what) {
    // The lock covers the whole comparison because current points into the engine's own list.
    std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
    EXPECT_EQ(engine_->Detections().Count(), 1) << what;
    const ItemRecord* current = engine_->Detections().Current();
    // The fatal form leaves this helper before the null pointer is used, but the calling test
    // carries on after it returns.
    ASSERT_NE(current, nullptr) << what;
    EXPECT_EQ(current->Location(), "/victim/") << what;
    EXPECT_EQ(current->Name(), "bad.exe") << what;
    // A manual action leaves no trace on the record: the automatic status stays 0 and no
    // quarantine path is stored, even when the file was moved.
    EXPECT_EQ(current->AutoStatus(), 0) << what;
    EXPECT_FALSE(current->QuarantinePath()) << what;
  }

  // Declared before the engine so that it is destroyed after it; members go in reverse order, and
  // the engine needs its platform until its end.
  std::unique_ptr<MemoryPlatform> memory_;
  std::unique_ptr<ScanEngine> engine_;
};

// The exported actions, by name (RestoreFile and RestoreCookie are one).
struct Action {
  const char* name;
  // Wraps plain functions and path-binding lambdas alike, so one loop can put every action through
  // the same refusal.
  std::function<int32_t(ScanEngine&)> run;
};

// The names are more than labels: the test without a current detection skips an entry whose name
// begins with "Restore", so a new restore action should keep that beginning.
std::vector<Action> Actions() {
  return {
      {"RemoveFile", RemoveCurrentFile},
      {"RemoveCookie", RemoveCurrentCookie},
      {"QuarantineFile", [](ScanEngine& e) { return QuarantineCurrentFile(e, "/q/a.qrt"); }},
      {"QuarantineCookie",
       [](ScanEngine& e) { return QuarantineCurrentCookie(e, "/q/a.qrt"); }},
      {"RestoreFile/RestoreCookie",
       [](ScanEngine& e) { return RestoreQuarantinedFile(e, "/q/a.qrt", "/victim/r.exe"); }},
  };
}

TEST_F(FileActionsTest, EveryActionRefusesWith4WhenTheEngineIsNotReady) {
  // Busy is among the refused states because these are the host's forms; the scanners' forms,
  // which may act in that state, are tested further down.
  for (int32_t state : {kStateCreated, kStateFolderSet, kStateBusy, kStateDeltaFailed}) {
    engine_->SetState(state);
    for (const Action& action : Actions()) {
      EXPECT_EQ(action.run(*engine_), kActionNotReady)
          << action.name << " in state " << state;
    }
    // A null destination alone would give kActionNoPath, so getting kActionNotReady proves that
    // the state is checked first.
    EXPECT_EQ(QuarantineCurrentFile(*engine_, nullptr), kActionNotReady)
        << "4 comes before 3, state " << state;
  }
  // Four states times five actions, plus the four null destinations, and the victim is still the
  // one file present.
  EXPECT_EQ(memory_->Files(), std::vector<std::string>{kVictim});
  ExpectDetectionUnchanged("after the refusals");
}

TEST_F(FileActionsTest, WithoutACurrentDetectionTheActionsGive2) {
  {
    // The inner block ends the lock before the actions run, so they take it for themselves as they
    // would for a host.
    std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
    engine_->Detections().Clear();
  }
  for (const Action& action : Actions()) {
    // rfind with position 0 matches at the start of the text alone, which makes it a prefix test.
    // A restore works from its two paths and does not look at the detection list.
    if (std::string(action.name).rfind("Restore", 0) == 0) continue;  // paths alone
    EXPECT_EQ(action.run(*engine_), kActionNoItem) << action.name;
  }
  // The two quarantines differ in order: the file form checks the destination before it looks for
  // a detection, while the cookie form reports the missing detection even when the destination is
  // null.
  EXPECT_EQ(QuarantineCurrentFile(*engine_, nullptr), kActionNoPath) << "3 comes before 2";
  EXPECT_EQ(QuarantineCurrentCookie(*engine_, nullptr), kActionNoItem);
  EXPECT_EQ(memory_->Files(), std::vector<std::string>{kVictim});
}

TEST_F(FileActionsTest, ADetectionWithoutItsNameOrLocationGives2) {
  ItemRecord no_name = Detection("/victim/", nullptr);
  ItemRecord no_location = Detection(nullptr, "bad.exe");
  for (const ItemRecord* record : {&no_name, &no_location}) {
    const char* what = record == &no_name ? "no name" : "no location";
    // The last argument says whether a scan is calling. The calls mix both values, and since the
    // engine is ready neither is refused for its state; the missing field decides the answer.
    EXPECT_EQ(RemoveDetectedFile(*engine_, *record, false), kActionNoItem) << what;
    EXPECT_EQ(RemoveDetectedCookie(*engine_, *record, true), kActionNoItem) << what;
    EXPECT_EQ(QuarantineDetectedFile(*engine_, *record, "/q/a.qrt", false), kActionNoItem)
        << what;
    EXPECT_EQ(QuarantineDetectedCookie(*engine_, *record, "/q/a.qrt", true), kActionNoItem)
        << what;
  }
  EXPECT_EQ(memory_->Files(), std::vector<std::string>{kVictim});
}

TEST_F(FileActionsTest, RemoveFileTakesAReadOnlyFileAndRemoveCookieLeavesIt) {
  const struct {
    const char* what;
    uint32_t attributes;
    bool cookie;
    // Whether the file is still there afterwards. The returned code cannot show it: the read-only
    // cookie stays, and its removal gives kActionOk like the others.
    bool stays;
  } cases[] = {
      {"RemoveFile, plain", MemoryPlatform::kArchive, false, false},
      {"RemoveFile, read-only hidden system",
       MemoryPlatform::kReadOnly | MemoryPlatform::kHidden | MemoryPlatform::kSystem, false,
       false},
      {"RemoveCookie, plain", MemoryPlatform::kArchive, true, false},
      {"RemoveCookie, read-only", MemoryPlatform::kReadOnly, true, true},
  };
  for (const auto& c : cases) {
    // An earlier row may have removed the file, so it is put back before its attributes are set.
    memory_->PutFile(kVictim, "spyware bytes");
    memory_->SetAttributes(kVictim, c.attributes);
    const int32_t code = c.cookie ? RemoveCurrentCookie(*engine_) : RemoveCurrentFile(*engine_);
    EXPECT_EQ(code, kActionOk) << c.what;
    EXPECT_EQ(memory_->Exists(kVictim), c.stays) << c.what;
    if (c.stays) {
      EXPECT_EQ(memory_->Attributes(kVictim), c.attributes) << c.what << ": not changed";
    }
    ExpectDetectionUnchanged(c.what);
  }
}

TEST_F(FileActionsTest, AFileThatCannotBeDeletedStillGives0) {
  // Deleting through a linked folder is refused by the platform, yet both removals answer
  // kActionOk; a host has to look at the file system to learn that the file is still there.
  memory_->MarkLink("/victim");  // the folder became a link after the detection
  EXPECT_EQ(RemoveCurrentFile(*engine_), kActionOk);
  EXPECT_EQ(RemoveCurrentCookie(*engine_), kActionOk);
  EXPECT_EQ(memory_->GetFile(kVictim), "spyware bytes");
  // RemoveFile gets past a read-only attribute, so this checks that a refused removal does not
  // leave altered attributes behind.
  EXPECT_EQ(memory_->Attributes(kVictim), MemoryPlatform::kArchive) << "not made normal";
}

TEST_F(FileActionsTest, QuarantineFilePassesTheMoveCodesAndQuarantineCookieReports0) {
  const struct {
    const char* what;
    const char* destination;
    // Expected from QuarantineFile alone. QuarantineCookie must give kActionOk on the same row,
    // while the moved column holds for both, so a cookie's failed move shows on the file system
    // and not in the code.
    int32_t file_code;
    bool moved;
  } cases[] = {
      {"a destination folder that does not exist", "/absent/a.qrt",
       static_cast<int32_t>(platform::kPathNotFound), false},
      {"a null destination", nullptr, kActionNoPath, false},
      {"a destination through a link", "/linked/a.qrt",
       static_cast<int32_t>(platform::kAccessDenied), false},
      {"a good destination", "/q/a.qrt", kActionOk, true},
  };
  memory_->MakeFolder("/linked");
  memory_->MarkLink("/linked");
  for (bool cookie : {false, true}) {
    for (const auto& c : cases) {
      const std::string what = std::string(cookie ? "QuarantineCookie, " : "QuarantineFile, ") +
                               c.what;
      memory_->PutFile(kVictim, "spyware bytes");
      const int32_t code = cookie ? QuarantineCurrentCookie(*engine_, c.destination)
                                  : QuarantineCurrentFile(*engine_, c.destination);
      EXPECT_EQ(code, cookie ? kActionOk : c.file_code) << what;
      EXPECT_EQ(memory_->Exists(kVictim), !c.moved) << what;
      EXPECT_EQ(memory_->Exists("/q/a.qrt"), c.moved) << what;
      // Clears the destination for the next round. On rows where nothing was moved there is
      // nothing to delete, and the result is ignored.
      memory_->DeleteFile("/q/a.qrt");
      ExpectDetectionUnchanged(what);
    }
  }
}

TEST_F(FileActionsTest, AVanishedFileGivesTheSystemsCode2) {
  ASSERT_EQ(memory_->DeleteFile(kVictim), platform::kOk);
  // The code comes from the platform's move and is passed on as it is; the cookie form on the next
  // lines turns the same failure into kActionOk.
  EXPECT_EQ(QuarantineCurrentFile(*engine_, "/q/a.qrt"),
            static_cast<int32_t>(platform::kFileNotFound));
  EXPECT_EQ(QuarantineCurrentCookie(*engine_, "/q/a.qrt"), kActionOk);
  EXPECT_TRUE(memory_->Files().empty()) << "nothing created";
  ExpectDetectionUnchanged("after the quarantine of a vanished file");
}

TEST_F(FileActionsTest, OnAnOlderSystemAnExistingDestinationKeepsTheFileInPlace) {
  // Replaces the NT 5.1 world from SetUp, since the behaviour with an occupied destination is
  // being pinned for an older system.
  Start({platform::OsVersion::kWindowsNt, 4, 0});
  memory_->PutFile("/q/a.qrt", "an earlier quarantine");
  EXPECT_EQ(QuarantineCurrentFile(*engine_, "/q/a.qrt"),
            static_cast<int32_t>(platform::kAlreadyExists));
  // Both contents are compared, not just existence: a failed move must neither lose the source nor
  // overwrite the earlier quarantine.
  EXPECT_EQ(memory_->GetFile(kVictim), "spyware bytes");
  EXPECT_EQ(memory_->GetFile("/q/a.qrt"), "an earlier quarantine");
}

TEST_F(FileActionsTest, ARestoreGivesBackWhatEitherQuarantineTook) {
  for (bool cookie : {false, true}) {
    const char* what = cookie ? "QuarantineCookie" : "QuarantineFile";
    memory_->PutFile(kVictim, "spyware bytes");
    ASSERT_EQ(cookie ? QuarantineCurrentCookie(*engine_, "/q/a.qrt")
                     : QuarantineCurrentFile(*engine_, "/q/a.qrt"),
              kActionOk)
        << what;
    ASSERT_FALSE(memory_->Exists(kVictim)) << what;
    // RestoreFile and RestoreCookie are this one operation.
    EXPECT_EQ(RestoreQuarantinedFile(*engine_, "/q/a.qrt", kVictim), kActionOk) << what;
    // Equal content shows that the restore undid whatever the quarantine did to the bytes, and the
    // file list after it shows that the quarantine file is gone too.
    EXPECT_EQ(memory_->GetFile(kVictim), "spyware bytes") << what;
    EXPECT_EQ(memory_->Files(), std::vector<std::string>{kVictim}) << what;
    ExpectDetectionUnchanged(what);
  }
  EXPECT_EQ(RestoreQuarantinedFile(*engine_, nullptr, kVictim), kActionNoPath);
  EXPECT_EQ(RestoreQuarantinedFile(*engine_, "/q/absent.qrt", kVictim),
            kActionNoQuarantineFile);
  engine_->QuarantineCipherSlot().reset();
  // The loop's last restore used up /q/a.qrt, so without the cipher check coming first this would
  // be kActionNoQuarantineFile.
  EXPECT_EQ(RestoreQuarantinedFile(*engine_, "/q/a.qrt", kVictim), kActionNoCipher);
  EXPECT_EQ(QuarantineCurrentFile(*engine_, "/q/a.qrt"), kActionNoCipher);
  EXPECT_EQ(memory_->Files(), std::vector<std::string>{kVictim});
}

TEST_F(FileActionsTest, TheScannersFormsActWhileAScanHoldsState2) {
  engine_->SetState(kStateBusy);
  const ItemRecord detection = Detection("/victim/", "bad.exe");
  // The same call gives kActionNotReady with false and succeeds with true a few lines down; the
  // last argument is the difference that lets a scanner act in the busy state.
  EXPECT_EQ(QuarantineDetectedFile(*engine_, detection, "/q/a.qrt", false), kActionNotReady);
  EXPECT_EQ(RemoveDetectedFile(*engine_, detection, false), kActionNotReady);
  EXPECT_EQ(memory_->Files(), std::vector<std::string>{kVictim}) << "refused outside a scan";

  EXPECT_EQ(QuarantineDetectedFile(*engine_, detection, "/q/a.qrt", true), kActionOk);
  EXPECT_EQ(memory_->Files(), std::vector<std::string>{"/q/a.qrt"});
  memory_->PutFile("/victim/cookie.txt", "cookie");
  memory_->PutFile("/victim/other.exe", "other");
  memory_->PutFile("/victim/third.exe", "third");
  // The destination folder does not exist, so the cookie stays where it is although the call
  // reports kActionOk; that is why cookie.txt is still in the final list.
  EXPECT_EQ(QuarantineDetectedCookie(*engine_, Detection("/victim/", "cookie.txt"),
                                     "/absent/c.qrt", true),
            kActionOk);
  EXPECT_EQ(RemoveDetectedFile(*engine_, Detection("/victim/", "other.exe"), true), kActionOk);
  EXPECT_EQ(RemoveDetectedCookie(*engine_, Detection("/victim/", "third.exe"), true),
            kActionOk);
  EXPECT_EQ(memory_->Files(), (std::vector<std::string>{"/q/a.qrt", "/victim/cookie.txt"}));
}

TEST_F(FileActionsTest, TheInstalledHooksActDuringAScanAndKnowCookies) {
  InstallFileActionHooks(*engine_);
  engine_->SetState(kStateBusy);
  ItemRecord cookie = Detection("/cookies/", "user@site.txt");
  // Kind 7 is what sends the hooks to the cookie forms. It shows in two ways below: a read-only
  // cookie survives removal, and its failed quarantine still reports 0.
  cookie.SetObjectKind(7);
  const struct {
    const char* what;
    ItemRecord detection;
    bool stays;
  } cases[] = {
      {"a read-only file", Detection("/victim/", "bad.exe"), false},
      {"a read-only cookie", cookie, true},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(*c.detection.Location()) + std::string(*c.detection.Name());
    memory_->PutFile(path, "bytes");
    memory_->SetAttributes(path, MemoryPlatform::kReadOnly);
    EXPECT_EQ(engine_->remove_file_hook(*engine_, c.detection), kActionOk) << c.what;
    EXPECT_EQ(memory_->Exists(path), c.stays) << c.what;

    // The removal above took the plain file but left the cookie, so both are written afresh before
    // the quarantine.
    memory_->PutFile(path, "bytes");
    EXPECT_EQ(engine_->quarantine_file_hook(*engine_, c.detection, "/q/a.qrt"), kActionOk)
        << c.what;
    EXPECT_FALSE(memory_->Exists(path)) << c.what << ": quarantined in state 2";
    // The hooks act in the busy state but a restore has no scanner's form, so it is refused and
    // the quarantine file has to be deleted by hand.
    EXPECT_EQ(RestoreQuarantinedFile(*engine_, "/q/a.qrt", path.c_str()), kActionNotReady)
        << c.what << ": a host's restore waits for the scan";
    memory_->DeleteFile("/q/a.qrt");
  }
  // By now the cookie itself is gone as well as the folder being absent, and the answer is still
  // 0; the same hook passes on the failure for a file in the next call.
  EXPECT_EQ(engine_->quarantine_file_hook(*engine_, cookie, "/absent/a.qrt"), kActionOk)
      << "a cookie's quarantine reports 0";
  EXPECT_EQ(engine_->quarantine_file_hook(*engine_, Detection("/victim/", "gone.exe"),
                                          "/q/a.qrt"),
            static_cast<int32_t>(platform::kFileNotFound))
      << "a file's quarantine passes the move's code";
}

}  // namespace
}  // namespace vellum
