// Tests of ItemList: insertion by type, the walks, the name walk, removal,
// the const lookups, the text list, the identifier file and the merges.
#include "records/item_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/forwarding_platform.h"
#include "platform/testing/memory_platform.h"
#include "records/item_record.h"

namespace vellum {
namespace {

using Text = std::optional<std::string_view>;

// Records of the tests carry a marker in their data text, which no type
// orders by, so that a test can tell records with equal keys apart.
std::string Marker(const ItemRecord& record) {
  // A record without data text reads as "?", so a marker that was lost shows up in the walk
  // strings.
  return std::string(record.DataText().value_or("?"));
}

// Location and key text stay absent. `name` may be null, as in probes whose type orders by id
// alone.
ItemRecord Make(int32_t type, int32_t id, const char* name,
                const char* marker) {
  ItemRecord record;
  record.SetType(type);
  record.SetId(id);
  record.SetName(name);
  record.SetDataText(marker);
  return record;
}

// Type 8 orders by name and then location. A null location leaves that text absent, which a name
// walk treats like an empty one.
ItemRecord Rule(const char* name, const char* location, const char* marker) {
  ItemRecord record = Make(8, -1, name, marker);
  record.SetLocation(location);
  return record;
}

// The markers of the entries in list order, by the walk operations.
std::string WalkMarkers(ItemList& list) {
  // This moves the list's current record to the last entry, so tests check Current before they
  // call it. An empty list gives an empty string.
  std::string markers;
  for (bool more = list.First(); more; more = list.Next()) {
    if (!markers.empty()) markers += ' ';
    markers += Marker(*list.Current());
  }
  return markers;
}

std::string RangeMarkers(const ItemList::Range& range) {
  std::string markers;
  // Going through a range leaves the current record alone, unlike the walk above.
  for (const ItemRecord& record : range) {
    if (!markers.empty()) markers += ' ';
    markers += Marker(record);
  }
  return markers;
}

// The word "none" stands for a null current record, so a failed comparison prints text rather than
// reading through null.
std::string CurrentMarker(const ItemList& list) {
  return list.Current() == nullptr ? "none" : Marker(*list.Current());
}

TEST(ItemListTest, NewListIsEmpty) {
  ItemList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Current(), nullptr);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.FilePath(), "");
  EXPECT_FALSE(list.First());
  EXPECT_FALSE(list.Next());
  EXPECT_FALSE(list.RemoveCurrent());
  // Lookups in an empty list fail for a type ordered by id and for one ordered by name, and they
  // leave the current record null.
  EXPECT_FALSE(list.Find(Make(1, 1, "x", "probe")));
  EXPECT_FALSE(list.FindByName(Make(3, 1, "x", "probe")));
  EXPECT_FALSE(list.FindNextByName(Make(3, 1, "x", "probe")));
  EXPECT_EQ(list.Current(), nullptr);
}

// What each type orders by, for building records whose keys are equal or
// differ only in those fields.
enum class OrderField { kId, kKeyText, kName, kNameLocation, kKeyTextName };

// A record whose ordering fields come from `key` and every other field from
// `marker`.
ItemRecord Keyed(int32_t type, OrderField field, int key, const char* marker) {
  // Two records with the same key but different markers agree only in the ordering fields. If a
  // type compared one field too many, they would stop being equal and the expected order or
  // refusal would change.
  const std::string k = std::to_string(key);
  const std::string m = marker;
  ItemRecord record;
  record.SetType(type);
  record.SetDataText(m);
  // When the id is not the key it comes from the marker's character code: in ASCII 'a' is 97, so
  // a, b and c get 197, 198 and 199, the ids in the table below.
  record.SetId(field == OrderField::kId ? key : 100 + marker[0]);
  // Key 2 gives "N2" for types that order by name; otherwise marker a gives "name a".
  record.SetName(field == OrderField::kName ||
                         field == OrderField::kNameLocation ||
                         field == OrderField::kKeyTextName
                     ? "N" + k
                     : "name " + m);
  record.SetLocation(field == OrderField::kNameLocation ? "L" + k
                                                        : "location " + m);
  record.SetKeyText(field == OrderField::kKeyText ||
                            field == OrderField::kKeyTextName
                        ? "K" + k
                        : "key " + m);
  return record;
}

