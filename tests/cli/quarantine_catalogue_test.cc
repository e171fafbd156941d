// The quarantine catalogue (tools/vellum/quarantine_catalogue.h): what it
// writes comes back the same, the forms of older versions are read, and
// damaged or unknown lines are kept as they are.
#include "tools/vellum/store/quarantine_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/scratch_data_folder.h"
#include "tools/vellum/fields/record_fields.h"

namespace vellum::cli {
namespace {

using testing::ScratchDataFolder;

// Checks the quarantine catalogue from adding an entry to reading it back in a new object. Three
// builders make a file, a registry and a cookie entry without an id, because Add hands the ids
// out. The fixture gives the tests a data folder, where they fill the catalogue file through Add
// or by hand, load it and compare entries, ids and raw lines. The last test needs no file: it goes
// through Parse and Text alone.
CatalogueEntry FileEntry() {
  CatalogueEntry entry;
  entry.quarantine_file = "/data/quarantine/q-1";
  entry.original_path = "/home/user/Downloads/setup\ttab%.exe";
  entry.facts.size = 12345;
  entry.facts.mode = 0100644;
  entry.facts.modified_ns = 1767225600123456789;
  entry.facts.accessed_ns = -5;
  entry.facts.has_owner = true;
  entry.facts.owner = 1000;
  entry.facts.group = 100;
  entry.md5 = "0123456789abcdef0123456789abcdef";
  entry.threats = {"Adware.Bundle", "Spy.Keys"};
  entry.definitions_version = "2026.01.0001";
  entry.quarantined_at = 1767225600;
  entry.detection_kind = 1;
  entry.detection_id = 3;
  return entry;
}

// The original path is the text shown to a person, while RegistryOrigin holds the root, the name
// and the registry's own path as separate fields.
CatalogueEntry RegistryEntry() {
  CatalogueEntry entry;
  entry.quarantine_file = "/data/quarantine/q-2";
  entry.original_path = "HKEY_CURRENT_USER\\Software\\Bad (value Run)";
  entry.registry = RegistryOrigin{"80000001", "Software\\Bad|Run", "/home/user/.wine"};
  entry.threats = {"Spy.Keys"};
  entry.definitions_version = "2026.01.0001";
  entry.quarantined_at = 1767225601;
  entry.detection_kind = 6;
  entry.detection_id = 4;
  return entry;
}

CatalogueEntry CookieEntry() {
  CatalogueEntry entry;
  entry.quarantine_file = "/data/quarantine/q-3";
  entry.original_path = "/home/user/.mozilla/firefox/p.default/cookies.sqlite";
  // The newline in the cookie's name would cut the entry's line in two if it were written raw.
  entry.cookie =
      CookieOrigin{"firefox", "p.default", ".tracker.example", "uid\nnew line"};
  entry.threats = {"Tracking.Cookie"};
  entry.definitions_version = "2026.01.0001";
  entry.quarantined_at = 1767225602;
  entry.detection_kind = 3;
  entry.detection_id = 5;
  return entry;
}

// Compares the parts that the entry's kind has. Whether a registry or cookie origin is present is
// checked first, and the contents are read only if both sides have one, so a mismatch is reported
// without reading an empty optional.
void ExpectSame(const CatalogueEntry& a, const CatalogueEntry& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.quarantine_file, b.quarantine_file);
  EXPECT_EQ(a.original_path, b.original_path);
  EXPECT_EQ(a.registry.has_value(), b.registry.has_value());
  if (a.registry && b.registry) {
    EXPECT_EQ(a.registry->root_text, b.registry->root_text);
    EXPECT_EQ(a.registry->name, b.registry->name);
    EXPECT_EQ(a.registry->registry, b.registry->registry);
  }
  EXPECT_EQ(a.cookie.has_value(), b.cookie.has_value());
  if (a.cookie && b.cookie) {
    EXPECT_EQ(a.cookie->browser, b.cookie->browser);
    EXPECT_EQ(a.cookie->profile, b.cookie->profile);
    EXPECT_EQ(a.cookie->host, b.cookie->host);
    EXPECT_EQ(a.cookie->name, b.cookie->name);
  }
  // Registry and cookie lines have no fields for size, mode, times, owner or digest, so these are
  // compared for file entries only.
  if (!a.registry && !a.cookie) {
    EXPECT_EQ(a.facts.size, b.facts.size);
    EXPECT_EQ(a.facts.mode, b.facts.mode);
    EXPECT_EQ(a.facts.modified_ns, b.facts.modified_ns);
    EXPECT_EQ(a.facts.accessed_ns, b.facts.accessed_ns);
    EXPECT_EQ(a.facts.has_owner, b.facts.has_owner);
    EXPECT_EQ(a.facts.owner, b.facts.owner);
    EXPECT_EQ(a.facts.group, b.facts.group);
    EXPECT_EQ(a.md5, b.md5);
  }
  EXPECT_EQ(a.threats, b.threats);
  EXPECT_EQ(a.definitions_version, b.definitions_version);
  EXPECT_EQ(a.quarantined_at, b.quarantined_at);
  EXPECT_EQ(a.detection_kind, b.detection_kind);
  EXPECT_EQ(a.detection_id, b.detection_id);
}

// Over a data folder with its quarantine folder (which the quarantine
// makes before it adds an entry).
class QuarantineCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The object is made just to ask for the folder's path; nothing is read until Load is called.
    std::filesystem::create_directories(QuarantineCatalogue(folder_.Path()).Folder());
  }
  std::string CataloguePath() const { return QuarantineCatalogue(folder_.Path()).Path(); }
  // The catalogue file holding `lines` after the comment lines.
  void WriteCatalogue(const std::string& lines) const {
    ScratchDataFolder::Write(CataloguePath(), "# written by hand\n" + lines);
  }
  // Returns a new object whose contents come from the file alone, so a test sees what was really
  // written. EXPECT_TRUE is used because the ASSERT macros need a function that returns void.
  QuarantineCatalogue Loaded() const {
    QuarantineCatalogue catalogue(folder_.Path());
    std::string error;
    EXPECT_TRUE(catalogue.Load(&error)) << error;
    return catalogue;
  }

  ScratchDataFolder folder_;
};

