// CheckFile as a host sees it through FileCheck: the size window and the
// extension key of the digest test, a file that cannot be digested, the rule
// test over the folder names, the detection's fields, the clear flag, trust,
// the automatic actions and their events; MakeQuarantineName; FileCheckMem.
#include "scan/file_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "scan/file_paths.h"
#include "scan/memory_check.h"
#include "scan/quarantine_name.h"
#include "support/joined_path.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

// A path of components joined by the platform's separator.
using test_support::P;

// Expected keys and locations are built with this, so the tests hold whichever separator the
// platform uses.
std::string Sep() { return std::string(1, platform::PathSeparator()); }

// Drops the high half of each unit, which is lossless for the ASCII paths used here; a test with
// other characters would need a real conversion.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// The events of the engine under test, in order: "scan <path>",
// "found <code> <path>", "status <code>".
class Events {
 public:
  // The callbacks are static functions with no context argument, so the log has to be static as
  // well. It outlives the fixture, which is why tests clear it before comparing.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  static void Scanning(char16_t* item) { Log().push_back("scan " + Narrow(item)); }
  // The code tells which test matched: 0 for a digest and 1 for a rule, as the expected logs show.
  static void Discovery(int32_t* code, char16_t* item) {
    Log().push_back("found " + std::to_string(*code) + " " + Narrow(item));
  }
  // No expected log holds a status entry. Recording them means that an unexpected status event
  // during a check breaks the comparison.
  static void Status(int32_t* code) { Log().push_back("status " + std::to_string(*code)); }
};

// The detection's fields in one text, absent texts as "-".
std::string Fields(const ItemRecord& r) {
  auto text = [](std::optional<std::string_view> t) {
    // The quotes keep an empty text, '', apart from an absent one, -. Expected records depend on
    // it: a digest match has key='' while a rule match without a digest has key=-.
    return t ? "'" + std::string(*t) + "'" : std::string("-");
  };
  std::string sizes;
  // Each size is closed by a semicolon, so a single 300 reads "300;" and a record without sizes
  // reads as nothing.
  for (uint32_t size : r.Sizes()) sizes += std::to_string(size) + ";";
  return "id=" + std::to_string(r.Id()) + " type=" + std::to_string(r.Type()) +
         " kind=" + std::to_string(r.ObjectKind()) + " name=" + text(r.Name()) +
         " location=" + text(r.Location()) + " data=" + text(r.DataText()) +
         " key=" + text(r.KeyText()) + " sizes=" + sizes + " threats=" + r.ThreatIdText() +
         " digest=" + std::to_string(r.DigestState()) + " time=" +
         std::to_string(r.DiscoveryTime()) + " auto=" + std::to_string(r.AutoStatus()) +
         " quarantine=" + text(r.QuarantinePath());
}

// A fixed clock makes the discovery time of each detection predictable.
constexpr int64_t kNow = 1234567890;

class FileCheckTest : public ::testing::Test {
 protected:
  FileCheckTest() {
    platform_.SetVirtualSleep(true);
    platform_.SetNow(kNow);
    engine_ = std::make_unique<ScanEngine>(platform_, 3, 0);
    test_support::MakeReady(*engine_, "data");
    engine_->RegisterScanningEvent(&Events::Scanning);
    engine_->RegisterDiscoveryEvent(&Events::Discovery);
    engine_->RegisterStatusEvent(&Events::Status);
    // Leaves out whatever an earlier test put in the static log.
    Events::Log().clear();
  }

