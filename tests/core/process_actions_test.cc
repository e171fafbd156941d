// RemoveMemory, QuarantineMemory and RestoreMemory over the platform double:
// the refusals in order, the wait for the end of the process, and a stop
// that reaches only the process the detection found: not one that got its
// number later, not one whose file was replaced.
#include "remedy/process_actions.h"

#include <gtest/gtest.h>

#include "process_fixture.h"
#include "remedy/file_actions.h"
#include "remedy/process_stop.h"
#include "remedy/remedy_codes.h"
#include "scan/memory_scan.h"

namespace vellum {
namespace {

using process_testing::Content;
using process_testing::ProcessFixture;

constexpr char kProgram[] = "/apps/evil.exe";

class ProcessActionsTest : public ProcessFixture {
 protected:
  // The order matters: the digest has to be known and the process running before the check, or
  // there would be no detection for the tests to act on. The base fixture has already made the
  // engine ready.
  ProcessActionsTest() {
    PutKnown(kProgram, 1);
    platform_.AddProcess(10, {kProgram});
    platform_.MakeFolder("/q");
    // The detection, as the host's check makes it: the current detection.
    EXPECT_EQ(CheckProcessesOf(*engine_, 0, kProgram), 0);
  }
};

TEST_F(ProcessActionsTest, RemoveStopsTheProcessAndThenDeletesItsFile) {
  EXPECT_EQ(RemoveCurrentProcess(*engine_), 1);
  EXPECT_EQ(platform_.TerminatedProcesses(), std::vector<uint32_t>{10});
  EXPECT_FALSE(platform_.Exists(kProgram));
  EXPECT_EQ(platform_.SleptMilliseconds(), 0u) << "it ended at once: no poll was needed";
  EXPECT_EQ(Detections().size(), 1u) << "the detection stays";
}

TEST_F(ProcessActionsTest, AProcessThatDoesNotEndKeepsItsFile) {
  // The process outlives the request to end it, which forces the full wait.
  platform_.SetIgnoresTerminate(10, true);
  EXPECT_EQ(RemoveCurrentProcess(*engine_), kStopStillRunning);
  // Every poll is used up before the action gives up. The fixture's sleep is virtual, so this adds
  // to a counter and takes no real time.
  EXPECT_EQ(platform_.SleptMilliseconds(), uint64_t{kStopPolls} * kStopPollMilliseconds);
  EXPECT_TRUE(platform_.Exists(kProgram));
  // The failed removal left the detection current, so a second action can use it. Quarantine
  // likewise creates no file while the process runs.
  EXPECT_EQ(QuarantineCurrentProcess(*engine_, "/q/evil.qrt"), kStopStillRunning);
  EXPECT_FALSE(platform_.Exists("/q/evil.qrt"));
}

TEST_F(ProcessActionsTest, ANumberGivenToAnotherProgramStopsNothing) {
  // The other program is a known threat too, so what protects it is that it is not the process
  // detected, not that it is harmless.
  PutKnown("/apps/other.exe", 2);
  platform_.EndProcess(10);
  platform_.AddProcess(10, {"/apps/other.exe"});
  EXPECT_EQ(RemoveCurrentProcess(*engine_), kStopNotOpened);
  EXPECT_EQ(QuarantineCurrentProcess(*engine_, "/q/evil.qrt"), kStopNotOpened);
  EXPECT_TRUE(platform_.ProcessRunning(10));
  EXPECT_TRUE(platform_.TerminatedProcesses().empty());
  EXPECT_TRUE(platform_.Exists(kProgram));
  EXPECT_FALSE(platform_.Exists("/q/evil.qrt"));
}

TEST_F(ProcessActionsTest, AProgramWhoseFileWasReplacedIsNotStopped) {
  // Same number, same path, but the file at the path is not the one it runs.
  platform_.PutFile(kProgram, Content("a new program"));
  EXPECT_EQ(RemoveCurrentProcess(*engine_), kStopNotOpened);
  EXPECT_TRUE(platform_.ProcessRunning(10));
  EXPECT_TRUE(platform_.Exists(kProgram));
}

TEST_F(ProcessActionsTest, AnEndedProcessGivesFive) {
  platform_.EndProcess(10);
  EXPECT_EQ(RemoveCurrentProcess(*engine_), kStopNotOpened);
  // With no process to open, the removal stops early and does not go on to delete the file.
  EXPECT_TRUE(platform_.Exists(kProgram));
}

TEST_F(ProcessActionsTest, RefusalsComeInOrder) {
  // Each later step adds a condition that is tested before the earlier ones, so the sequence shows
  // their rank.
  EXPECT_EQ(QuarantineCurrentProcess(*engine_, nullptr), kActionNoPath);
  EXPECT_TRUE(platform_.ProcessRunning(10)) << "a null destination touches no process";
  {
    // The lock is held only while the detection is changed and is released before the action runs.
    std::lock_guard<std::recursive_mutex> guard(engine_->Lock());
    // The detection keeps its process number as text; text without a number is answered like a
    // process that cannot be opened.
    engine_->Detections().Current()->SetDataText("not a number");
  }
  EXPECT_EQ(RemoveCurrentProcess(*engine_), kStopNotOpened);
  EXPECT_TRUE(platform_.ProcessRunning(10));
  engine_->SetState(kStateBusy);
  EXPECT_EQ(RemoveCurrentProcess(*engine_), kActionNotReady);
  // The same null destination gave kActionNoPath above, so the engine's state is checked before
  // the path.
  EXPECT_EQ(QuarantineCurrentProcess(*engine_, nullptr), kActionNotReady);
  // Without this, the busy state would hide the answer for a missing detection.
  engine_->SetState(kStateReady);
  engine_->Detections().Clear();
  EXPECT_EQ(RemoveCurrentProcess(*engine_), kActionNoItem);
  EXPECT_EQ(QuarantineCurrentProcess(*engine_, "/q/evil.qrt"), kActionNoItem);
  EXPECT_TRUE(platform_.ProcessRunning(10));
}

TEST_F(ProcessActionsTest, QuarantineStopsThenSealsAndRestoreBringsTheFileBack) {
  // Copied now, because the quarantine removes the file that the restored one is compared with.
  const std::string content = *platform_.GetFile(kProgram);
  EXPECT_EQ(QuarantineCurrentProcess(*engine_, "/q/evil.qrt"), kActionOk);
  EXPECT_FALSE(platform_.ProcessRunning(10));
  EXPECT_FALSE(platform_.Exists(kProgram));
  ASSERT_TRUE(platform_.Exists("/q/evil.qrt"));
  EXPECT_NE(*platform_.GetFile("/q/evil.qrt"), content) << "sealed";
  EXPECT_EQ(RestoreQuarantinedFile(*engine_, "/q/evil.qrt", kProgram), kActionOk);
  EXPECT_EQ(platform_.GetFile(kProgram), content);
  EXPECT_FALSE(platform_.ProcessRunning(10)) << "a restore starts nothing";
}

TEST(ProcessIdTextTest, ReadAsALongInteger) {
  // Leading blanks and a plus sign are skipped and reading stops at the first character that is no
  // digit, so "  +12abc" gives 12. Zero, negative numbers and 99999999999, which exceeds the
  // 32-bit maximum of 4294967295, give no number.
  const struct {
    const char* text;
    std::optional<uint32_t> id;
  } cases[] = {
      {"1234", 1234u}, {"  +12abc", 12u}, {"\t7", 7u},         {"abc", std::nullopt},
      {"", std::nullopt}, {"0", std::nullopt}, {"-5", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessIdOfText(c.text), c.id) << "'" << c.text << "'";
}

}  // namespace
}  // namespace vellum