TEST(ItemListTest, AddFollowsTheRulesOfEachType) {
  // Three records are added in turn: a (key 2), b (key 2, every other field
  // different) and c (key 1, every other field as a).
  struct Case {
    // One row states how a type treats equal keys, the count and the ids.
    int32_t type;
    OrderField field;
    bool refuses_equal_key;
    bool fresh_id;
    // Count() after each of the three calls. A refused b repeats the previous value, as in {1, 1,
    // 2}.
    std::vector<int32_t> counts;  // after adding a, b and c
    std::string walk;             // the markers in list order
    std::vector<int32_t> ids;     // the ids in list order
  };
  // Types 0, 2, 5, 6, 7 and 9 raise the count with each record they take; the others leave it at
  // 0. Types 0, 3 and 8 keep equal keys, the newer entry after the older. In the type-5 row a gets
  // id 1, b is refused, and c gets id 2 but sorts first, hence {2, 1}. The values 42 and -1 give
  // the same results as type 1.
  const Case cases[] = {
      {0, OrderField::kId, false, true, {1, 2, 3}, "a b c", {1, 2, 3}},
      {1, OrderField::kId, true, false, {0, 0, 0}, "c a", {1, 2}},
      {2, OrderField::kKeyText, true, false, {1, 1, 2}, "c a", {199, 197}},
      {3, OrderField::kName, false, false, {0, 0, 0}, "c a b", {199, 197, 198}},
      {4, OrderField::kName, true, false, {0, 0, 0}, "c a", {199, 197}},
      {5, OrderField::kName, true, true, {1, 1, 2}, "c a", {2, 1}},
      {6, OrderField::kName, true, false, {1, 1, 2}, "c a", {199, 197}},
      {7, OrderField::kId, true, false, {1, 1, 2}, "c a", {1, 2}},
      {8,
       OrderField::kNameLocation,
       false,
       false,
       {0, 0, 0},
       "c a b",
       {199, 197, 198}},
      {9, OrderField::kKeyTextName, true, false, {1, 1, 2}, "c a", {199, 197}},
      {42, OrderField::kId, true, false, {0, 0, 0}, "c a", {1, 2}},
      {-1, OrderField::kId, true, false, {0, 0, 0}, "c a", {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    ItemList list;
    ItemRecord a = Keyed(c.type, c.field, 2, "a");
    ItemRecord b = Keyed(c.type, c.field, 2, "b");
    ItemRecord cc = Keyed(c.type, c.field, 1, "c");

    EXPECT_TRUE(list.Add(a));
    EXPECT_EQ(list.Count(), c.counts[0]);
    EXPECT_EQ(CurrentMarker(list), "a");

    // Type 0 takes b although its key is 2 like that of a, because each record gets a new id
    // before it is placed.
    EXPECT_EQ(list.Add(b), !c.refuses_equal_key);
    EXPECT_EQ(list.Count(), c.counts[1]);
    // Where b is accepted the current record depends on the type: type 0 moves to b under its
    // fresh id, while types 3 and 8 move to a, the first entry with that key. A test further down
    // covers the latter.
    if (c.refuses_equal_key) {
      EXPECT_EQ(CurrentMarker(list), "a") << "a refused record moves nothing";
    }

    EXPECT_TRUE(list.Add(cc));
    EXPECT_EQ(list.Count(), c.counts[2]);
    EXPECT_EQ(CurrentMarker(list), "c");

    EXPECT_EQ(WalkMarkers(list), c.walk);
    std::vector<int32_t> ids;
    for (const ItemRecord& entry : list) ids.push_back(entry.Id());
    EXPECT_EQ(ids, c.ids);
    // For type 0 the stored copy carries id 1 while the caller's record still holds 2. The 197 is
    // 100 plus the code of 'a'.
    EXPECT_EQ(a.Id(), c.field == OrderField::kId ? 2 : 197)
        << "the caller's record is not changed";
  }
}

TEST(ItemListTest, TypeZeroRecordsAreNumberedFromTheCount) {
  ItemList list;
  // The ids the records bring along, a repeated one and a negative one among them, have no
  // influence: each stored entry gets the count plus one.
  const int32_t carried[] = {7, 7, -1};
  for (int i = 0; i < 3; ++i) {
    ItemRecord record = Make(0, carried[i], "detection", "d");
    ASSERT_TRUE(list.Add(record));
    EXPECT_EQ(list.Current()->Id(), i + 1) << "detection " << i;
    EXPECT_EQ(record.Id(), carried[i]) << "the caller keeps its record";
  }
  EXPECT_EQ(list.Count(), 3);

  // Clear also sets the count back to 0, which makes the numbering start again at 1.
  EXPECT_TRUE(list.Clear());
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Current(), nullptr);
  EXPECT_FALSE(list.First());
  ASSERT_TRUE(list.Add(Make(0, 50, "after clear", "d")));
  EXPECT_EQ(list.Current()->Id(), 1);
}

TEST(ItemListTest, IdentifiersComeFromTheCountAfterARemoval) {
  ItemList list;
  for (const char* marker : {"first", "second", "third"}) {
    list.Add(Make(0, 0, "detection", marker));
  }
  // Add left the walk on "third", so First is needed to remove the entry with id 1.
  ASSERT_TRUE(list.First());
  ASSERT_TRUE(list.RemoveCurrent());
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(CurrentMarker(list), "second");

  // The count gives the next record the id that "third" still carries; both
  // are kept, the newer one after the older.
  ASSERT_TRUE(list.Add(Make(0, 0, "detection", "fourth")));
  // Three entries minus one leave a count of 2, so the new id is 2 + 1 = 3. Ids of detections are
  // therefore not unique once something has been removed.
  EXPECT_EQ(list.Current()->Id(), 3);
  EXPECT_EQ(CurrentMarker(list), "third")
      << "Add moves to the first entry with the new record's id";
  EXPECT_EQ(list.Count(), 3);
  std::vector<int32_t> ids;
  for (const ItemRecord& entry : list) ids.push_back(entry.Id());
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 3}));
  EXPECT_EQ(WalkMarkers(list), "second third fourth");
}

