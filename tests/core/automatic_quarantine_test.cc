// A check whose automatic action is quarantine or remove acts on the
// detected file through the remediation the engine installs: the file is
// sealed into the quarantine folder under an automatic name and can be
// restored byte for byte, or it is deleted. Rule matches too, whose folder
// and name the rule compares in upper case.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "remedy/file_action_hooks.h"
#include "remedy/file_actions.h"
#include "scan/file_check.h"
#include "support/ready_engine.h"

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
    test_support::KeyQuarantineCipher(engine_, "quarantine key");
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

  // Must stay declared before engine_, whose initializer uses it; members are built in declaration
  // order.
  platform::testing::MemoryPlatform platform_;
  ScanEngine engine_{platform_, 3, 0};
  const std::string file_ = std::string("tree") + platform::PathSeparator() + "Samples" +
                            platform::PathSeparator() + "bad.EXE";
  // 5000 + 7 = 5007 bytes, 7 more than a multiple of the cipher's 8-byte block, so comparing the
  // restored file with this would also show up any padding left at its end.
  const std::string content_ = std::string(5000, 'v') + "the end";
};

TEST_F(AutomaticActionTest, QuarantineSealsTheFileAndItRestoresExactly) {
  engine_.Settings().automatic_action = 1;
  ASSERT_EQ(Check(), kCheckFound);
  const std::string sealed = std::string("quarantine") + platform::PathSeparator() + "Q4711.qrt";
  EXPECT_FALSE(platform_.Exists(file_));
  // Stops the test here if the sealed file is missing, since the next line dereferences the
  // result.
  ASSERT_TRUE(platform_.GetFile(sealed));
  EXPECT_EQ(platform_.GetFile(sealed)->find("the end"), std::string::npos);  // not in plain
  ASSERT_EQ(engine_.Detections().Count(), 1);
  const ItemRecord* detection = engine_.Detections().Current();
  EXPECT_EQ(detection->AutoStatus(), 1);
  EXPECT_EQ(detection->QuarantinePath(), sealed);
  // Restoring deciphers with the key SetUp put in the engine's slot, and uses up the sealed file:
  // it is gone afterwards.
  EXPECT_EQ(RestoreQuarantinedFile(engine_, sealed.c_str(), file_.c_str()), 0);
  EXPECT_EQ(platform_.GetFile(file_), content_);
  EXPECT_FALSE(platform_.Exists(sealed));
}

TEST_F(AutomaticActionTest, RemoveDeletesTheFile) {
  engine_.Settings().automatic_action = 2;
  ASSERT_EQ(Check(), kCheckFound);
  EXPECT_FALSE(platform_.Exists(file_));
  // The detection outlives its file: the record stays in the list, with status 2 for a removal
  // against 1 for a quarantine.
  ASSERT_EQ(engine_.Detections().Count(), 1);
  EXPECT_EQ(engine_.Detections().Current()->AutoStatus(), 2);
}

// Leaves automatic_action as the engine starts with it, so the check only records the detection.
// QuarantineCurrentFile then acts on that current record and takes a full destination path, so
// neither prefix, tick count nor extension is added.
TEST_F(AutomaticActionTest, ReportLeavesTheFileAndTheHostCanQuarantineIt) {
  ASSERT_EQ(Check(), kCheckFound);
  EXPECT_EQ(platform_.GetFile(file_), content_);
  const std::string destination = std::string("quarantine") + platform::PathSeparator() + "x";
  EXPECT_EQ(QuarantineCurrentFile(engine_, destination.c_str()), 0);
  EXPECT_FALSE(platform_.Exists(file_));
  EXPECT_TRUE(platform_.Exists(destination));
}

// With no quarantine folder set, the sealed file goes to the data folder's
// own quarantine folder, made for it; nothing lands at the top of the file
// system. A folder the host names is used as it is and never made.
TEST_F(AutomaticActionTest, WithNoFolderSetTheDataFolderKeepsTheQuarantine) {
  const char sep = platform::PathSeparator();
  const struct {
    const char* what;
    bool folder_there;  // data/quarantine exists before the check
  } cases[] = {{"the folder is made", false}, {"the folder is there", true}};
  for (const auto& c : cases) {
    platform::testing::MemoryPlatform platform;
    ScanEngine engine{platform, 3, 0};
    InstallFileActionHooks(engine);
    engine.OpenDataFolder("data", "key");
    engine.Tables().ResetTables(DefinitionTableSets::kMainSet);
    TableHandlers handlers(engine.Tables(), engine.Header());
    handlers.OnInclusion(kOperationFull, 9, "Bad.exe", "", "samples");
    test_support::KeyQuarantineCipher(engine, "quarantine key");
    engine.Settings().quarantine_folder = "";
    engine.Settings().quarantine_name_prefix = "Q";
    engine.Settings().automatic_action = 1;
    platform.MakeFolder("data");
    if (c.folder_there) platform.MakeFolder(std::string("data") + sep + "quarantine");
    platform.SetTickCount(4711);
    platform.PutFile(file_, content_);
    engine.SetState(kStateReady);
    FileCheckRequest request;
    request.path = file_.c_str();
    request.size = static_cast<int32_t>(content_.size());

    ASSERT_EQ(CheckFile(engine, request), kCheckFound) << c.what;
    const std::string sealed =
        std::string("data") + sep + "quarantine" + sep + "Q4711.qrt";
    EXPECT_EQ(platform.Files(), std::vector<std::string>{sealed}) << c.what;
    ASSERT_NE(engine.Detections().Current(), nullptr) << c.what;
    EXPECT_EQ(engine.Detections().Current()->QuarantinePath(), sealed) << c.what;
    EXPECT_FALSE(platform.Exists(std::string(1, sep) + "Q4711.qrt")) << c.what;
    EXPECT_EQ(RestoreQuarantinedFile(engine, sealed.c_str(), file_.c_str()), 0) << c.what;
    EXPECT_EQ(platform.GetFile(file_), content_) << c.what;
  }
}

TEST_F(AutomaticActionTest, AFolderTheHostNamesIsNeverMade) {
  // No folder of this name is created on the platform, unlike the one SetUp makes.
  engine_.Settings().quarantine_folder = "elsewhere";
  engine_.Settings().automatic_action = 1;
  ASSERT_EQ(Check(), kCheckFound);
  EXPECT_FALSE(platform_.Exists("elsewhere"));
  EXPECT_EQ(platform_.GetFile(file_), content_) << "the move fails; the file stays";
  // The record keeps the intended path even though the move failed, so a quarantine path alone
  // does not prove that a sealed file exists.
  EXPECT_EQ(engine_.Detections().Current()->QuarantinePath(),
            std::string("elsewhere") + platform::PathSeparator() + "Q4711.qrt");
}

}  // namespace
}  // namespace vellum
