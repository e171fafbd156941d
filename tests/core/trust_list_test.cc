// TrustList: trusting and untrusting threats by name, the trust file it
// keeps in the data folder, the reload from that file, the walk the host
// sees, and IsTrusted as the scans ask it.
#include "trust/trust_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_trust.h"
#include "engine/scan_engine.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

// Must stay above kTrustFile: both are built at program start in the order they are written, and
// the path is made from this string.
const std::string kFolder = "data";
const std::string kTrustFile = kFolder + platform::PathSeparator() + "TRUSTED.DAT";

// The trust file's bytes for `ids`.
std::string IdFile(const std::vector<int32_t>& ids) {
  // Each id becomes four bytes, lowest byte first, with no header or count: {4, 12} gives 04 00 00
  // 00 0C 00 00 00, and {} gives an empty string.
  std::string bytes;
  for (int32_t id : ids) {
    // Shifting the unsigned form keeps the bit pattern of a negative id, so -5 is stored as FB FF
    // FF FF.
    const auto word = static_cast<uint32_t>(id);
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(word >> shift);
  }
  return bytes;
}

// A scan result reduced to the threat ids that IsTrusted compares. An empty vector gives a record
// without ids, which no trust list can match.
ItemRecord Detection(std::vector<int32_t> threat_ids) {
  ItemRecord detection;
  for (int32_t id : threat_ids) detection.AddThreatId(id);
  return detection;
}

// Holds what outlives a single TrustList: the file in memory_ and the list in list_. The tests
// build a new TrustList for nearly every call, so whatever one call leaves for the next, the walk
// position included, has to live in one of those two.
class TrustListTest : public ::testing::Test {
 protected:
  TrustListTest() {
    memory_.MakeFolder(kFolder);
    // Only the first element names std::pair; the others take their type from it. The ids have
    // gaps, so 5 or 77 can stand for a threat the definitions lack.
    for (const auto& [id, name] : {std::pair{4, "Alpha"}, {9, "Beta"}, {12, "Gamma"}}) {
      ItemRecord threat;
      threat.SetType(7);
      threat.SetId(id);
      threat.SetName(name);
      names_.Add(threat);
    }
  }

  // Works through faults_, so an armed fault hits the trust file's own opens, while the tests set
  // up and inspect files through memory_ directly.
  TrustList Trust() { return TrustList(faults_, kFolder, &list_); }

  // The trusted records as "id:name" texts, in list order; empty for a null
  // list.
  std::vector<std::string> Trusted() const {
    std::vector<std::string> texts;
    // A null list and an empty one look the same here, so tests that care about the difference
    // check list_ itself.
    if (list_ == nullptr) return texts;
    for (const ItemRecord& record : *list_) {
      texts.push_back(std::to_string(record.Id()) + ":" +
                      std::string(record.Name().value_or("<absent>")));
    }
    return texts;
  }

  // Declared before faults_, which is constructed over it; members are initialized in declaration
  // order.
  MemoryPlatform memory_;
  FaultPlatform faults_{memory_};
  ItemList names_;
  std::unique_ptr<ItemList> list_;
};

TEST_F(TrustListTest, TheFileIsNamedInTheDataFolder) {
  EXPECT_EQ(Trust().FilePath(), kTrustFile);
}

// A second AddTrust of the same name succeeds without adding a second record or a second four-byte
// entry to the file.
TEST_F(TrustListTest, AddTrustTwiceStoresTheIdOnce) {
  EXPECT_EQ(Trust().AddTrust("Beta", &names_), TrustList::kOk);
  EXPECT_EQ(Trust().AddTrust("Beta", &names_), TrustList::kOk);
  EXPECT_EQ(memory_.GetFile(kTrustFile), IdFile({9}));
  EXPECT_EQ(Trusted(), (std::vector<std::string>{"9:Beta"}));
}

