// A check whose automatic action is quarantine or remove acts on the
// detected file through the remediation the engine installs: the file is
// sealed into the quarantine folder under an automatic name and can be
// restored byte for byte, or it is deleted. Rule matches too, whose folder
// and name the rule compares in upper case.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "remedy/file_action_hooks.h"
#include "remedy/file_actions.h"
#include "scan/file_check.h"

namespace vellum {
namespace {

class AutomaticActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileActionHooks(engine_);
    engine_.OpenDataFolder("data", "key");
    engine_.Tables().ResetTables(DefinitionTableSets::kMainSet);
    TableHandlers handlers(engine_.Tables(), engine_.Header());
    handlers.OnInclusion(kOperationFull, 9, "Bad.exe", "", "samples");
    auto cipher = std::make_unique<BlowfishCipher>();
    cipher->SetKey("quarantine key");
    engine_.QuarantineCipherSlot() = std::move(cipher);
    engine_.Settings().quarantine_folder = "quarantine";
    engine_.Settings().quarantine_name_prefix = "Q";
    platform_.MakeFolder("quarantine");
    platform_.SetTickCount(4711);
    platform_.PutFile(file_, content_);
    engine_.SetState(kStateReady);
  }

  int32_t Check() {
    FileCheckRequest request;
    request.path = file_.c_str();
    request.size = static_cast<int32_t>(content_.size());
    return CheckFile(engine_, request);
  }

  platform::testing::MemoryPlatform platform_;
  ScanEngine engine_{platform_, 3, 0};
  const std::string file_ = std::string("tree") + platform::PathSeparator() + "Samples" +
                            platform::PathSeparator() + "bad.EXE";
  const std::string content_ = std::string(5000, 'v') + "the end";
};

TEST_F(AutomaticActionTest, QuarantineSealsTheFileAndItRestoresExactly) {
  engine_.Settings().automatic_action = 1;
  ASSERT_EQ(Check(), kCheckFound);
  const std::string sealed = std::string("quarantine") + platform::PathSeparator() + "Q4711.qrt";
  EXPECT_FALSE(platform_.Exists(file_));
  ASSERT_TRUE(platform_.GetFile(sealed));
  EXPECT_EQ(platform_.GetFile(sealed)->find("the end"), std::string::npos);  // not in plain
  ASSERT_EQ(engine_.Detections().Count(), 1);
  const ItemRecord* detection = engine_.Detections().Current();
  EXPECT_EQ(detection->AutoStatus(), 1);
  EXPECT_EQ(detection->QuarantinePath(), sealed);
  EXPECT_EQ(RestoreQuarantinedFile(engine_, sealed.c_str(), file_.c_str()), 0);
  EXPECT_EQ(platform_.GetFile(file_), content_);
  EXPECT_FALSE(platform_.Exists(sealed));
}

TEST_F(AutomaticActionTest, RemoveDeletesTheFile) {
  engine_.Settings().automatic_action = 2;
  ASSERT_EQ(Check(), kCheckFound);
  EXPECT_FALSE(platform_.Exists(file_));
  ASSERT_EQ(engine_.Detections().Count(), 1);
  EXPECT_EQ(engine_.Detections().Current()->AutoStatus(), 2);
}

TEST_F(AutomaticActionTest, ReportLeavesTheFileAndTheHostCanQuarantineIt) {
  ASSERT_EQ(Check(), kCheckFound);
  EXPECT_EQ(platform_.GetFile(file_), content_);
  const std::string destination = std::string("quarantine") + platform::PathSeparator() + "x";
  EXPECT_EQ(QuarantineCurrentFile(engine_, destination.c_str()), 0);
  EXPECT_FALSE(platform_.Exists(file_));
  EXPECT_TRUE(platform_.Exists(destination));
}

}  // namespace
}  // namespace vellum