TEST(ItemListTest, AddMovesToTheFirstEntryWithAnEqualKey) {
  // Type 3 compares only the name and type 8 the name and location; the two records agree in both,
  // so either type sees equal keys.
  for (int32_t type : {3, 8}) {
    SCOPED_TRACE("type " + std::to_string(type));
    ItemList list;
    ItemRecord earlier = Rule("SAME", "FOLDER", "earlier");
    ItemRecord later = Rule("SAME", "FOLDER", "later");
    earlier.SetType(type);
    later.SetType(type);
    // This entry stays type 8 in both passes. AFTER sorts before SAME, so the equal pair stands
    // last and one step of Next goes from the earlier to the later.
    list.Add(Rule("AFTER", "X", "other"));
    list.Add(earlier);
    ASSERT_TRUE(list.Add(later));
    EXPECT_EQ(CurrentMarker(list), "earlier");
    ASSERT_TRUE(list.Next());
    EXPECT_EQ(CurrentMarker(list), "later");
  }
}

TEST(ItemListTest, CurrentRecordStaysValidWhileOthersAreAdded) {
  ItemList list;
  list.Add(Make(4, 0, "m-kept", "kept"));
  // A pointer to an entry may be held across additions. A container that moved its elements while
  // growing would break callers that do so.
  const ItemRecord* kept = list.Current();
  for (int i = 0; i < 2000; ++i) {
    list.Add(Make(4, 0, ("name " + std::to_string(i)).c_str(), "filler"));
  }
  EXPECT_EQ(Marker(*kept), "kept");
  // Comparing addresses, not contents, shows that the entry itself stayed in place.
  EXPECT_EQ(list.FindConst(Make(4, 0, "m-kept", "probe")), kept);
}

TEST(ItemListTest, FirstAndNextWalkInOrderAndKeepTheLastCurrent) {
  ItemList list;
  list.Add(Make(1, 30, "c", "thirty"));
  list.Add(Make(1, 10, "a", "ten"));
  list.Add(Make(1, 20, "b", "twenty"));
  ASSERT_TRUE(list.First());
  EXPECT_EQ(CurrentMarker(list), "ten");
  ASSERT_TRUE(list.Next());
  ASSERT_TRUE(list.Next());
  EXPECT_EQ(CurrentMarker(list), "thirty");
  // At the end Next returns false and Current still gives "thirty", but the position is past the
  // last entry. That is why RemoveCurrent refuses below although Current is not null.
  EXPECT_FALSE(list.Next());
  EXPECT_EQ(CurrentMarker(list), "thirty")
      << "the end keeps the current record";
  EXPECT_FALSE(list.Next());
  EXPECT_FALSE(list.RemoveCurrent()) << "the walk is at the end";
  EXPECT_EQ(list.Size(), 3u);
}

TEST(ItemListTest, FindUsesTheProbesTypeAndMovesOnlyWhenFound) {
  ItemList trusted;
  trusted.Add(Make(1, 4, "Unknown", "four"));
  trusted.Add(Make(1, 9, "Unknown", "nine"));
  trusted.Add(Make(1, 2, "Unknown", "two"));

  // A type-7 probe orders by id as the type-1 entries do.
  ASSERT_TRUE(trusted.Find(Make(7, 9, "Other", "probe")));
  // The type of the probe decides what is compared. Name and marker differ here, and only the id 9
  // matters.
  EXPECT_EQ(CurrentMarker(trusted), "nine");

  ASSERT_TRUE(trusted.First());
  // No entry has id 5, so the walk must stay on "two", and the Next that follows reaches "four",
  // not whatever lies near the missing key.
  EXPECT_FALSE(trusted.Find(Make(7, 5, "Unknown", "probe")));
  EXPECT_EQ(CurrentMarker(trusted), "two");
  ASSERT_TRUE(trusted.Next()) << "a failed Find leaves the walk where it was";
  EXPECT_EQ(CurrentMarker(trusted), "four");

  ItemList names;
  names.Add(Make(3, 0, "dup", "older"));
  names.Add(Make(3, 0, "dup", "newer"));
  names.Add(Make(3, 0, "aaa", "before"));
  // Among equal keys Find stops at the first, which is the one added earlier.
  ASSERT_TRUE(names.Find(Make(3, 0, "dup", "probe")));
  EXPECT_EQ(CurrentMarker(names), "older");
}

// An inclusion table: type-8 rules by name, then location.
class ItemListNameWalkTest : public ::testing::Test {
 protected:
  // The rules are added out of order. The list holds them as a-windows, setup-temp-1,
  // setup-temp-2, setup-windows, setup-none, setup-exec, z-temp, and the expected strings below
  // follow that order.
  void SetUp() override {
    table_.Add(Rule("SETUP.EXE", "TEMP", "setup-temp-1"));
    table_.Add(Rule("A.EXE", "WINDOWS", "a-windows"));
    table_.Add(Rule("SETUP.EXE", "WINDOWS", "setup-windows"));
    table_.Add(Rule("SETUP.EXE", "TEMP", "setup-temp-2"));
    // ZZZZZ is compared as ordinary text and sorts behind the other folders used here.
    table_.Add(Rule("SETUP.EXE", "ZZZZZ", "setup-none"));
    // This name begins with SETUP.EXE, so a walk that compared only a prefix would wrongly include
    // it.
    table_.Add(Rule("SETUP.EXEC", "TEMP", "setup-exec"));
    table_.Add(Rule("Z.EXE", "TEMP", "z-temp"));
  }
  ItemList table_;
};