// List order is ascending id, not the order of trusting: Gamma (12) is added first, yet Alpha (4)
// leads in both the list and the file.
TEST_F(TrustListTest, TheFileHoldsTheIdsInListOrder) {
  ASSERT_EQ(Trust().AddTrust("Gamma", &names_), TrustList::kOk);
  ASSERT_EQ(Trust().AddTrust("Alpha", &names_), TrustList::kOk);
  EXPECT_EQ(memory_.GetFile(kTrustFile), IdFile({4, 12}));
  EXPECT_EQ(Trusted(), (std::vector<std::string>{"4:Alpha", "12:Gamma"}));
}

TEST_F(TrustListTest, OnlyTheExactNameOfALoadedThreatIsTrusted) {
  const struct {
    const char* name;
    bool with_table;
    int32_t result;
  } cases[] = {
      {"Alpha", true, TrustList::kOk},
      {"alpha", true, TrustList::kUnknownOrUnsaved},
      {"ALPHA", true, TrustList::kUnknownOrUnsaved},
      {"Alph", true, TrustList::kUnknownOrUnsaved},
      {"Alpha ", true, TrustList::kUnknownOrUnsaved},
      {"", true, TrustList::kUnknownOrUnsaved},
      {nullptr, true, TrustList::kUnknownOrUnsaved},
      {"Alpha", false, TrustList::kUnknownOrUnsaved},  // no definitions loaded
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.name ? c.name : "<null>") +
                              (c.with_table ? "" : " without a table");
    // Clears both places where trust is kept; otherwise the list and file made by the first,
    // successful case would still be there for the refused ones.
    list_.reset();
    memory_.DeleteFile(kTrustFile);
    EXPECT_EQ(Trust().AddTrust(c.name, c.with_table ? &names_ : nullptr), c.result) << label;
    const bool trusted = c.result == TrustList::kOk;
    EXPECT_EQ(memory_.Exists(kTrustFile), trusted) << label;
    // A refused name must not even leave an empty list behind.
    EXPECT_EQ(list_ != nullptr, trusted) << label;
  }
}

// The list is changed before the file is written, and a failed write does not undo it. The caller
// gets the same code as for an unknown name, so the result alone does not tell the two apart.
TEST_F(TrustListTest, AnUnwritableFileKeepsTheThreatTrustedInMemory) {
  faults_.FailAt(FaultKind::kOpenWrite, 1, platform::kAccessDenied);
  EXPECT_EQ(Trust().AddTrust("Alpha", &names_), TrustList::kUnknownOrUnsaved);
  EXPECT_EQ(Trusted(), (std::vector<std::string>{"4:Alpha"}));
  EXPECT_TRUE(IsTrusted(list_.get(), Detection({4})));
  EXPECT_FALSE(memory_.Exists(kTrustFile));
}

TEST_F(TrustListTest, AMissingDataFolderCannotHoldTheFile) {
  TrustList elsewhere(faults_, "gone", &list_);
  EXPECT_EQ(elsewhere.AddTrust("Alpha", &names_), TrustList::kUnknownOrUnsaved);
  EXPECT_EQ(Trusted(), (std::vector<std::string>{"4:Alpha"}));
  // The write does not create the missing folder.
  EXPECT_FALSE(memory_.Exists("gone"));
}

TEST_F(TrustListTest, RemovingTheLastTrustLeavesAnEmptyFileAndNoList) {
  ASSERT_EQ(Trust().AddTrust("Alpha", &names_), TrustList::kOk);
  // 3 is neither of the values a reload is seen to store (0 or -1), so it shows whether the error
  // word was written at all.
  int32_t error_word = 3;
  EXPECT_EQ(Trust().RemoveTrust("Alpha", &names_, &error_word), TrustList::kOk);
  // The file is truncated, not deleted. A reload would report 0 for a missing file but reports -1
  // for one it could read, even an empty one.
  EXPECT_EQ(memory_.GetFile(kTrustFile), "");
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(Trust().FirstTrusted(), nullptr);
  EXPECT_EQ(error_word, -1);  // the reload read the (empty) file
}