  // A new handler object for each call still writes to the engine's own tables, so entries from
  // several calls add up until the tables are reset.
  TableHandlers Handlers() { return TableHandlers(engine_->Tables(), header_); }
  void ListExtension(std::string_view extension) {
    Handlers().OnText(kSectionExtensions, kOperationFull, extension);
  }
  // Stores the digest of the content under a threat id, so a file with the same bytes becomes a
  // digest match for that id.
  void KnownContent(int32_t id, const std::string& content) {
    Handlers().OnIdText(kSectionMd5, kOperationFull, id,
                        DigestBuffer(content.data(), content.size()));
  }
  // An empty folder makes a rule that depends on its sizes alone. Several sizes are joined by an
  // asterisk: "500*600" accepts 500 and 600 but not 601.
  void Rule(int32_t id, std::string_view name, std::string_view sizes,
            std::string_view folder) {
    Handlers().OnInclusion(kOperationFull, id, name, sizes, folder);
  }
  // The slot starts without a list, so the first trusted id creates it and later ones are added to
  // it. The id is what counts: it must equal the threat id of the match to be suppressed.
  void Trust(int32_t id) {
    auto& slot = engine_->TrustListSlot();
    if (slot == nullptr) slot = std::make_unique<ItemList>();
    ItemRecord trusted;
    trusted.SetType(1);
    trusted.SetId(id);
    trusted.SetName("Trusted");
    slot->Add(trusted);
  }

  // Size 0 asks the check to measure the file itself. A negative size becomes a huge unsigned one,
  // -5 turning into 4,294,967,291, and so falls above the upper limit. The request borrows the
  // text of path, which outlives the call.
  int32_t Check(const std::string& path, int32_t size, int32_t clear = 0) {
    FileCheckRequest request;
    request.clear_flag = clear;
    request.path = path.c_str();
    // As FileCheck gives it: the 32-bit size as unsigned.
    request.size = static_cast<uint32_t>(size);
    return CheckFile(*engine_, request);
  }

  std::vector<std::string> DetectionFields() {
    std::vector<std::string> all;
    for (const ItemRecord& r : engine_->Detections()) all.push_back(Fields(r));
    return all;
  }

  // Declared ahead of the engine so that it is destroyed last; the engine is built over it.
  MemoryPlatform platform_;
  DefinitionsHeaderTexts header_;
  std::unique_ptr<ScanEngine> engine_;
};

// --- the digest test ----------------------------------------------------------

TEST_F(FileCheckTest, TheDigestTestTakesSizesFrom100To2000000000) {
  // A digest is tried for listed extensions only, so without this entry no row could be found.
  ListExtension("exe");
  KnownContent(7, "known content");
  const std::string small = P({"C:", "small.exe"});
  const std::string large = P({"C:", "large.exe"});
  platform_.PutFile(small, std::string(99, 'x'));
  platform_.PutFile(large, std::string(100, 'x'));
  // Both contents are known, so nothing but the one byte of length separates the 99-byte file from
  // the 100-byte one.
  KnownContent(8, std::string(99, 'x'));
  KnownContent(9, std::string(100, 'x'));
  const std::string known = P({"C:", "known.exe"});
  // This file is 13 bytes long, yet it is found when the caller says 100: a given size is taken at
  // its word and decides the window, and the file's real length is not compared with it.
  platform_.PutFile(known, "known content");
  const struct {
    const char* name;
    std::string path;
    int32_t size;
    int32_t expected;
  } cases[] = {
      {"99 bytes given", known, 99, kCheckNotFound},
      {"100 bytes given", known, 100, kCheckFound},
      {"2000000000 bytes given", known, 2000000000, kCheckFound},
      {"2000000001 bytes given", known, 2000000001, kCheckNotFound},
      {"negative size given", known, -5, kCheckNotFound},
      {"99 bytes measured", small, 0, kCheckNotFound},
      {"100 bytes measured", large, 0, kCheckFound},
  };
  for (const auto& c : cases) {
    // Starts each row with an empty list so that the count of 0 for a miss is meaningful.
    engine_->Detections().Clear();
    Events::Log().clear();
    EXPECT_EQ(Check(c.path, c.size), c.expected) << c.name;
    if (c.expected == kCheckFound) {
      EXPECT_EQ(Events::Log(), (std::vector<std::string>{"scan " + c.path, "found 0 " + c.path}))
          << c.name;
    } else {
      // The scanning event is raised for a miss too; it announces the file and says nothing about
      // the result.
      EXPECT_EQ(Events::Log(), std::vector<std::string>{"scan " + c.path}) << c.name;
      EXPECT_EQ(engine_->Detections().Count(), 0) << c.name;
    }
  }
}