TEST_F(ItemListNameWalkTest, NameWalkVisitsTheProbesNameAndLocationInOrder) {
  struct Case {
    const char* name;
    const char* location;  // null: absent
    const char* visited;
  };
  // An empty or absent location lets a walk visit the name in all its folders; any other location
  // must match exactly. SYSTEM would sort in front of TEMP and A in front of all of them, yet
  // neither may land on a neighbour. Lower case and the shorter SETUP find nothing.
  const Case cases[] = {
      {"SETUP.EXE", "TEMP", "setup-temp-1 setup-temp-2"},
      {"SETUP.EXE", "WINDOWS", "setup-windows"},
      {"SETUP.EXE", "ZZZZZ", "setup-none"},
      {"SETUP.EXE", "", "setup-temp-1 setup-temp-2 setup-windows setup-none"},
      {"SETUP.EXE", nullptr,
       "setup-temp-1 setup-temp-2 setup-windows setup-none"},
      {"SETUP.EXE", "SYSTEM", ""},
      {"SETUP.EXE", "A", ""},
      {"setup.exe", "", ""},
      {"SETUP", "", ""},
      {"Z.EXE", "TEMP", "z-temp"},
      {"ZZ.EXE", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " +
                 (c.location ? c.location : "(absent)"));
    const ItemRecord probe = Rule(c.name, c.location, "probe");
    std::string walked;
    // FindByName starts the walk and FindNextByName continues it. Both are given the same probe,
    // because each step checks the entry it reaches against that probe.
    for (bool more = table_.FindByName(probe); more;
         more = table_.FindNextByName(probe)) {
      if (!walked.empty()) walked += ' ';
      walked += CurrentMarker(table_);
    }
    EXPECT_EQ(walked, c.visited) << "FindByName, FindNextByName";
    EXPECT_FALSE(table_.FindNextByName(probe)) << "stays ended";
    // The range has to hold the same entries as the walk, including the case where both are empty.
    EXPECT_EQ(RangeMarkers(table_.NameRange(probe)), c.visited) << "NameRange";
  }
}

TEST_F(ItemListNameWalkTest, RulesWithTheSameNameAndLocationAreAllKept) {
  const ItemRecord probe = Rule("SETUP.EXE", "TEMP", "probe");
  ASSERT_TRUE(table_.FindByName(probe));
  EXPECT_EQ(CurrentMarker(table_), "setup-temp-1");
  // The two rules agree in name and location and differ only in their marker, so the walk has to
  // stop at each of them.
  ASSERT_TRUE(table_.FindNextByName(probe));
  EXPECT_EQ(CurrentMarker(table_), "setup-temp-2");
  EXPECT_FALSE(table_.FindNextByName(probe));
  EXPECT_EQ(CurrentMarker(table_), "setup-temp-2")
      << "the end of the name walk keeps the current record";
  // For rules the count says nothing about how many there are; Size does.
  EXPECT_EQ(table_.Count(), 0) << "type-8 rules do not raise the count";
  EXPECT_EQ(table_.Size(), 7u);
}

TEST_F(ItemListNameWalkTest, FailedFindByNameKeepsTheCurrentRecord) {
  ASSERT_TRUE(table_.First());
  // The name sorts between two entries of the table, and the walk must not be left at that gap.
  EXPECT_FALSE(table_.FindByName(Rule("NOPE.EXE", "", "probe")));
  EXPECT_EQ(CurrentMarker(table_), "a-windows");
}