TEST_F(QuarantineCatalogueTest, NoFileIsAnEmptyCatalogue) {
  const QuarantineCatalogue catalogue = Loaded();
  EXPECT_TRUE(catalogue.Entries().empty());
  EXPECT_EQ(catalogue.NextId(), 1);
  // Loading must not create the file; a missing one simply gives no entries and a next id of 1.
  EXPECT_FALSE(std::filesystem::exists(CataloguePath()));
}

TEST_F(QuarantineCatalogueTest, EachKindOfEntryComesBackAsAdded) {
  const std::vector<CatalogueEntry> added = {FileEntry(), RegistryEntry(), CookieEntry()};
  {
    // This catalogue lives only inside the block, so the checks after it depend on the file and
    // not on entries still in memory.
    QuarantineCatalogue catalogue = Loaded();
    for (size_t i = 0; i < added.size(); ++i) {
      int64_t id = 0;
      std::string error;
      ASSERT_TRUE(catalogue.Add(added[i], &id, &error)) << error;
      EXPECT_EQ(id, static_cast<int64_t>(i + 1));
    }
  }
  const QuarantineCatalogue catalogue = Loaded();
  ASSERT_EQ(catalogue.Entries().size(), added.size());
  for (size_t i = 0; i < added.size(); ++i) {
    CatalogueEntry expected = added[i];
    // The builders set no id, so the one Add gave is filled in before comparing: 1 for the file, 2
    // for the registry value, 3 for the cookie.
    expected.id = static_cast<int64_t>(i + 1);
    ExpectSame(catalogue.Entries()[i], expected);
  }
  ASSERT_NE(catalogue.Find(2), nullptr);
  EXPECT_TRUE(catalogue.Find(2)->registry.has_value());
  EXPECT_EQ(catalogue.Find(4), nullptr);
  ASSERT_NE(catalogue.FindByQuarantineFile("/data/quarantine/q-3"), nullptr);
  EXPECT_EQ(catalogue.FindByQuarantineFile("/data/quarantine/q-3")->id, 3);
  // The text read back is the text written.
  EXPECT_EQ(catalogue.Text(), ScratchDataFolder::Read(CataloguePath()));
}

