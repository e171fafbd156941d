// Tests of ItemRecord: initial values, texts that are absent or empty,
// copies, the number sets, the order by type and the threat identifier text.
#include "records/item_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {
namespace {

using Text = std::optional<std::string_view>;

// Copies the set in iteration order, so comparing two results checks order as well as membership:
// a set with the right members in the wrong order still fails.
template <typename T>
std::vector<T> Values(const NumberSet<T>& set) {
  return std::vector<T>(set.begin(), set.end());
}

// One text property of a record reached through callables, so that a test can run the same checks
// over the whole table. The name serves the failure messages.
struct TextField {
  const char* name;
  // Takes a C string; a null pointer makes the text absent.
  std::function<void(ItemRecord&, const char*)> set;
  // Takes a counted view, which can carry zero bytes but cannot express absence: even a view with
  // a null data pointer stores an empty text.
  std::function<void(ItemRecord&, std::string_view)> set_view;
  std::function<Text(const ItemRecord&)> get;
};

// The parameter type of each lambda picks the setter overload, const char* or string_view. A text
// property listed here comes under the initial-value, absent-or-empty, own-copy and whole-record
// checks at once; one left out is compared by none of them.
std::vector<TextField> TextFields() {
  return {
      {"location", [](ItemRecord& r, const char* t) { r.SetLocation(t); },
       [](ItemRecord& r, std::string_view t) { r.SetLocation(t); },
       [](const ItemRecord& r) { return r.Location(); }},
      {"name", [](ItemRecord& r, const char* t) { r.SetName(t); },
       [](ItemRecord& r, std::string_view t) { r.SetName(t); },
       [](const ItemRecord& r) { return r.Name(); }},
      {"key text", [](ItemRecord& r, const char* t) { r.SetKeyText(t); },
       [](ItemRecord& r, std::string_view t) { r.SetKeyText(t); },
       [](const ItemRecord& r) { return r.KeyText(); }},
      {"data text", [](ItemRecord& r, const char* t) { r.SetDataText(t); },
       [](ItemRecord& r, std::string_view t) { r.SetDataText(t); },
       [](const ItemRecord& r) { return r.DataText(); }},
      {"quarantine path",
       [](ItemRecord& r, const char* t) { r.SetQuarantinePath(t); },
       [](ItemRecord& r, std::string_view t) { r.SetQuarantinePath(t); },
       [](const ItemRecord& r) { return r.QuarantinePath(); }},
  };
}

TEST(ItemRecordTest, NewRecordHoldsInitialValues) {
  ItemRecord record;
  EXPECT_EQ(record.Id(), -1);
  EXPECT_EQ(record.Type(), 0);
  EXPECT_EQ(record.DigestState(), -1);
  EXPECT_EQ(record.ObjectKind(), -1);
  EXPECT_EQ(record.AutoStatus(), 0);
  EXPECT_EQ(record.DiscoveryTime(), 0);
  EXPECT_TRUE(record.Sizes().empty());
  EXPECT_TRUE(record.ThreatIds().empty());
  // A new record's texts must be absent, not empty. Comparing with nullopt tells the two apart,
  // since an optional holding "" is not equal to it.
  for (const TextField& field : TextFields()) {
    EXPECT_EQ(field.get(record), std::nullopt) << field.name;
  }
}

// The steps share one record on purpose: each setter call has to replace what the one before left,
// including going from a text to absent and back.
TEST(ItemRecordTest, TextSettersDistinguishAbsentFromEmpty) {
  for (const TextField& field : TextFields()) {
    SCOPED_TRACE(field.name);
    ItemRecord record;
    field.set(record, "");
    // This is an ASSERT because the next line dereferences the optional, which is undefined when
    // it holds nothing.
    ASSERT_TRUE(field.get(record).has_value());
    EXPECT_EQ(*field.get(record), "");

    field.set(record, "C:\\Program Files");
    EXPECT_EQ(field.get(record), Text("C:\\Program Files"));

    field.set(record, nullptr);
    EXPECT_EQ(field.get(record), std::nullopt);

    // The length is given because a view built from the literal alone would stop at the zero byte
    // and hold just "ab". The comparison below therefore covers all five bytes.
    field.set_view(record, std::string_view("ab\0cd", 5));
    EXPECT_EQ(field.get(record), Text(std::string_view("ab\0cd", 5)));

    field.set_view(record, std::string_view());
    EXPECT_EQ(field.get(record), Text(""));
  }
}

TEST(ItemRecordTest, TextSetterKeepsItsOwnCopy) {
  for (const TextField& field : TextFields()) {
    SCOPED_TRACE(field.name);
    ItemRecord record;
    std::string source = "original";
    field.set(record, source.c_str());
    // "changed!" has the same eight characters' length as "original", so it fits the storage the
    // string already holds. A setter that had kept the pointer would most likely show the new text
    // here.
    source.assign("changed!");
    EXPECT_EQ(field.get(record), Text("original"));

    // A record may be given a part of its own text.
    field.set_view(record, field.get(record)->substr(2, 4));
    // Characters 2 to 5 of "original" are "igin". The view passed in may point into the text being
    // replaced, so the setter must not release or overwrite the old text before it has read the
    // new one.
    EXPECT_EQ(field.get(record), Text("igin"));
  }
}

// Uses EXPECT throughout, so one run reports all the differing fields. A field newly added to the
// record has to be added here or, if it is a text, to TextFields; otherwise a copy that drops it
// goes unnoticed.
void ExpectSameRecord(const ItemRecord& copy, const ItemRecord& original) {
  EXPECT_EQ(copy.Id(), original.Id());
  EXPECT_EQ(copy.Type(), original.Type());
  EXPECT_EQ(copy.DigestState(), original.DigestState());
  EXPECT_EQ(copy.ObjectKind(), original.ObjectKind());
  EXPECT_EQ(copy.AutoStatus(), original.AutoStatus());
  EXPECT_EQ(copy.DiscoveryTime(), original.DiscoveryTime());
  for (const TextField& field : TextFields()) {
    EXPECT_EQ(field.get(copy), field.get(original)) << field.name;
    // The optionals above already differ when one is absent and the other empty; this check makes
    // that kind of mismatch plain in the output.
    EXPECT_EQ(field.get(copy).has_value(), field.get(original).has_value())
        << field.name;
  }
  EXPECT_EQ(Values(copy.Sizes()), Values(original.Sizes()));
  EXPECT_EQ(Values(copy.ThreatIds()), Values(original.ThreatIds()));
}

// The numbers all differ from those of a new record (id 17 against -1, type 8 against 0), so a
// field that a copy skips keeps its initial value and is caught. The texts cover the three states:
// empty, filled and absent.
ItemRecord SampleRecord() {
  ItemRecord record;
  record.SetId(17);
  record.SetType(8);
  record.SetDigestState(1);
  record.SetObjectKind(7);
  record.SetAutoStatus(2);
  record.SetDiscoveryTime(1110031629);
  record.SetLocation("");        // empty
  record.SetName("cookie.txt");  // a text
  record.SetKeyText(nullptr);    // absent
  record.SetDataText("1|2");
  record.SetQuarantinePath("");
  record.AddSize(100);
  record.AddSize(7);
  record.AddThreatId(-4);
  record.AddThreatId(9);
  return record;
}

TEST(ItemRecordTest, CopyAndAssignmentKeepEveryFieldAndAbsentVersusEmpty) {
  const ItemRecord original = SampleRecord();
  {
    SCOPED_TRACE("copy construction");
    ItemRecord copy(original);
    ExpectSameRecord(copy, original);
  }
  {
    SCOPED_TRACE("copy assignment over a record holding other values");
    ItemRecord copy;
    // The target starts out opposite to the sample, with a key text where the sample has none and
    // no location where the sample has an empty one. An assignment that skipped absent texts would
    // leave "present before" behind.
    copy.SetKeyText("present before");
    copy.SetLocation(nullptr);
    // Assignment must replace the sets, not merge them: the result is {7, 100}, without this 1.
    copy.AddSize(1);
    copy = original;
    ExpectSameRecord(copy, original);
  }
  {
    SCOPED_TRACE("the copy is independent of the original");
    ItemRecord copy(original);
    // Changes a text and a set, as storage shared with the original could show up in either.
    copy.SetName("other");
    copy.AddThreatId(50);
    EXPECT_EQ(original.Name(), Text("cookie.txt"));
    EXPECT_EQ(Values(original.ThreatIds()), (std::vector<int32_t>{-4, 9}));
  }
}

TEST(ItemRecordTest, NumberSetsAreAscendingWithoutRepeats) {
  ItemRecord record;
  // 4000000000 is above the largest int32_t; a set that compared sizes as signed would read it as
  // -294967296 and put it before 0. The repeated 100 is kept once, and 0 is an ordinary member.
  for (uint32_t size : {500u, 100u, 4000000000u, 100u, 0u})
    record.AddSize(size);
  EXPECT_EQ(Values(record.Sizes()),
            (std::vector<uint32_t>{0u, 100u, 500u, 4000000000u}));
  EXPECT_TRUE(record.Sizes().Contains(500u));
  EXPECT_FALSE(record.Sizes().Contains(501u));

  // Threat ids are signed, so -3 comes first; an unsigned comparison would put it last.
  for (int32_t id : {12, -3, 7, 12, -3}) record.AddThreatId(id);
  EXPECT_EQ(Values(record.ThreatIds()), (std::vector<int32_t>{-3, 7, 12}));

  record.ClearSizes();
  EXPECT_TRUE(record.Sizes().empty());
  EXPECT_EQ(record.ThreatIds().size(), 3u) << "clearing sizes keeps the ids";

  // The list is out of order and holds 9 twice, so sorting and dropping repeats are checked for a
  // set built from a list as well as for one filled by AddSize.
  record.SetSizes(SizeSet{9u, 2u, 9u});
  EXPECT_EQ(Values(record.Sizes()), (std::vector<uint32_t>{2u, 9u}));
  // Setting replaces the whole set: -3, 7 and 12 are gone, not joined by 5.
  record.SetThreatIds(ThreatIdSet{5});
  EXPECT_EQ(Values(record.ThreatIds()), (std::vector<int32_t>{5}));
  record.ClearThreatIds();
  EXPECT_TRUE(record.ThreatIds().empty());
}

// Builds a record of a type with only the fields a case names; the other
// texts stay absent.
class Ordered {
 public:
  explicit Ordered(int32_t type) { record_.SetType(type); }
  // Like the other setters, returns the builder itself, so a table row can describe a record in
  // one expression.
  Ordered& Id(int32_t id) {
    record_.SetId(id);
    return *this;
  }
  Ordered& Name(const char* text) {
    record_.SetName(text);
    return *this;
  }
  Ordered& Location(const char* text) {
    record_.SetLocation(text);
    return *this;
  }
  Ordered& Key(const char* text) {
    record_.SetKeyText(text);
    return *this;
  }
  // The implicit conversion lets a chain of calls initialize an ItemRecord directly. It returns a
  // copy, so the record outlives the temporary builder.
  operator ItemRecord() const { return record_; }