// The dot is searched for in the whole path and the rest is lowercased, so a dotted folder yields
// a key with a separator in it. A path without any dot gives the five underscores, while a closing
// dot gives an empty key; the two are different table entries.
TEST(FileCheckExtensionKey, IsTheTextAfterTheLastDotOfTheWholePath) {
  const struct {
    std::string path;
    std::string key;
  } cases[] = {
      {P({"C:", "dir", "file.EXE"}), "exe"},
      {P({"C:", "dir", "archive.tar.Gz"}), "gz"},
      {P({"C:", "dir.d", "file"}), "d" + Sep() + "file"},
      {P({"C:", "TEMP", "A.B", "NAME"}), "b" + Sep() + "name"},
      {P({"C:", "dir", "noext"}), "_____"},
      {P({"C:", "dir", "ends."}), ""},
      {"plain", "_____"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionKey(c.path), c.key) << c.path;
}

TEST_F(FileCheckTest, ADotInAFolderNameMakesTheKeyOfAFileWithoutOne) {
  const std::string content = "some content";
  KnownContent(3, content);
  const std::string dotted = P({"C:", "TEMP", "A.B", "NAME"});
  const std::string plain = P({"C:", "TEMP", "NAME"});
  platform_.PutFile(dotted, content);
  platform_.PutFile(plain, content);
  const struct {
    const char* name;
    // The one extension listed for the row. The content is known in all rows, so this alone
    // decides whether the digest is tried.
    std::string listed;
    std::string path;
    int32_t expected;
  } cases[] = {
      {"folder dot, name listed only", "name", dotted, kCheckNotFound},
      {"folder dot, b<sep>name listed", "b" + Sep() + "name", dotted, kCheckFound},
      {"no dot, _____ listed", "_____", plain, kCheckFound},
      {"no dot, nothing listed", "exe", plain, kCheckNotFound},
  };
  for (const auto& c : cases) {
    // Drops the extension of the row before, and the known content with it, so the content has to
    // be entered again.
    engine_->Tables().ResetTables(DefinitionTableSets::kMainSet);
    KnownContent(3, content);
    ListExtension(c.listed);
    // The content is just 12 bytes long; giving 500 carries it past the lower size limit.
    EXPECT_EQ(Check(c.path, 500), c.expected) << c.name;
  }
}

TEST_F(FileCheckTest, AFileThatCannotBeOpenedForItsDigestGives2AndNoDiscovery) {
  ListExtension("exe");
  const std::string path = P({"C:", "LOCKED", "x.exe"});
  platform_.PutFile(path, std::string(500, 'x'));
  KnownContent(4, std::string(500, 'x'));
  Rule(5, "x.exe", "", "locked");  // would match by rule
  // The file exists and its content is known, but it cannot be read, so the check ends with
  // kCheckNoDigest. It does not fall through to the rule, which would have matched.
  platform_.RefuseRead(path, platform::kAccessDenied);
  EXPECT_EQ(Check(path, 500), kCheckNoDigest);
  EXPECT_EQ(Events::Log(), std::vector<std::string>{"scan " + path});
  EXPECT_EQ(engine_->Detections().Count(), 0);

  // Given size 0 it cannot be measured either: size 0 skips the digest test
  // and the rule test finds it, recording the size 0 it checked.
  Events::Log().clear();
  EXPECT_EQ(Check(path, 0), kCheckFound);
  EXPECT_EQ(Events::Log(), (std::vector<std::string>{"scan " + path, "found 1 " + path}));
  ASSERT_EQ(engine_->Detections().Count(), 1);
  // The digest state of -1 and the absent key show that no digest was taken. The data field holds
  // the file name in capitals, while the name field keeps the spelling of the path.
  EXPECT_EQ(DetectionFields()[0],
            "id=1 type=0 kind=1 name='x.exe' location='" + P({"C:", "LOCKED"}) + Sep() +
                "' data='X.EXE' key=- sizes=0; threats=5 digest=-1 time=" +
                std::to_string(kNow) + " auto=0 quarantine=-");
}

// --- the rule test -------------------------------------------------------------

TEST_F(FileCheckTest, RulesMatchAFolderNameAnywhereOnThePathButNeverTheDrive) {
  // Mirrors the arguments of Rule, in the same order.
  struct RuleEntry {
    int32_t id;
    const char* name;
    const char* sizes;
    const char* folder;
  };
  const struct {
    const char* name;
    std::vector<RuleEntry> rules;
    std::string path;
    int32_t size;
    int32_t expected;
    // The id of the rule that won, or empty for a miss. It pins the precedence: for OUTER then
    // INNER rule 2 wins, because the inner folder is tried before the outer one whatever the order
    // of the rules.
    const char* threats;
  } cases[] = {
      {"folder rule, inner folder", {{1, "x.exe", "", "system32"}},
       P({"C:", "WINDOWS", "SYSTEM32", "X.EXE"}), 5, kCheckFound, "1"},
      {"folder rule, outer folder", {{1, "x.exe", "", "system32"}},
       P({"C:", "SYSTEM32", "OTHER", "X.EXE"}), 5, kCheckFound, "1"},
      {"folder rule, letter case of the path", {{1, "X.EXE", "", "SYSTEM32"}},
       P({"c:", "windows", "system32", "x.exe"}), 5, kCheckFound, "1"},
      {"folder rule, other folder", {{1, "x.exe", "", "system32"}},
       P({"C:", "WINDOWS", "X.EXE"}), 5, kCheckNotFound, ""},
      {"folder rule, other file", {{1, "x.exe", "", "system32"}},
       P({"C:", "SYSTEM32", "Y.EXE"}), 5, kCheckNotFound, ""},
      {"rule naming the drive", {{1, "x.exe", "", "C:"}},
       P({"C:", "X.EXE"}), 5, kCheckNotFound, ""},
      {"rule naming the drive, deeper path", {{1, "x.exe", "", "C:"}},
       P({"C:", "DIR", "X.EXE"}), 5, kCheckNotFound, ""},
      {"folder rule with sizes, size listed", {{1, "x.exe", "500*600", "dir"}},
       P({"C:", "DIR", "X.EXE"}), 600, kCheckFound, "1"},
      {"folder rule with sizes, size not listed", {{1, "x.exe", "500*600", "dir"}},
       P({"C:", "DIR", "X.EXE"}), 601, kCheckNotFound, ""},
      {"folder rules: the first that fits", {{1, "x.exe", "1", "dir"}, {2, "x.exe", "", "dir"}},
       P({"C:", "DIR", "X.EXE"}), 5, kCheckFound, "2"},
      {"inner folder before outer", {{1, "x.exe", "", "outer"}, {2, "x.exe", "", "inner"}},
       P({"C:", "OUTER", "INNER", "X.EXE"}), 5, kCheckFound, "2"},
      {"no folder, no sizes: never", {{1, "x.exe", "", ""}},
       P({"C:", "DIR", "X.EXE"}), 5, kCheckNotFound, ""},
      {"no folder, size listed", {{1, "x.exe", "700", ""}},
       P({"C:", "ANY", "WHERE", "X.EXE"}), 700, kCheckFound, "1"},
      {"no folder, size not listed", {{1, "x.exe", "700", ""}},
       P({"C:", "DIR", "X.EXE"}), 701, kCheckNotFound, ""},
      {"no folder: only the first rule counts", {{1, "x.exe", "700", ""}, {2, "x.exe", "800", ""}},
       P({"C:", "DIR", "X.EXE"}), 800, kCheckNotFound, ""},
      {"folder rule before the no-folder rule", {{1, "x.exe", "700", ""}, {2, "x.exe", "", "dir"}},
       P({"C:", "DIR", "X.EXE"}), 700, kCheckFound, "2"},
      {"path without separator", {{1, "x.exe", "", "x.exe"}}, "X.EXE", 5, kCheckNotFound, ""},
  };
  for (const auto& c : cases) {
    // Also leaves no extension listed, so no digest is tried and the rule test alone decides. The
    // files do not even exist; the path and the given size are enough.
    engine_->Tables().ResetTables(DefinitionTableSets::kMainSet);
    engine_->Detections().Clear();
    // Entry order matters. With a folder, later rules are tried when the first does not fit: size
    // 5 fails rule 1 and finds rule 2. Without a folder the first rule is final, so 800 misses
    // although rule 2 lists it.
    for (const RuleEntry& rule : c.rules) Rule(rule.id, rule.name, rule.sizes, rule.folder);
    EXPECT_EQ(Check(c.path, c.size), c.expected) << c.name;
    const ItemRecord* found = engine_->Detections().Current();
    // A miss leaves no current detection, which has to compare equal to the empty text in the
    // table.
    EXPECT_EQ(found != nullptr ? found->ThreatIdText() : "", c.threats) << c.name;
  }
}

// --- the detection ---------------------------------------------------------------

TEST_F(FileCheckTest, TheDetectionHoldsTheFieldsOfItsTest) {
  ListExtension("dll");
  const std::string content(300, 'd');
  KnownContent(11, content);
  Rule(12, "RULED.DLL", "", "Mixed");
  const std::string by_digest = P({"C:", "Mixed", "Known.Dll"});
  const std::string by_rule = P({"C:", "Mixed", "ruled.dll"});
  platform_.PutFile(by_digest, content);
  // The extension is listed and the size fits, so a digest is taken, but it is not a known one.
  // The check goes on to the rule and keeps that digest in the key field.
  platform_.PutFile(by_rule, std::string(300, 'r'));
  const std::string rule_digest = DigestBuffer(std::string(300, 'r').data(), 300);
  const std::string time = std::to_string(kNow);
  const struct {
    const char* name;
    std::string path;
    // Set when the file is checked as a module of a process. The kind then becomes 2 for both
    // sorts of match, and the event code is what still tells digest from rule.
    bool process;
    int32_t code;
    std::string fields;
  } cases[] = {
      {"digest match", by_digest, false, 0,
       "id=1 type=0 kind=0 name='Known.Dll' location='" + (P({"C:", "Mixed"}) + Sep()) +
           "' data='' key='' sizes= threats=11 digest=1 time=" + time + " auto=0 quarantine=-"},
      {"rule match after a digest", by_rule, false, 1,
       "id=1 type=0 kind=1 name='ruled.dll' location='" + P({"C:", "Mixed"}) + Sep() +
           "' data='RULED.DLL' key='" + rule_digest + "' sizes=300; threats=12 digest=1 time=" +
           time + " auto=0 quarantine=-"},
      {"digest match of a process module", by_digest, true, 0,
       "id=1 type=0 kind=2 name='Known.Dll' location='" + (P({"C:", "Mixed"}) + Sep()) +
           "' data='4242' key='' sizes= threats=11 digest=1 time=" + time + " auto=0 quarantine=-"},
      {"rule match of a process module", by_rule, true, 1,
       "id=1 type=0 kind=2 name='ruled.dll' location='" + P({"C:", "Mixed"}) + Sep() +
           "' data='4242' key='" + rule_digest + "' sizes=300; threats=12 digest=1 time=" + time +
           " auto=0 quarantine=-"},
  };
  for (const auto& c : cases) {
    engine_->Detections().Clear();
    Events::Log().clear();
    FileCheckRequest request;
    request.path = c.path.c_str();
    // Has the file measured. The 300 found that way is recorded for a rule match, while a digest
    // match records no sizes.
    request.size = 0;
    request.process_flag = c.process;
    // Given in all rows but recorded only when the process flag is set; otherwise the data field
    // follows the sort of match.
    request.process_id_text = "4242";
    EXPECT_EQ(CheckFile(*engine_, request), kCheckFound) << c.name;
    EXPECT_EQ(DetectionFields(), std::vector<std::string>{c.fields}) << c.name;
    EXPECT_EQ(Events::Log(), (std::vector<std::string>{
                                 "scan " + c.path, "found " + std::to_string(c.code) + " " + c.path}))
        << c.name;
    ASSERT_NE(engine_->Detections().Current(), nullptr) << c.name;
    // Clearing the list restarts the numbering, so each row's detection is number 1 again.
    EXPECT_EQ(engine_->Detections().Current()->Id(), 1) << c.name << ": the current detection";
  }
}

TEST_F(FileCheckTest, TheClearFlagEmptiesAListOfTwoOrMoreBeforeADigestMatch) {
  ListExtension("exe");
  const std::string content(200, 'c');
  KnownContent(1, content);
  Rule(2, "r.exe", "", "dir");
  const std::string digest_file = P({"C:", "DIR", "d.exe"});
  const std::string rule_file = P({"C:", "DIR", "r.exe"});
  platform_.PutFile(digest_file, content);
  // Five bytes are below the lower size limit, so this file goes to the rule test even though its
  // extension is listed.
  platform_.PutFile(rule_file, "short");
  const struct {
    const char* name;
    int before;  // detections already in the list
    std::string path;
    int32_t clear;
    // Ids show more than a count would: {1} means that the list was emptied and numbering
    // restarted, while {1, 2, 3} means that the new match was appended to the two before it.
    std::vector<int32_t> ids_after;
  } cases[] = {
      {"one detection is kept", 1, digest_file, 1, {1, 2}},
      {"two detections are cleared", 2, digest_file, 1, {1}},
      {"three detections are cleared", 3, digest_file, 1, {1}},
      {"clear flag 0 keeps them", 2, digest_file, 0, {1, 2, 3}},
      {"clear flag 2 keeps them", 2, digest_file, 2, {1, 2, 3}},
      {"a rule match keeps them", 2, rule_file, 1, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    engine_->Detections().Clear();
    // Fills the list with rule matches and clear flag 0, neither of which empties it, so the row
    // starts with exactly the wanted number of detections.
    for (int i = 0; i < c.before; ++i) ASSERT_EQ(Check(rule_file, 0), kCheckFound) << c.name;
    // The list is emptied when three things hold together: the flag is 1, at least two detections
    // are present and the match is by digest. The other rows break one of these at a time.
    EXPECT_EQ(Check(c.path, 0, c.clear), kCheckFound) << c.name;
    std::vector<int32_t> ids;
    for (const ItemRecord& r : engine_->Detections()) ids.push_back(r.Id());
    EXPECT_EQ(ids, c.ids_after) << c.name;
    EXPECT_EQ(engine_->Detections().Count(), static_cast<int32_t>(c.ids_after.size())) << c.name;
  }
}

TEST_F(FileCheckTest, ATrustedMatchGives1WithOnlyTheScanningEvent) {
  ListExtension("exe");
  const std::string content(200, 't');
  KnownContent(6, content);
  Rule(8, "rule.exe", "", "dir");
  const std::string digest_file = P({"C:", "DIR", "known.exe"});
  const std::string rule_file = P({"C:", "DIR", "rule.exe"});
  platform_.PutFile(digest_file, content);
  platform_.PutFile(rule_file, "r");
  // One id belongs to the digest entry and the other to the rule, so trust is tested on both ways
  // of matching.
  Trust(6);
  Trust(8);
  for (const std::string& path : {digest_file, rule_file}) {
    Events::Log().clear();
    EXPECT_EQ(Check(path, 0), kCheckNotFound) << path;
    // A trusted match looks like a miss from outside: the file is announced, but no discovery is
    // raised and nothing is recorded.
    EXPECT_EQ(Events::Log(), std::vector<std::string>{"scan " + path}) << path;
    EXPECT_EQ(engine_->Detections().Count(), 0) << path;
  }
  // A threat that is not trusted is still found.
  engine_->TrustListSlot().reset();
  Trust(99);
  EXPECT_EQ(Check(rule_file, 0), kCheckFound);
}

// --- the automatic action ---------------------------------------------------------

TEST_F(FileCheckTest, TheAutomaticActionDecidesWhatIsRecordedAndDone) {
  Rule(3, "bad.exe", "", "dir");
  const std::string path = P({"C:", "DIR", "bad.exe"});
  platform_.PutFile(path, "bad");
  platform_.MakeFolder("Q");
  // The quarantine name is made from the tick count, so fixing it at 4711 gives the expected
  // pre4711.qrt.
  platform_.SetTickCount(4711);
  const std::string quarantine = P({"Q", "pre4711.qrt"});
  const struct {
    const char* name;
    int32_t action;
    bool hooks;
    int32_t count;
    // The end of the record from "auto=" on. Quarantine stores its status and target path with or
    // without a hook; for actions outside 0 to 2 nothing is recorded, so the tail is empty.
    std::string fields_tail;
    // What the hooks saw. Id 1 shows that the detection was already numbered when the hook ran,
    // and state 3 that the engine was still ready.
    std::vector<std::string> calls;
  } cases[] = {
      {"report", 0, true, 1, "auto=0 quarantine=-", {}},
      {"quarantine", 1, true, 1, "auto=1 quarantine='" + quarantine + "'",
       {"quarantine 1 bad.exe " + quarantine + " state 3"}},
      {"quarantine without a hook", 1, false, 1, "auto=1 quarantine='" + quarantine + "'", {}},
      {"remove", 2, true, 1, "auto=2 quarantine=-", {"remove 1 bad.exe state 3"}},
      {"remove without a hook", 2, false, 1, "auto=2 quarantine=-", {}},
      {"3: nothing recorded", 3, true, 0, "", {}},
      {"-1: nothing recorded", -1, true, 0, "", {}},
  };
  for (const auto& c : cases) {
    engine_->Detections().Clear();
    Events::Log().clear();
    std::vector<std::string> calls;
    engine_->Settings().automatic_action = c.action;
    engine_->Settings().quarantine_folder = "Q";
    engine_->Settings().quarantine_name_prefix = "pre";
    // The hooks refer to the calls of their own row, so those of the row before are taken away
    // first; this also sets up the rows without hooks.
    engine_->quarantine_file_hook = nullptr;
    engine_->remove_file_hook = nullptr;
    if (c.hooks) {
      engine_->quarantine_file_hook = [&](ScanEngine& engine, const ItemRecord& detection,
                                          const std::string& to) {
        calls.push_back("quarantine " + std::to_string(detection.Id()) + " " +
                        std::string(*detection.Name()) + " " + to + " state " +
                        std::to_string(engine.State()));
        return 0;
      };
      engine_->remove_file_hook = [&](ScanEngine& engine, const ItemRecord& detection) {
        calls.push_back("remove " + std::to_string(detection.Id()) + " " +
                        std::string(*detection.Name()) + " state " +
                        std::to_string(engine.State()));
        return 5;  // a failure does not change the result
      };
    }
    // The action changes what is stored and done, but not the answer: all rows give kCheckFound
    // and raise the discovery event, even those that record nothing.
    EXPECT_EQ(Check(path, 0), kCheckFound) << c.name;
    EXPECT_EQ(Events::Log(), (std::vector<std::string>{"scan " + path, "found 1 " + path}))
        << c.name;
    EXPECT_EQ(engine_->Detections().Count(), c.count) << c.name;
    // Guards the index below, since the rows for 3 and -1 leave the list empty.
    if (c.count == 1) {
      const std::string fields = DetectionFields()[0];
      EXPECT_EQ(fields.substr(fields.find("auto=")), c.fields_tail) << c.name;
    }
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_TRUE(platform_.Exists(path)) << c.name << ": the hooks move nothing here";
  }
}

// The number in the name is the tick count read as signed, raised by one until the name is free.
// With 4711 and 4712 taken the result is 4713; 0xFFFFFFFF reads as -1, and if P-1.qrt exists the
// next try is P0.qrt.
TEST(QuarantineName, IsFolderPrefixTickCountAndSkipsNamesInUse) {
  AutoActionSettings settings;
  settings.quarantine_folder = "Q";
  settings.quarantine_name_prefix = "P";
  const struct {
    const char* name;
    uint32_t ticks;
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {"free name", 4711, {}, P({"Q", "P4711.qrt"})},
      {"two names in use", 4711, {"P4711.qrt", "P4712.qrt"}, P({"Q", "P4713.qrt"})},
      {"a name in use further on", 4711, {"P4712.qrt"}, P({"Q", "P4711.qrt"})},
      {"signed tick count", 0xFFFFFFFFu, {}, P({"Q", "P-1.qrt"})},
      {"signed wrap into the next number", 0xFFFFFFFFu, {"P-1.qrt"}, P({"Q", "P0.qrt"})},
  };
  for (const auto& c : cases) {
    // A new platform for each row keeps the files of one row from occupying names in the next.
    MemoryPlatform fresh;
    fresh.MakeFolder("Q");
    for (const std::string& name : c.existing) fresh.PutFile(P({"Q", name}), "sealed");
    fresh.SetTickCount(c.ticks);
    EXPECT_EQ(MakeQuarantineName(fresh, settings, "data"), c.expected) << c.name;
  }
}

// --- refusals ----------------------------------------------------------------------

TEST_F(FileCheckTest, ChecksRefuseOutsideStates2And3AndDuringALoad) {
  Rule(1, "x.exe", "", "dir");
  const std::string path = P({"C:", "DIR", "x.exe"});
  const struct {
    const char* name;
    int32_t state;
    // State 2 covers both a load and a scan, and this flag is what separates them: a check is
    // refused during a load but runs during a scan.
    bool load_running;
    const char* path;
    // The row with a load and a null path expects kCheckNotReady, which pins that readiness is
    // tested before the path.
    int32_t expected;
  } cases[] = {
      {"state 0", kStateCreated, false, path.c_str(), kCheckNotReady},
      {"state 1", kStateFolderSet, false, path.c_str(), kCheckNotReady},
      {"state 4", kStateDeltaFailed, true, path.c_str(), kCheckNotReady},
      {"state 2, a load", kStateBusy, true, path.c_str(), kCheckNotReady},
      {"state 2, a load, null path", kStateBusy, true, nullptr, kCheckNotReady},
      {"state 2, a scan", kStateBusy, false, path.c_str(), kCheckFound},
      {"state 3", kStateReady, false, path.c_str(), kCheckFound},
      {"state 3, null path", kStateReady, false, nullptr, kCheckNullPath},
  };
  for (const auto& c : cases) {
    Events::Log().clear();
    engine_->SetState(c.state);
    engine_->SetLoadRunning(c.load_running);
    FileCheckRequest request;
    request.path = c.path;
    EXPECT_EQ(CheckFile(*engine_, request), c.expected) << c.name;
    // Relies on the refusal codes being numbered from kCheckNullPath up, with found below them. A
    // refused check must not even raise the scanning event.
    if (c.expected >= kCheckNullPath) {
      EXPECT_TRUE(Events::Log().empty()) << c.name;
    }
  }
}

TEST_F(FileCheckTest, FileCheckMemLooksTheBytesUpInTheDigestTable) {
  const std::string known = "known bytes";
  KnownContent(1, known);
  // Makes the digest of empty input a known one, so that the row with length 0 can tell a real
  // lookup of nothing from a refusal.
  KnownContent(2, "");
  const char unknown[] = "unknown";
  const struct {
    const char* name;
    int32_t state;
    const void* bytes;
    // Decides how much is digested: the first 5 of the 11 known bytes are a different input and
    // are not found. The lower size limit for files does not apply here, or the 11 bytes would
    // miss as well.
    int32_t length;
    int32_t expected;
  } cases[] = {
      {"known bytes", kStateReady, known.data(), static_cast<int32_t>(known.size()), kCheckFound},
      {"a prefix of them", kStateReady, known.data(), 5, kCheckNotFound},
      {"unknown bytes", kStateReady, unknown, 7, kCheckNotFound},
      {"length 0: empty input", kStateReady, unknown, 0, kCheckFound},
      {"null bytes", kStateReady, nullptr, 4, kCheckNullPath},
      {"a scan runs", kStateBusy, known.data(), static_cast<int32_t>(known.size()), kCheckNotReady},
      {"state 1", kStateFolderSet, known.data(), static_cast<int32_t>(known.size()), kCheckNotReady},
  };
  for (const auto& c : cases) {
    // Unlike a file check, a memory check is refused in state 2 even though no load is running.
    engine_->SetState(c.state);
    EXPECT_EQ(CheckMemory(*engine_, c.bytes, c.length), c.expected) << c.name;
  }
  // The answer is the return value alone: a found buffer raises no event and adds no detection.
  EXPECT_TRUE(Events::Log().empty());
  EXPECT_EQ(engine_->Detections().Count(), 0);
}

}  // namespace
}  // namespace vellum