TEST_F(TrustListTest, RemovingOneOfSeveralReloadsTheRest) {
  ASSERT_EQ(Trust().AddTrust("Alpha", &names_), TrustList::kOk);
  ASSERT_EQ(Trust().AddTrust("Gamma", &names_), TrustList::kOk);
  int32_t error_word = 3;
  EXPECT_EQ(Trust().RemoveTrust("Alpha", &names_, &error_word), TrustList::kOk);
  // The file goes from {4, 12} to {12}, and the list is then rebuilt from it, with the name looked
  // up again in names_.
  EXPECT_EQ(memory_.GetFile(kTrustFile), IdFile({12}));
  EXPECT_EQ(Trusted(), (std::vector<std::string>{"12:Gamma"}));
  EXPECT_EQ(error_word, -1);
}

TEST_F(TrustListTest, RemovingAnUntrustedThreatRewritesTheFileUnchanged) {
  ASSERT_EQ(Trust().AddTrust("Alpha", &names_), TrustList::kOk);
  int32_t error_word = 3;
  // Beta is a known threat and the list is not empty, so there is nothing to refuse: removing an
  // absent trust counts as success.
  EXPECT_EQ(Trust().RemoveTrust("Beta", &names_, &error_word), TrustList::kOk);
  EXPECT_EQ(memory_.GetFile(kTrustFile), IdFile({4}));
  EXPECT_EQ(Trusted(), (std::vector<std::string>{"4:Alpha"}));
}

// The name is looked up before the list is checked: with nothing trusted, the unknown Delta gives
// kUnknownOrUnsaved, while the known Alpha gives kNoneTrusted.
TEST_F(TrustListTest, RemoveTrustRefusals) {
  const struct {
    const char* label;
    bool trust_alpha_first;
    const char* name;
    bool with_table;
    bool unwritable;
    int32_t result;
  } cases[] = {
      {"nothing trusted", false, "Alpha", true, false, TrustList::kNoneTrusted},
      {"unknown name, nothing trusted", false, "Delta", true, false,
       TrustList::kUnknownOrUnsaved},
      {"unknown name", true, "Delta", true, false, TrustList::kUnknownOrUnsaved},
      {"other letter case", true, "alpha", true, false, TrustList::kUnknownOrUnsaved},
      {"null name", true, nullptr, true, false, TrustList::kUnknownOrUnsaved},
      {"no definitions", true, "Alpha", false, false, TrustList::kUnknownOrUnsaved},
      {"unwritable file", true, "Alpha", true, true, TrustList::kUnknownOrUnsaved},
  };
  for (const auto& c : cases) {
    list_.reset();
    memory_.DeleteFile(kTrustFile);
    if (c.trust_alpha_first) {
      ASSERT_EQ(Trust().AddTrust("Alpha", &names_), TrustList::kOk) << c.label;
    }
    const std::vector<std::string> before = Trusted();
    const auto file_before = memory_.GetFile(kTrustFile);
    // Armed only after AddTrust has saved its file, so that the open that fails is the one made by
    // RemoveTrust.
    if (c.unwritable) faults_.FailAt(FaultKind::kOpenWrite, 1, platform::kAccessDenied);
    int32_t error_word = 3;
    EXPECT_EQ(Trust().RemoveTrust(c.name, c.with_table ? &names_ : nullptr, &error_word),
              c.result)
        << c.label;
    // Disarms the fault so that it cannot reach the AddTrust of another case.
    faults_.Reset();
    // Unlike AddTrust, a removal that cannot be saved leaves the threat trusted in memory too, so
    // list and file still agree.
    EXPECT_EQ(Trusted(), before) << c.label;
    EXPECT_EQ(memory_.GetFile(kTrustFile), file_before) << c.label;
    EXPECT_EQ(error_word, 3) << c.label << ": no reload, the error word untouched";
  }
}