TEST_F(ItemListNameWalkTest, ConstLookupsDoNotMoveTheWalk) {
  ASSERT_TRUE(table_.First());
  ASSERT_TRUE(table_.Next());
  ASSERT_EQ(CurrentMarker(table_), "setup-temp-1");

  // The lookups go through a const reference, so only those that cannot change the list are
  // available.
  const ItemList& view = table_;
  const ItemRecord* found = view.FindConst(Rule("SETUP.EXE", "WINDOWS", "p"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Marker(*found), "setup-windows");
  EXPECT_EQ(view.FindConst(Rule("SETUP.EXE", "SYSTEM", "p")), nullptr);
  EXPECT_EQ(RangeMarkers(view.EqualRange(Rule("SETUP.EXE", "TEMP", "p"))),
            "setup-temp-1 setup-temp-2");
  // EqualRange compares the full key of the probe's type. SETUP.EXE exists, but not in SYSTEM, so
  // the range is empty rather than covering the name.
  EXPECT_TRUE(view.EqualRange(Rule("SETUP.EXE", "SYSTEM", "p")).empty());
  EXPECT_EQ(RangeMarkers(view.NameRange(Rule("SETUP.EXE", "", "p"))),
            "setup-temp-1 setup-temp-2 setup-windows setup-none");
  EXPECT_EQ(RangeMarkers(ItemList::Range(view.begin(), view.end())),
            "a-windows setup-temp-1 setup-temp-2 setup-windows setup-none "
            "setup-exec z-temp");

  // After all these lookups the walk still stands on its second entry, and the next step goes to
  // the third.
  EXPECT_EQ(CurrentMarker(table_), "setup-temp-1");
  ASSERT_TRUE(table_.Next());
  EXPECT_EQ(CurrentMarker(table_), "setup-temp-2");
}

TEST(ItemListTest, ConstLookupTakesAProbeOfAnotherTypeOrderedAlike) {
  ItemList threat_names;
  threat_names.Add(Make(1, 30, "Beta", "beta"));
  threat_names.Add(Make(1, 12, "Alpha", "alpha"));
  // Types 1 and 7 both order by id, so a type-7 probe can search type-1 entries. Its name is
  // absent and plays no part in the comparison.
  const ItemRecord* found = threat_names.FindConst(Make(7, 30, nullptr, "p"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name(), Text("Beta"));
  EXPECT_EQ(threat_names.FindConst(Make(7, 31, nullptr, "p")), nullptr);
  EXPECT_EQ(RangeMarkers(threat_names.EqualRange(Make(7, 12, nullptr, "p"))),
            "alpha");
  EXPECT_EQ(CurrentMarker(threat_names), "alpha")
      << "the last record added is still the current one";
}

// The lookup by one text finds what a probe record of the same type finds,
// in a table keyed by its key text (digests) and in one keyed by name.
TEST(ItemListTest, LookupByTextAgreesWithAProbeRecord) {
  ItemList digests, names;
  // The empty text is stored as an entry of its own, so a later lookup of "" has to succeed and
  // not be taken as a request for nothing.
  for (const char* text : {"D41D", "0E38", "FFFF", ""}) {
    ItemRecord digest = Make(2, -1, nullptr, text);
    digest.SetKeyText(text);
    digests.Add(digest);
    names.Add(Make(6, -1, text, text));
  }
  // The last three must miss: a shorter prefix, a longer text and a different case.
  for (const char* asked : {"D41D", "0E38", "FFFF", "", "D41", "D41D0", "0e38"}) {
    ItemRecord key_probe;
    key_probe.SetType(2);
    key_probe.SetKeyText(asked);
    // Equal pointers mean the same entry was found, or that both lookups found none.
    EXPECT_EQ(digests.FindConstByText(2, asked), digests.FindConst(key_probe)) << asked;
    ItemRecord name_probe;
    name_probe.SetType(6);
    name_probe.SetName(asked);
    EXPECT_EQ(names.FindConstByText(6, asked), names.FindConst(name_probe)) << asked;
    // Agreement alone would also hold if both lookups failed each time, so this states which texts
    // must be found.
    EXPECT_EQ(names.FindConstByText(6, asked) != nullptr,
              std::string(asked) == "D41D" || std::string(asked) == "0E38" ||
                  std::string(asked) == "FFFF" || std::string(asked).empty())
        << asked;
  }
}

// For rules, the lookup by name finds the first rule of that name whatever
// its folder: the one a name walk starts at.
TEST(ItemListTest, LookupOfARuleNameFindsTheFirstOfItsFolders) {
  ItemList rules;
  rules.Add(Rule("B.EXE", "ZZZZZ", "b-none"));
  rules.Add(Rule("B.EXE", "SYSTEM32", "b-system32"));
  rules.Add(Rule("B.EXE", "APPS", "b-apps"));
  rules.Add(Rule("A.DLL", "WINDOWS", "a-windows"));
  rules.Add(Rule("C.SYS", "DRIVERS", "c-drivers"));
  // The texts asked for include near misses around B.EXE, one character shorter and one longer,
  // and the empty name.
  for (const char* asked : {"A.DLL", "B.EXE", "C.SYS", "B.EX", "B.EXE2", "b.exe", "", "D"}) {
    ItemRecord probe;
    probe.SetType(8);
    probe.SetName(asked);
    // The probe has no location, so the range covers the name in all of its folders.
    const ItemList::Range walk = rules.NameRange(probe);
    const ItemRecord* found = rules.FindConstByText(8, asked);
    if (walk.empty()) {
      EXPECT_EQ(found, nullptr) << asked;
    } else {
      // The address of the first entry in the range is compared, so finding another rule of the
      // same name would fail.
      EXPECT_EQ(found, &*walk.begin()) << asked;
    }
  }
  // The B.EXE rules were added in the order ZZZZZ, SYSTEM32, APPS; the sorted order decides, not
  // the order of adding.
  const ItemRecord* first = rules.FindConstByText(8, "B.EXE");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->DataText(), Text("b-apps")) << "folders in order: APPS first";
}

TEST(ItemListTest, RemoveCurrentMovesToTheFollowingRecord) {
  ItemList list;
  list.Add(Make(6, 0, "a", "a"));
  list.Add(Make(6, 0, "b", "b"));
  list.Add(Make(6, 0, "c", "c"));
  ASSERT_EQ(list.Count(), 3);

  // Find places the walk on the middle entry, so that the removal has a following record to move
  // to.
  ASSERT_TRUE(list.Find(Make(6, 0, "b", "probe")));
  ASSERT_TRUE(list.RemoveCurrent());
  EXPECT_EQ(CurrentMarker(list), "c");
  EXPECT_EQ(list.Count(), 2);

  // With "c" gone there is nothing after it. The current record becomes null instead of falling
  // back to "a", and both Next and a further removal fail without touching the count.
  ASSERT_TRUE(list.RemoveCurrent()) << "removing the last record";
  EXPECT_EQ(list.Current(), nullptr);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(list.Next());
  EXPECT_FALSE(list.RemoveCurrent());
  // The remaining entry is reached again because a new walk starts with First.
  EXPECT_EQ(WalkMarkers(list), "a");
}

TEST(ItemListTest, RemoveCurrentLowersTheCountWhateverTheType) {
  ItemList trusted;
  trusted.Add(Make(1, 1, "Unknown", "one"));
  trusted.Add(Make(1, 2, "Unknown", "two"));
  ASSERT_EQ(trusted.Count(), 0);
  ASSERT_TRUE(trusted.First());
  ASSERT_TRUE(trusted.RemoveCurrent());
  // Adding type-1 entries leaves the count at 0, but a removal subtracts one for any type, so it
  // becomes -1 while one entry remains. Code that needs the number of entries has to use Size.
  EXPECT_EQ(trusted.Count(), -1);
  EXPECT_EQ(CurrentMarker(trusted), "two");
}

TEST(ItemListTest, RemovingTheNameWalkEntryLetsTheWalkGoOn) {
  ItemList table;
  table.Add(Rule("X.EXE", "A", "first"));
  table.Add(Rule("X.EXE", "B", "second"));
  // The empty location makes the walk cover both folders.
  const ItemRecord probe = Rule("X.EXE", "", "probe");
  ASSERT_TRUE(table.FindByName(probe));
  // The removal itself steps to the next rule. A loop that removes during a name walk has to look
  // at the new current record before calling FindNextByName, or it passes over that record.
  ASSERT_TRUE(table.RemoveCurrent());
  EXPECT_EQ(CurrentMarker(table), "second");
  // The name walk now stands on "second"; its next step is the end.
  EXPECT_FALSE(table.FindNextByName(probe));
  EXPECT_EQ(WalkMarkers(table), "second");
}

TEST(ItemListTest, NextIdRaisesTheCount) {
  ItemList table;
  // NextId raises the count and returns the new value, so it uses up a number even if no record is
  // added afterwards.
  EXPECT_EQ(table.NextId(), 1);
  EXPECT_EQ(table.NextId(), 2);
  EXPECT_EQ(table.Count(), 2);
  // Type 5 takes a fresh id from the same count: two calls of NextId have made it 2, so this
  // record gets 3 in place of its own 0.
  ASSERT_TRUE(table.Add(Make(5, 0, "name", "m")));
  EXPECT_EQ(table.Current()->Id(), 3) << "fresh ids follow NextId";
}

TEST(ItemListTest, TextListKeepsCopiesInOrder) {
  ItemList folders;
  EXPECT_EQ(folders.FirstText(), nullptr);
  std::string folder = "C:\\Cookies";
  folders.AppendText(folder);
  // Changing the original string afterwards shows that the list stored a copy.
  folder = "changed";
  folders.AppendText("D:\\More");
  // An empty text is an entry too. FirstText and NextText signal the end with a null pointer, so
  // the loop below does not stop at it.
  folders.AppendText("");

  std::vector<std::string> walked;
  for (const std::string* text = folders.FirstText(); text != nullptr;
       text = folders.NextText()) {
    walked.push_back(*text);
  }
  const std::vector<std::string> expected = {"C:\\Cookies", "D:\\More", ""};
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(folders.NextText(), nullptr) << "stays at the end";
  EXPECT_EQ(folders.Texts(), expected);

  folders.Clear();
  // The texts are kept apart from the records: Clear empties the latter and leaves these.
  EXPECT_EQ(folders.Texts(), expected) << "Clear removes only records";
}

// --- the identifier file
// --------------------------------------------------------

// Cuts every read into pieces of at most `piece` bytes, as a slow device or
// a pipe may.
class ShortReadPlatform : public platform::testing::ForwardingPlatform {
 public:
  // The target is held by reference and has to outlive this object. `piece` must be at least 1,
  // since 0 would make each read ask for nothing.
  ShortReadPlatform(platform::Platform& target, size_t piece)
      : ForwardingPlatform(target), piece_(piece) {}

  platform::Error OpenForReading(
      const std::string& path,
      std::unique_ptr<platform::ReadableFile>* file) override {
    std::unique_ptr<platform::ReadableFile> whole;
    platform::Error error = ForwardingPlatform::OpenForReading(path, &whole);
    // Only a successful open is wrapped. On failure the error is passed on and `*file` is left as
    // the caller had it.
    if (error == platform::kOk) {
      *file = std::make_unique<ShortReadFile>(std::move(whole), piece_);
    }
    return error;
  }

 private:
  // Owns the real file and shortens the requests made to it.
  class ShortReadFile : public platform::ReadableFile {
   public:
    ShortReadFile(std::unique_ptr<platform::ReadableFile> file, size_t piece)
        : file_(std::move(file)), piece_(piece) {}
    platform::Error Read(void* buffer, size_t count, size_t* got) override {
      // The inner file sets `got`, so the caller gets fewer bytes than it asked for before the
      // file has ended. A reader that took a short read for the end would stop too early.
      return file_->Read(buffer, std::min(count, piece_), got);
    }

   private:
    std::unique_ptr<platform::ReadableFile> file_;
    size_t piece_;
  };

  size_t piece_;
};

std::string LittleEndian(const std::vector<int32_t>& values) {
  std::string bytes;
  for (int32_t value : values) {
    // Shifting an unsigned copy makes negative values plain: -1 gives FF FF FF FF, and 5 gives 05
    // 00 00 00.
    uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  }
  return bytes;
}

std::vector<int32_t> Ids(const ItemList& list) {
  std::vector<int32_t> ids;
  // The ids come in list order, which for identifiers is ascending signed order, not file order.
  for (const ItemRecord& entry : list) ids.push_back(entry.Id());
  return ids;
}

constexpr const char* kTrustFile = "/data/TRUSTED.dat";

TEST(ItemListIdFileTest, ReadsLittleEndianIdentifiers) {
  struct Case {
    const char* what;
    std::string bytes;
    bool result;
    int32_t count;
    std::vector<int32_t> ids;
  };
  // Fewer than four bytes hold no value and make the load return false. For 5 and 5 the count is 2
  // although one entry exists: it counts the values read, including the one refused as a
  // duplicate. An incomplete last value is dropped. The smallest value is written as -2147483647 -
  // 1 because 2147483648 does not fit an int, and byte strings containing zeros are given their
  // length explicitly.
  const Case cases[] = {
      {"empty file", "", false, 0, {}},
      {"three bytes", std::string("\x05\x00\x00", 3), false, 0, {}},
      {"5 and 5", LittleEndian({5, 5}), true, 2, {5}},
      {"byte order", std::string("\x01\x02\x03\x04", 4), true, 1, {0x04030201}},
      {"signed values",
       LittleEndian({-1, 2147483647, -2147483647 - 1}),
       true,
       3,
       {-2147483647 - 1, -1, 2147483647}},
      {"a partial last value",
       LittleEndian({9, 3}) + std::string("\x07\x00", 2),
       true,
       2,
       {3, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::testing::MemoryPlatform platform;
    platform.PutFile(kTrustFile, c.bytes);
    ItemList trusted;
    // LoadIdFile takes no path and reads the one set here, so this call has to come first.
    trusted.SetFilePath(kTrustFile);
    // A value the load does not produce itself, so the check below proves that the error word was
    // written.
    int32_t error_word = 12345;
    EXPECT_EQ(trusted.LoadIdFile(platform, &error_word), c.result);
    // The word is -1 as soon as the file could be opened, even if it holds no value and the result
    // is false.
    EXPECT_EQ(error_word, -1);
    EXPECT_EQ(trusted.Count(), c.count);
    EXPECT_EQ(Ids(trusted), c.ids);
    for (const ItemRecord& entry : trusted) {
      // The file stores bare numbers, so each entry is given type 1 and the same placeholder name.
      EXPECT_EQ(entry.Type(), 1);
      EXPECT_EQ(entry.Name(), Text("Unknown"));
    }
  }
}

TEST(ItemListIdFileTest, MissingFileSetsTheErrorWordToZero) {
  platform::testing::MemoryPlatform platform;
  ItemList trusted;
  trusted.SetFilePath("/data/missing.dat");
  int32_t error_word = 12345;
  EXPECT_FALSE(trusted.LoadIdFile(platform, &error_word));
  // Both a missing and an empty file return false. The error word separates them: 0 here, -1 for a
  // file that was opened.
  EXPECT_EQ(error_word, 0);
  EXPECT_TRUE(trusted.Empty());
  EXPECT_EQ(trusted.Count(), 0);
}

TEST(ItemListIdFileTest, ValuesCutAcrossReadsAreJoined) {
  std::vector<int32_t> values;
  // The values differ from each other and span negative and positive numbers, from -1000000 to
  // 22757000, so no entry is refused and all 3001 must appear.
  for (int32_t i = 0; i < 3001; ++i) values.push_back(i * 7919 - 1000000);
  // Three bytes too few for another value end the file; they must not become a 3002nd entry.
  const std::string bytes =
      LittleEndian(values) + std::string("\x01\x02\x03", 3);
  std::vector<int32_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());

  platform::testing::MemoryPlatform memory;
  memory.PutFile(kTrustFile, bytes);
  // Pieces of 1 and 3 bytes split single values. 4095 is 4 * 1023 + 3, so a large read also ends
  // inside a value and its three bytes have to be carried over to the next. The largest size_t
  // leaves reads uncut.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4095}, size_t{5000},
                       static_cast<size_t>(-1)}) {
    SCOPED_TRACE("reads of at most " + std::to_string(piece) + " bytes");
    ShortReadPlatform platform(memory, piece);
    ItemList trusted;
    trusted.SetFilePath(kTrustFile);
    int32_t error_word = 0;
    EXPECT_TRUE(trusted.LoadIdFile(platform, &error_word));
    EXPECT_EQ(trusted.Count(), 3001);
    EXPECT_EQ(Ids(trusted), sorted);
  }
}