// Ids 1 and 2 are given and 2 is dropped. After a reload the highest entry is 1, yet the next id
// must be 3, so the highest id ever given has to be stored apart from the entries. Otherwise an
// old id 2 could come to mean a different file.
TEST_F(QuarantineCatalogueTest, AnIdIsNeverGivenTwiceNotEvenAfterItsEntryIsDropped) {
  int64_t first = 0, second = 0, third = 0;
  std::string error;
  {
    QuarantineCatalogue catalogue = Loaded();
    ASSERT_TRUE(catalogue.Add(FileEntry(), &first, &error)) << error;
    ASSERT_TRUE(catalogue.Add(FileEntry(), &second, &error)) << error;
    ASSERT_TRUE(catalogue.Drop(second, &error)) << error;
    ASSERT_TRUE(catalogue.Drop(77, &error)) << error;  // no such entry: nothing changes
  }
  QuarantineCatalogue catalogue = Loaded();
  ASSERT_EQ(catalogue.Entries().size(), 1u);
  EXPECT_EQ(catalogue.Entries()[0].id, first);
  EXPECT_EQ(catalogue.NextId(), second + 1);
  ASSERT_TRUE(catalogue.Add(FileEntry(), &third, &error)) << error;
  EXPECT_EQ(third, second + 1);
}

TEST_F(QuarantineCatalogueTest, AnEntryWithoutOwnerAndGroupIsReadAndRestoresWithout) {
  // The entry line of versions before the owner and group: 14 fields.
  WriteCatalogue(
      "last\t2\n"
      "entry\t2\t/q/old\t/home/user/old.exe\t10\tmd5\t33188\t1000\t2000\tSpy.A, Spy.B\t"
      "2025.12.0001\t1760000000\t1\t7\n");
  QuarantineCatalogue catalogue = Loaded();
  ASSERT_EQ(catalogue.Entries().size(), 1u);
  const CatalogueEntry& entry = catalogue.Entries()[0];
  EXPECT_EQ(entry.id, 2);
  EXPECT_EQ(entry.original_path, "/home/user/old.exe");
  EXPECT_EQ(entry.facts.size, 10u);
  // 33188 is the decimal form of octal 0100644, a regular file that its owner may write and others
  // may read.
  EXPECT_EQ(entry.facts.mode, 33188u);
  EXPECT_EQ(entry.facts.modified_ns, 1000);
  EXPECT_EQ(entry.facts.accessed_ns, 2000);
  // A missing owner has to stay unknown; reading it as 0 would mean root.
  EXPECT_FALSE(entry.facts.has_owner);
  // The threats share one field, split at the comma and blank.
  EXPECT_EQ(entry.threats, (std::vector<std::string>{"Spy.A", "Spy.B"}));
  EXPECT_EQ(entry.detection_id, 7);
  // Written again, the owner and group are empty fields, still unknown.
  std::string error;
  int64_t id = 0;
  // Adding another entry also rewrites the old line in the present form, which is what the next
  // check looks for.
  ASSERT_TRUE(catalogue.Add(FileEntry(), &id, &error)) << error;
  // Kind 1 and detection id 7 followed by two empty fields can only be the old entry, as the added
  // one ends in 3, 1000 and 100.
  EXPECT_NE(ScratchDataFolder::Read(CataloguePath()).find("\t1\t7\t\t\n"),
            std::string::npos);
  // The pointer from Find points into the temporary catalogue, which lives until the end of this
  // statement; it must not be stored for later use.
  EXPECT_FALSE(Loaded().Find(2)->facts.has_owner);
  EXPECT_TRUE(Loaded().Find(id)->facts.has_owner);
}