TEST_F(TrustListTest, RemoveAllTrustsEmptiesListAndFile) {
  ASSERT_EQ(Trust().AddTrust("Alpha", &names_), TrustList::kOk);
  ASSERT_EQ(Trust().AddTrust("Beta", &names_), TrustList::kOk);
  EXPECT_EQ(Trust().RemoveAllTrusts(), TrustList::kOk);
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(memory_.GetFile(kTrustFile), "");
  int32_t error_word = 3;
  EXPECT_EQ(Trust().RemoveTrust("Alpha", &names_, &error_word), TrustList::kNoneTrusted);
  // With nothing trusted, and even when the file cannot be written.
  faults_.FailAt(FaultKind::kOpenWrite, 1, platform::kAccessDenied);
  EXPECT_EQ(Trust().RemoveAllTrusts(), TrustList::kOk);
}

// The result is true only when at least one whole id was read. The error word answers another
// question: 0 when there was no file, -1 when one was read. An empty file or a lone two-byte tail
// therefore gives false together with -1, and no list.
TEST_F(TrustListTest, LoadTrustListReadsTheFile) {
  const struct {
    const char* label;
    std::optional<std::string> file;  // none: no file
    std::vector<std::string> trusted;
    int32_t error_word;
    bool loaded;
  } cases[] = {
      {"missing file", std::nullopt, {}, 0, false},
      {"empty file", "", {}, -1, false},
      {"three ids", IdFile({12, 4, 9}), {"4:Alpha", "9:Beta", "12:Gamma"}, -1, true},
      {"an id the definitions no longer hold", IdFile({77, 4}), {"4:Alpha", "77:Unknown"}, -1, true},
      {"a repeated id", IdFile({9, 9}), {"9:Beta"}, -1, true},
      {"a negative id", IdFile({-5}), {"-5:Unknown"}, -1, true},
      {"a last partial value", IdFile({9}) + "\x04\x00\x00", {"9:Beta"}, -1, true},
      {"only a partial value", std::string("\x04\x00", 2), {}, -1, false},
  };
  for (const auto& c : cases) {
    memory_.DeleteFile(kTrustFile);
    if (c.file) memory_.PutFile(kTrustFile, *c.file);
    int32_t error_word = 3;
    EXPECT_EQ(Trust().LoadTrustList(&names_, &error_word), c.loaded) << c.label;
    // Ids come out sorted and without repeats, whatever their order in the file: {12, 4, 9} loads
    // as 4, 9, 12. An id that names_ lacks is kept under the name Unknown, so the trust is not
    // lost.
    EXPECT_EQ(Trusted(), c.trusted) << c.label;
    EXPECT_EQ(list_ != nullptr, c.loaded) << c.label;
    EXPECT_EQ(error_word, c.error_word) << c.label;
  }
}

TEST_F(TrustListTest, WithoutDefinitionsEveryTrustedThreatIsUnknown) {
  memory_.PutFile(kTrustFile, IdFile({4, 9}));
  // Both pointers may be null: without a table the ids still load, and without an error word
  // nothing is reported.
  EXPECT_TRUE(Trust().LoadTrustList(nullptr, nullptr));
  EXPECT_EQ(Trusted(), (std::vector<std::string>{"4:Unknown", "9:Unknown"}));
}