TEST(ItemListIdFileTest, ReadErrorKeepsWhatWasRead) {
  platform::testing::MemoryPlatform memory;
  memory.PutFile(kTrustFile, LittleEndian({8, 6, 4, 2}));
  platform::testing::FaultPlatform faults(memory);
  // The short reads sit on top of the faults, so each piece of five bytes counts as one read for
  // FailAt.
  ShortReadPlatform platform(faults, 5);
  // Two reads of 5 bytes give two whole values and half of the third; the
  // third read fails.
  faults.FailAt(platform::testing::FaultKind::kRead, 3, platform::kReadFault);
  ItemList trusted;
  trusted.SetFilePath(kTrustFile);
  int32_t error_word = 0;
  // The load still succeeds because two values arrived before the error; the two bytes of the
  // third are discarded.
  EXPECT_TRUE(trusted.LoadIdFile(platform, &error_word));
  // A read error does not show in the error word, which stays at -1 as after a complete load.
  EXPECT_EQ(error_word, -1);
  EXPECT_EQ(trusted.Count(), 2);
  EXPECT_EQ(Ids(trusted), (std::vector<int32_t>{6, 8}));
}

TEST(ItemListIdFileTest, AddsToWhatTheListHolds) {
  platform::testing::MemoryPlatform platform;
  platform.PutFile(kTrustFile, LittleEndian({3, 1}));
  ItemList trusted;
  // Adding a type-1 record does not raise the count, so the 2 expected below comes from the two
  // values in the file.
  trusted.Add(Make(1, 3, "Known", "before"));
  trusted.SetFilePath(kTrustFile);
  // A caller with no interest in the error word may pass null.
  EXPECT_TRUE(trusted.LoadIdFile(platform, nullptr));
  EXPECT_EQ(trusted.Count(), 2);
  EXPECT_EQ(Ids(trusted), (std::vector<int32_t>{1, 3}));
  // The 3 from the file is refused as a duplicate, so the older entry keeps its name and is not
  // renamed to "Unknown".
  EXPECT_EQ(trusted.FindConst(Make(1, 3, nullptr, "p"))->Name(), Text("Known"));
}