 private:
  ItemRecord record_;
};

TEST(ItemRecordTest, PrecedesOrdersByTheFieldsOfTheType) {
  struct Case {
    const char* what;
    ItemRecord a;
    ItemRecord b;
    // Both directions are stated because false in both is how a row expresses a tie.
    bool a_before_b;
    bool b_before_a;
  };
  // Many rows set another field to pull the opposite way. In the first, id 1 has the name "z" and
  // id 2 the name "a", so an order by name would give the reverse result.
  const Case cases[] = {
      {"type 0 by id", Ordered(0).Id(1).Name("z"), Ordered(0).Id(2).Name("a"),
       true, false},
      {"type 1 by id", Ordered(1).Id(-5), Ordered(1).Id(3), true, false},
      {"type 7 by id only", Ordered(7).Id(9), Ordered(7).Id(9).Name("x"), false,
       false},
      {"other type 42 by id", Ordered(42).Id(4).Key("b"),
       Ordered(42).Id(3).Key("a"), false, true},
      {"other type -1 by id", Ordered(-1).Id(0), Ordered(-1).Id(1), true,
       false},
      {"type 2 by key text", Ordered(2).Id(9).Key("A1"),
       Ordered(2).Id(1).Key("B0"), true, false},
      {"type 2 ignores the name", Ordered(2).Name("a").Key("K"),
       Ordered(2).Name("b").Key("K"), false, false},
      {"type 3 by name", Ordered(3).Name("alpha"), Ordered(3).Name("beta"),
       true, false},
      {"type 4 by name", Ordered(4).Id(1).Name("b"), Ordered(4).Id(2).Name("a"),
       false, true},
      {"type 5 by name only", Ordered(5).Name("same"),
       Ordered(5).Name("same").Location("x"), false, false},
      {"type 6 by name", Ordered(6).Name("a").Key("z"),
       Ordered(6).Name("b").Key("a"), true, false},
      {"type 8 by name first", Ordered(8).Name("A").Location("Z"),
       Ordered(8).Name("B").Location("A"), true, false},
      {"type 8 then by location", Ordered(8).Name("A").Location("X"),
       Ordered(8).Name("A").Location("Y"), true, false},
      {"type 8 equal name and location",
       Ordered(8).Id(1).Name("A").Location("X"),
       Ordered(8).Id(2).Name("A").Location("X"), false, false},
      {"type 9 by key text first", Ordered(9).Name("Z").Key("A"),
       Ordered(9).Name("A").Key("B"), true, false},
      {"type 9 then by name", Ordered(9).Name("M").Key("K"),
       Ordered(9).Name("N").Key("K"), true, false},
      {"a prefix comes first", Ordered(3).Name("abc"), Ordered(3).Name("abcd"),
       true, false},
      {"bytes compare unsigned", Ordered(3).Name("z"), Ordered(3).Name("\x80"),
       true, false},
      {"upper case before lower case", Ordered(3).Name("Z"),
       Ordered(3).Name("a"), true, false},
      {"absent orders as empty", Ordered(3), Ordered(3).Name(""), false, false},
      {"absent before a text", Ordered(3), Ordered(3).Name("a"), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Precedes(c.b), c.a_before_b) << c.what;
    EXPECT_EQ(c.b.Precedes(c.a), c.b_before_a) << c.what;
  }
}

TEST(ItemRecordTest, PrecedesUsesTheOrderOfTheLeftRecordsType) {
  // By id as type 1 (5 < 7); by name as type 3 ("b" after "a").
  ItemRecord by_id = Ordered(1).Id(5).Name("b");
  // Each record precedes the other here, so Precedes is not a consistent order across mixed types,
  // and a sort over such records needs one type fixed for all comparisons, as PrecedesByType does.
  ItemRecord by_name = Ordered(3).Id(7).Name("a");
  EXPECT_TRUE(by_id.Precedes(by_name));
  EXPECT_TRUE(by_name.Precedes(by_id));
  // The type argument overrides the records' own types: names are compared although by_id has type
  // 1, and "a" comes before "b".
  EXPECT_TRUE(ItemRecord::PrecedesByType(3, by_name, by_id));
  EXPECT_FALSE(ItemRecord::PrecedesByType(3, by_id, by_name));
}

TEST(ItemRecordTest, ThreatIdTextJoinsAscendingIdsWithCommas) {
  struct Case {
    std::vector<int32_t> ids;
    const char* text;
  };
  // The smallest int32_t is written as a subtraction because 2147483648 by itself does not fit an
  // int.
  const Case cases[] = {
      {{12, 3, 7}, "3,7,12"},
      {{}, ""},
      {{9}, "9"},
      {{0, -7}, "-7,0"},
      {{2147483647, -2147483647 - 1}, "-2147483648,2147483647"},
  };
  for (const Case& c : cases) {
    ItemRecord record;
    for (int32_t id : c.ids) record.AddThreatId(id);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(record.ThreatIdText(), c.text);

    // The call receives no buffer size, so the caller must provide the room. The longest text here
    // has 22 characters plus the terminator.
    char buffer[64];
    // With no zero byte in the buffer beforehand, the terminator has to come from the call itself.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(record.ThreatIdText(buffer));
    const size_t length = std::strlen(c.text);
    EXPECT_EQ(std::string(buffer), c.text);
    // For "3,7,12" the length is 6, so byte 6 is the terminator and byte 7 must still be 'x'.
    EXPECT_EQ(buffer[length + 1], 'x') << "wrote past the terminator";
  }
}

TEST(ItemRecordTest, ThreatIdTextWithoutDestinationFails) {
  ItemRecord record;
  // An empty set succeeds with an empty text, so an id is added to show that the failure comes
  // from the null destination.
  record.AddThreatId(1);
  EXPECT_FALSE(record.ThreatIdText(nullptr));
}

}  // namespace
}  // namespace vellum