TEST_F(TrustListTest, TheWalkVisitsTheTrustedThreatsInIdOrder) {
  EXPECT_EQ(Trust().FirstTrusted(), nullptr);
  // Asking for the next threat before any list exists gives null, just as asking for the first
  // does.
  EXPECT_EQ(Trust().NextTrusted(), nullptr);
  for (const char* name : {"Gamma", "Alpha", "Beta"}) {
    ASSERT_EQ(Trust().AddTrust(name, &names_), TrustList::kOk) << name;
  }
  std::vector<std::string> walked;
  // Every step uses a new TrustList, so the walk advances only because its position is kept in the
  // shared list.
  for (const ItemRecord* record = Trust().FirstTrusted(); record != nullptr;
       record = Trust().NextTrusted()) {
    walked.emplace_back(*record->Name());
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(Trust().NextTrusted(), nullptr);
}

TEST_F(TrustListTest, IsTrustedMovesNoWalkPosition) {
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    ASSERT_EQ(Trust().AddTrust(name, &names_), TrustList::kOk) << name;
  }
  // Puts the walk on Alpha; the pointer taken next is compared after each query to show that the
  // position has not moved.
  ASSERT_NE(Trust().FirstTrusted(), nullptr);
  const ItemRecord* current = list_->Current();
  const struct {
    const char* label;
    std::vector<int32_t> threat_ids;
    bool trusted;
  } cases[] = {
      {"one trusted id", {9}, true},
      {"a trusted id among others", {1, 3, 12}, true},
      {"no trusted id", {1, 2, 77}, false},
      {"no id at all", {}, false},
  };
  for (const auto& c : cases) {
    // One matching id is enough: {1, 3, 12} is trusted through 12 alone.
    EXPECT_EQ(IsTrusted(list_.get(), Detection(c.threat_ids)), c.trusted) << c.label;
    EXPECT_EQ(list_->Current(), current) << c.label;
  }
  const ItemRecord* next = Trust().NextTrusted();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Name(), "Beta");  // the walk goes on after Alpha
  // A null list, the state when nothing is trusted, trusts nothing.
  EXPECT_FALSE(IsTrusted(nullptr, Detection({9})));
}

TEST_F(TrustListTest, IsTrustedAfterAddTrust) {
  EXPECT_FALSE(IsTrusted(list_.get(), Detection({12})));
  ASSERT_EQ(Trust().AddTrust("Gamma", &names_), TrustList::kOk);
  EXPECT_TRUE(IsTrusted(list_.get(), Detection({12})));
}

// The table is shared with a host that may be walking it. Loading looks up id 12 and AddTrust
// looks up a name, and neither search may move the cursor from Beta.
TEST_F(TrustListTest, TheThreatTablesWalkPositionStaysPut) {
  ASSERT_TRUE(names_.First());
  ASSERT_TRUE(names_.Next());  // a host's threat-name cursor on Beta
  memory_.PutFile(kTrustFile, IdFile({12}));
  ASSERT_TRUE(Trust().LoadTrustList(&names_, nullptr));
  ASSERT_EQ(Trust().AddTrust("Alpha", &names_), TrustList::kOk);
  ASSERT_NE(names_.Current(), nullptr);
  EXPECT_EQ(names_.Current()->Name(), "Beta");
  ASSERT_TRUE(names_.Next());
  EXPECT_EQ(names_.Current()->Name(), "Gamma");
}

TEST(LoadEngineTrustList, RebuildsTheEnginesListAndErrorWord) {
  MemoryPlatform memory;
  ScanEngine engine(memory, 3, 0);
  // Opening succeeds although the folder is made only further down.
  ASSERT_EQ(engine.OpenDataFolder(kFolder.c_str(), ""), 0);
  ItemList names;
  ItemRecord threat;
  threat.SetType(7);
  threat.SetId(9);
  threat.SetName("Beta");
  names.Add(threat);

  memory.MakeFolder(kFolder);
  // With no file the engine is left without a list and with error 0, which differs from the -1
  // expected once a file has been read.
  LoadEngineTrustList(engine, &names);
  EXPECT_EQ(engine.TrustList(), nullptr) << "missing file";
  EXPECT_EQ(engine.GetError(), 0) << "missing file";

  memory.PutFile(kTrustFile, IdFile({9, 5}));
  LoadEngineTrustList(engine, &names);
  ASSERT_NE(engine.TrustList(), nullptr);
  std::vector<std::string> trusted;
  for (const ItemRecord& record : *engine.TrustList()) trusted.emplace_back(*record.Name());
  // Sorted by id, 5 comes before 9, and only 9 is in the table, so Unknown precedes Beta.
  EXPECT_EQ(trusted, (std::vector<std::string>{"Unknown", "Beta"}));
  EXPECT_EQ(engine.GetError(), -1);
  // A threat the definitions cannot name is still trusted, because the match is made on the id.
  EXPECT_TRUE(IsTrusted(engine.TrustList(), Detection({5})));
}

}  // namespace
}  // namespace vellum