// --- merges -----------------------------------------------------------------

TEST(ItemListMergeTest, AddAllAddsEveryRecordByTheTargetsRules) {
  ItemList target;
  target.Add(Make(6, 0, "kept", "target"));
  ItemList source;
  source.Add(Make(6, 0, "new-b", "source"));
  source.Add(Make(6, 0, "kept", "source"));
  source.Add(Make(6, 0, "new-a", "source"));

  // Type 6 orders by name, which gives kept, new-a, new-b. The target's own "kept" stays in front,
  // and the result is true although one record was refused.
  EXPECT_TRUE(AddAll(&target, &source));
  EXPECT_EQ(WalkMarkers(target), "target source source")
      << "the equal name is refused";
  // One entry was there and two were taken; the refused one does not count.
  EXPECT_EQ(target.Count(), 3);
  EXPECT_EQ(source.Size(), 3u) << "the source keeps its records";

  // A null list on either side gives false, and the other list is left unchanged.
  EXPECT_FALSE(AddAll(nullptr, &source));
  EXPECT_FALSE(AddAll(&target, nullptr));
  EXPECT_EQ(target.Size(), 3u);
}

TEST(ItemListMergeTest, AddAllOfDetectionsNumbersThemInSourceOrder) {
  ItemList target;
  target.Add(Make(0, 0, "existing", "existing"));
  ItemList source;
  for (const char* marker : {"x", "y", "z"})
    source.Add(Make(0, 0, "d", marker));
  // In the source the three carry ids 1 to 3. The target numbers them again after its own entry,
  // so they become 2, 3 and 4.
  EXPECT_TRUE(AddAll(&target, &source));
  EXPECT_EQ(WalkMarkers(target), "existing x y z");
  EXPECT_EQ(Ids(target), (std::vector<int32_t>{1, 2, 3, 4}));

  // Type 0 refuses nothing, so a loop that also visited the entries it was adding would not end.
  // Only the four present at the start are added, and they receive ids 5 to 8.
  EXPECT_TRUE(AddAll(&target, &target)) << "a list added to itself";
  EXPECT_EQ(WalkMarkers(target), "existing x y z existing x y z");
  EXPECT_EQ(target.Count(), 8);
}

