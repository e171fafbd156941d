// The engine's life cycle as a host drives it: creation, the state word seen
// through IsIdle, loads, unloads and disposal, and the codes of each step.
#include <cstring>

#include "tests/api/api_fixture.h"

namespace vellum::test {
namespace {

TEST_F(EngineTest, CreateTwiceKeepsTheFirstEngine) {
  Create();
  EXPECT_EQ(CreateScanEngine("/elsewhere", 0, 3, 0), VELLUM_ENGINE_EXISTS);
  // The first engine still answers: it is in state 1 with no error.
  EXPECT_EQ(IsIdle(), VELLUM_NOT_IDLE);
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(GetSpywareDetected(), 0);
  EXPECT_EQ(LoadDat(0, 0), VELLUM_OK);
  EXPECT_TRUE(WaitIdle());
}

TEST_F(EngineTest, DisposeTwice) {
  Create();
  EXPECT_EQ(DisposeScanEngine(), VELLUM_OK);
  EXPECT_EQ(DisposeScanEngine(), VELLUM_NO_ENGINE);
  EXPECT_EQ(GetError(), VELLUM_ERROR_NO_ENGINE);
  // A new engine can be made after the old one is gone.
  Create();
  EXPECT_EQ(GetError(), 0);
}

TEST_F(EngineTest, RightAfterCreationTheEngineHasAFolderAndNothingLoaded) {
  Create();
  EXPECT_EQ(IsIdle(), VELLUM_NOT_IDLE);  // state 1
  EXPECT_EQ(GetError(), 0);
  EXPECT_EQ(GetSpywareDetected(), 0);
  EXPECT_EQ(GetSpywareFirst(), VELLUM_QUERY_NONE);
  vellum_long length = -1;
  EXPECT_EQ(GetVariantFirst(&length, nullptr), VELLUM_QUERY_NONE);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(ScanCookies(), VELLUM_SCAN_NOT_READY);
}

TEST_F(EngineTest, LoadAnnouncesItsStartAndReportsTheUnreadableDefinitions) {
  Create();
  RegisterStatusEvent(&StatusLog::Record);
  ASSERT_EQ(LoadDat(0, 1), VELLUM_OK);
  ASSERT_TRUE(WaitIdle());
  // The load started (3) and failed: no "ended" status, error word 3.
  EXPECT_EQ(StatusLog::Get().Codes(), std::vector<vellum_long>{VELLUM_STATUS_LOAD_STARTED});
  EXPECT_EQ(GetError(), VELLUM_LOAD_ERROR_READ);
  vellum_long length = 0;
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(SCommand("DEFVERSION", &length, buffer), VELLUM_OK);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(EngineTest, LoadDatInEachState) {
  // With no engine.
  EXPECT_EQ(LoadDat(0, 0), VELLUM_LOAD_NO_ENGINE);
  Create();
  // State 1: starts.
  ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
  // State 2 (or already 3, if the load was quick): refused either way.
  EXPECT_EQ(LoadDat(0, 0), VELLUM_LOAD_REFUSED);
  ASSERT_TRUE(WaitIdle());
  // State 3: refused until an unload.
  EXPECT_EQ(LoadDat(0, 0), VELLUM_LOAD_REFUSED);
  EXPECT_EQ(UnloadDat(), VELLUM_OK);
  EXPECT_EQ(IsIdle(), VELLUM_NOT_IDLE);  // back to state 1
  EXPECT_EQ(LoadDat(99, 0), VELLUM_OK);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(GetError(), VELLUM_LOAD_ERROR_READ);
}

TEST_F(EngineTest, UnloadWithoutALoadGoesToStateOne) {
  EXPECT_EQ(UnloadDat(), VELLUM_LOAD_NO_ENGINE);
  Create();
  EXPECT_EQ(UnloadDat(), VELLUM_OK);
  EXPECT_EQ(IsIdle(), VELLUM_NOT_IDLE);
  EXPECT_EQ(LoadDat(0, 0), VELLUM_OK);
  EXPECT_TRUE(WaitIdle());
}

TEST_F(EngineTest, DisposeRightAfterLoadDatWaitsForTheLoader) {
  Create();
  RegisterStatusEvent(&StatusLog::Record);
  ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
  EXPECT_EQ(DisposeScanEngine(), VELLUM_OK);
  // The loader ended before the engine went: its start was reported and
  // nothing is reported after the disposal.
  const auto codes = StatusLog::Get().Codes();
  EXPECT_EQ(codes, std::vector<vellum_long>{VELLUM_STATUS_LOAD_STARTED});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(StatusLog::Get().Codes(), codes);
}

TEST_F(EngineTest, ControlWithoutAScan) {
  EXPECT_EQ(Pause(), VELLUM_CONTROL_NO_ENGINE);
  EXPECT_EQ(Resume(), VELLUM_CONTROL_NO_ENGINE);
  EXPECT_EQ(Cancel(), VELLUM_CONTROL_NO_ENGINE);
  EXPECT_EQ(IsIdle(), VELLUM_CONTROL_NO_ENGINE);
  CreateAndLoad();
  EXPECT_EQ(Pause(), VELLUM_CONTROL_REFUSED);
  EXPECT_EQ(Resume(), VELLUM_CONTROL_REFUSED);
  EXPECT_EQ(Cancel(), VELLUM_CONTROL_REFUSED);
  EXPECT_EQ(IsIdle(), VELLUM_IDLE);
}

TEST_F(EngineTest, AutoActionSettingsStartEmpty) {
  Create();
  vellum_long start = -1, action = -1, reload = -1;
  unsigned short* texts[5] = {};
  ASSERT_EQ(GetAutoAction(&start, &action, &reload, &texts[0], &texts[1], &texts[2],
                          &texts[3], &texts[4]),
            VELLUM_OK);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(action, 0);
  EXPECT_EQ(reload, 0);
  for (unsigned short* text : texts) {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);
  }
  EXPECT_EQ(AutoRestore(), 1);
}

}  // namespace
}  // namespace vellum::test