// A line that can't be understood gives no entry but must survive a rewrite byte for byte, so an
// older program does not destroy what a later one wrote.
TEST_F(QuarantineCatalogueTest, DamagedAndUnknownLinesAreKeptAsTheyAre) {
  const std::vector<std::string> kept = {
      "entry\tx\t/q/a\t/a\t1\tmd5\t1\t1\t1\tT\tv\t1\t1\t1",   // id not a number
      "entry\t5\t\t/a\t1\tmd5\t1\t1\t1\tT\tv\t1\t1\t1",       // no quarantine file
      "entry\t6\t/q/a\t/a\t-1\tmd5\t1\t1\t1\tT\tv\t1\t1\t1",  // negative size
      "entry\t7\t/q/a\t/a\t1\tmd5\t1\t1\t1\tT\tv\t1\t1",      // a field short
      "registry\t8\t/q/r\tshown\t80000001\tname\tT\tv\t1\t6\t1\tsomewhere",  // no
                                                                             // registry
                                                                             // form
      "cookie\t9\t/q/c\t/store\t\tprofile\thost\tname\tT\tv\t1\t3\t1",       // no browser
      "future\t10\twhat a later version keeps",
      "last\tmany",
  };
  std::string lines = "last\t3\n";
  for (const std::string& line : kept) lines += line + "\n";
  // The good entry stands after the damaged lines to show that reading goes on past them.
  lines += "entry\t3\t/q/good\t/good\t1\tmd5\t1\t1\t1\tT\tv\t1\t1\t1\t0\t0\n";
  WriteCatalogue(lines);

  QuarantineCatalogue catalogue = Loaded();
  ASSERT_EQ(catalogue.Entries().size(), 1u);
  EXPECT_EQ(catalogue.Entries()[0].id, 3);
  for (const int64_t id : {5, 6, 7, 8, 9, 10})
    EXPECT_EQ(catalogue.Find(id), nullptr) << id;
  // The ids of damaged lines do not count: the next id follows `last`.
  EXPECT_EQ(catalogue.NextId(), 4);
  int64_t id = 0;
  std::string error;
  ASSERT_TRUE(catalogue.Add(FileEntry(), &id, &error)) << error;
  const std::string written = ScratchDataFolder::Read(CataloguePath());
  for (const std::string& line : kept) {
    // The newlines on both sides make sure the whole line was kept, not just a piece of a longer
    // one.
    EXPECT_NE(written.find("\n" + line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(Loaded().Entries().size(), 2u);
}

// The next id is one more than the larger of the `last` value and the highest entry id, in either
// order: 9 and 4 give 10, 20 and 9 give 21.
TEST_F(QuarantineCatalogueTest, TheHighestIdCountsWhereverItStands) {
  WriteCatalogue(
      "entry\t9\t/q/a\t/a\t1\tmd5\t1\t1\t1\tT\tv\t1\t1\t1\t0\t0\n"
      "last\t4\n");
  EXPECT_EQ(Loaded().NextId(), 10);
  WriteCatalogue("last\t20\nentry\t9\t/q/a\t/a\t1\tmd5\t1\t1\t1\tT\tv\t1\t1\t1\t0\t0\n");
  EXPECT_EQ(Loaded().NextId(), 21);
}

TEST_F(QuarantineCatalogueTest, ACatalogueThatCannotBeReadIsAnErrorNamingIt) {
  // A folder at this path can be neither read nor replaced as a file, so both Load and Add fail
  // here.
  std::filesystem::create_directories(CataloguePath());  // a folder where the file goes
  QuarantineCatalogue catalogue(folder_.Path());
  std::string error;
  EXPECT_FALSE(catalogue.Load(&error));
  EXPECT_NE(error.find(CataloguePath()), std::string::npos) << error;
  int64_t id = 0;
  // The failure to write must reach the caller as false with a message of its own, not pass as an
  // entry added.
  EXPECT_FALSE(catalogue.Add(FileEntry(), &id, &error));
  EXPECT_NE(error.find("could not be written"), std::string::npos) << error;
}

TEST(QuarantineCatalogueText, ParsingTheTextGivesTheSameText) {
  // Parse and Text work on strings, so the folder named here need not exist.
  QuarantineCatalogue catalogue("/nowhere");
  catalogue.Parse(
      "last\t2\n"
      "cookie\t2\t/q/c\t/store\tfirefox\tp\thost\tname\tT\tv\t1\t3\t1\n"
      "odd line\n"
      "registry\t1\t/q/r\tshown\t80000001\tname\tT\tv\t1\t6\t1\town\n");
  ASSERT_EQ(catalogue.Entries().size(), 2u);
  EXPECT_EQ(catalogue.NextId(), 3);
  const std::string text = catalogue.Text();
  QuarantineCatalogue again("/nowhere");
  again.Parse(text);
  // The comparison is with the first text produced, not the hand-written input: once written by
  // the catalogue, the text must no longer change.
  EXPECT_EQ(again.Text(), text);
  ASSERT_EQ(again.Entries().size(), 2u);
  // Entries keep the order of the file and are not sorted by id, so the cookie with id 2 stays
  // ahead of the registry entry with id 1.
  ExpectSame(again.Entries()[0], catalogue.Entries()[0]);
  ExpectSame(again.Entries()[1], catalogue.Entries()[1]);
  // The word `own` in the last field reads as a registry origin with an empty path.
  EXPECT_EQ(again.Entries()[1].registry->registry, "");
}

}  // namespace
}  // namespace vellum::cli