TEST(ItemListMergeTest, RemoveAllRemovesTheFirstEntryOfEachEqualKey) {
  ItemList target;
  target.Add(Rule("A.EXE", "TEMP", "a-1"));
  target.Add(Rule("A.EXE", "TEMP", "a-2"));
  target.Add(Rule("B.EXE", "TEMP", "b"));
  target.Add(Rule("C.EXE", "TEMP", "c"));
  ItemList removals;
  // Each removal record takes away at most one entry: of the two rules for A.EXE in TEMP only the
  // first goes.
  removals.Add(Rule("A.EXE", "TEMP", "remove"));
  removals.Add(Rule("C.EXE", "TEMP", "remove"));
  removals.Add(Rule("D.EXE", "TEMP", "remove"));

  // D.EXE has no match in the target, which does not turn the result into a failure.
  EXPECT_TRUE(RemoveAll(&target, &removals));
  EXPECT_EQ(WalkMarkers(target), "a-2 b");
  // Adding the rules left the count at 0, so two removals bring it to -2.
  EXPECT_EQ(target.Count(), -2) << "each removal lowers the count";
  EXPECT_EQ(removals.Size(), 3u);

  EXPECT_FALSE(RemoveAll(nullptr, &removals));
  EXPECT_FALSE(RemoveAll(&target, nullptr));

  // Here the list being read shrinks with each removal, and still both remaining entries have to
  // be reached and removed.
  EXPECT_TRUE(RemoveAll(&target, &target)) << "a list removed from itself";
  EXPECT_TRUE(target.Empty());
}

}  // namespace
}  // namespace vellum
