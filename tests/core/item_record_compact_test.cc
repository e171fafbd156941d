// Tests of the packed storage of ItemRecord: every combination of absent,
// empty and present texts with every shape of the number sets survives the
// block, texts longer than the short-length limit and over 64 KiB, many
// numbers, changes of one field among the others, the record's size, the
// block as one contiguous run, and what copying and moving do with it.
#include "records/item_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/item_list.h"

namespace vellum {
namespace {

// Six numbers, one pointer and a 64-bit shape word: 40 bytes on 64-bit
// targets (the multiset node then still rounds to the same allocation as
// with 32), 36 on 32-bit ones.
static_assert(sizeof(ItemRecord) <= 6 * sizeof(int32_t) + sizeof(void*) + 8,
              "ItemRecord grew");
// A set is one pointer wide, so the count and the numbers must both lie behind that pointer. A
// second member, such as a cached size, would stop the build here.
static_assert(sizeof(SizeSet) == sizeof(void*));
static_assert(sizeof(ThreatIdSet) == sizeof(void*));

using Text = std::optional<std::string_view>;
using OwnedText = std::optional<std::string>;

// Sizes both kTextFields and Model::texts, and one index f means the same field in both. A new
// text field needs an entry in the table and a larger count here.
constexpr int kFields = 5;

// One text field reached through plain function pointers, so a test can loop over the fields by
// index. The lambdas in the table capture nothing, which is what lets them convert to these
// pointers.
struct TextField {
  const char* name;
  void (*set)(ItemRecord&, const OwnedText&);
  // The result is a view that owns no bytes, so a test that changes the record afterwards keeps at
  // most the address and reads the text anew.
  Text (*get)(const ItemRecord&);
};

// The order here is the order of Model::texts. Tests also pick fields by number, for example 2 for
// the key text and 3 for the data text.
const TextField kTextFields[kFields] = {
    {"location",
     [](ItemRecord& r, const OwnedText& t) {
       // Absent and empty are different states: nullptr makes the text absent, while an empty
       // string passed as a string_view leaves it present with length 0. The same choice is made
       // for each field below.
       t ? r.SetLocation(std::string_view(*t)) : r.SetLocation(nullptr);
     },
     [](const ItemRecord& r) { return r.Location(); }},
    {"name",
     [](ItemRecord& r, const OwnedText& t) {
       t ? r.SetName(std::string_view(*t)) : r.SetName(nullptr);
     },
     [](const ItemRecord& r) { return r.Name(); }},
    {"key text",
     [](ItemRecord& r, const OwnedText& t) {
       t ? r.SetKeyText(std::string_view(*t)) : r.SetKeyText(nullptr);
     },
     [](const ItemRecord& r) { return r.KeyText(); }},
    {"data text",
     [](ItemRecord& r, const OwnedText& t) {
       t ? r.SetDataText(std::string_view(*t)) : r.SetDataText(nullptr);
     },
     [](const ItemRecord& r) { return r.DataText(); }},
    {"quarantine path",
     [](ItemRecord& r, const OwnedText& t) {
       t ? r.SetQuarantinePath(std::string_view(*t))
         : r.SetQuarantinePath(nullptr);
     },
     [](const ItemRecord& r) { return r.QuarantinePath(); }},
};

// What a record should hold.
struct Model {
  // Indexed like kTextFields. The model owns its strings, so it stays valid whatever happens to
  // the record's block.
  OwnedText texts[kFields];
  std::vector<uint32_t> sizes;  // ascending, no repeats
  std::vector<int32_t> ids;     // ascending, no repeats
  // In the order id, type, digest state, object kind, auto status, discovery time. SetNumbers and
  // ExpectHolds both rely on these positions.
  int32_t numbers[6] = {-1, 0, -1, -1, 0, 0};
};

template <typename T>
std::vector<T> Values(const NumberSet<T>& set) {
  // A set without storage has a null begin, and with an equally null end this gives an empty
  // vector, so callers need no special case.
  return std::vector<T>(set.begin(), set.end());
}

std::string Describe(const OwnedText& text) {
  if (!text) return "absent";
  // Only the length of a long text is printed; otherwise one failed check on a 70001-byte text
  // would flood the test log.
  if (text->size() > 40) return "text of " + std::to_string(text->size());
  return "\"" + *text + "\"";
}

std::string Describe(const Model& model) {
  std::string out;
  for (int f = 0; f < kFields; ++f) {
    out += std::string(kTextFields[f].name) + "=" + Describe(model.texts[f]) +
           " ";
  }
  out += "sizes=" + std::to_string(model.sizes.size()) +
         " ids=" + std::to_string(model.ids.size());
  return out;
}

// Taking the array by reference to exactly six elements makes an array of another length a compile
// error.
void SetNumbers(ItemRecord& record, const int32_t (&n)[6]) {
  record.SetId(n[0]);
  record.SetType(n[1]);
  record.SetDigestState(n[2]);
  record.SetObjectKind(n[3]);
  record.SetAutoStatus(n[4]);
  record.SetDiscoveryTime(n[5]);
}

// Builds `model` into a record, the texts before the sets or after them.
ItemRecord Build(const Model& model, bool sets_first) {
  ItemRecord record;
  SetNumbers(record, model.numbers);
  // Run before or after the texts, depending on sets_first. In one order the texts are added to a
  // record that already has numbers, in the other the numbers must go in without damaging texts
  // already stored. Both orders must end in the same record.
  auto sets = [&] {
    for (uint32_t size : model.sizes) record.AddSize(size);
    for (int32_t id : model.ids) record.AddThreatId(id);
  };
  if (sets_first) sets();
  for (int f = 0; f < kFields; ++f) kTextFields[f].set(record, model.texts[f]);
  if (!sets_first) sets();
  return record;
}

void ExpectHolds(const ItemRecord& record, const Model& model,
                 const std::string& what) {
  EXPECT_EQ(record.Id(), model.numbers[0]) << what;
  EXPECT_EQ(record.Type(), model.numbers[1]) << what;
  EXPECT_EQ(record.DigestState(), model.numbers[2]) << what;
  EXPECT_EQ(record.ObjectKind(), model.numbers[3]) << what;
  EXPECT_EQ(record.AutoStatus(), model.numbers[4]) << what;
  EXPECT_EQ(record.DiscoveryTime(), model.numbers[5]) << what;
  for (int f = 0; f < kFields; ++f) {
    const Text got = kTextFields[f].get(record);
    const OwnedText& want = model.texts[f];
    // This has to be an ASSERT, because the next step dereferences `got`. A failure leaves only
    // this helper: the remaining fields and the sets go unchecked, and the calling test carries
    // on.
    ASSERT_EQ(got.has_value(), want.has_value())
        << what << ": presence of " << kTextFields[f].name;
    if (want) {
      // Compared inside EXPECT_TRUE so that a mismatch prints the shortened description rather
      // than both texts in full.
      EXPECT_TRUE(*got == *want)
          << what << ": " << kTextFields[f].name << " is "
          << Describe(OwnedText(std::string(*got)));
    }
  }
  EXPECT_EQ(Values(record.Sizes()), model.sizes) << what;
  EXPECT_EQ(Values(record.ThreatIds()), model.ids) << what;
  // The emptiness and count are asked for separately, since the comparisons above only walk from
  // begin to end and would not notice a wrong stored count by themselves.
  EXPECT_EQ(record.Sizes().empty(), model.sizes.empty()) << what;
  EXPECT_EQ(record.ThreatIds().size(), model.ids.size()) << what;
}

// The texts a combination picks from: absent, empty, or a text with a zero
// byte and bytes above 0x7f.
OwnedText SmallText(int pick) {
  if (pick == 0) return std::nullopt;
  if (pick == 1) return std::string();
  // The length 5 is needed: built from the literal alone, the string would end at the zero byte
  // and hold just "a". The last escape stops before the z, which is not a hexadecimal digit, so
  // the bytes are a, 0x00, 0xff, 0x80 and z.
  return std::string("a\0\xff\x80z", 5);
}

std::vector<std::pair<const char*, Model>> SetShapes() {
  Model sizes_only;
  // The largest 32-bit value must come last. If sizes were compared as signed numbers it would
  // count as -1 and sort first.
  sizes_only.sizes = {0u, 7u, 4294967295u};
  Model ids_only;
  // Both ends of the signed range, with -1 before 0: an unsigned comparison would put the negative
  // ids last. The lowest value is written as a subtraction because 2147483648 does not fit in an
  // int.
  ids_only.ids = {-2147483647 - 1, -1, 0, 2147483647};
  Model both;
  both.sizes = {100u};
  both.ids = {42};
  std::vector<std::pair<const char*, Model>> shapes;
  shapes.emplace_back("no sets", Model());
  shapes.emplace_back("sizes only", sizes_only);
  shapes.emplace_back("ids only", ids_only);
  shapes.emplace_back("both sets", both);
  return shapes;
}

TEST(ItemRecordCompactTest, EveryCombinationOfTextsAndSetsRoundTrips) {
  int combinations = 1;
  // Three choices for each of five fields give 3^5 = 243 combinations. With four set shapes and
  // two build orders that makes 1944 records, each checked along with a copy.
  for (int f = 0; f < kFields; ++f) combinations *= 3;
  for (const auto& [shape_name, shape] : SetShapes()) {
    for (int combination = 0; combination < combinations; ++combination) {
      Model model = shape;
      // The combination is read as a number in base 3, one digit per field, lowest first.
      // Combination 5 gives the digits 2, 1, 0, 0, 0: a location with text, an empty name and the
      // other three absent.
      int pick = combination;
      for (int f = 0; f < kFields; ++f, pick /= 3) {
        model.texts[f] = SmallText(pick % 3);
        // Different fields hold different texts of different lengths.
        if (model.texts[f] && !model.texts[f]->empty()) {
          // Field f gets its own digit f times, so the lengths run from 5 for the location to 9
          // for the quarantine path. Two texts swapped, or a length stored for the wrong field,
          // then show up as a mismatch.
          model.texts[f]->append(static_cast<size_t>(f), char('0' + f));
        }
      }
      // The numbers change with the combination, so a number that was overwritten by the block's
      // bookkeeping or left over from elsewhere is noticed too.
      model.numbers[0] = combination;
      model.numbers[5] = -combination;
      for (bool sets_first : {false, true}) {
        const std::string what = std::string(shape_name) +
                                 (sets_first ? ", sets first: " : ": ") +
                                 Describe(model);
        const ItemRecord record = Build(model, sets_first);
        ExpectHolds(record, model, what);
        ExpectHolds(ItemRecord(record), model, what + " (copy)");
      }
    }
  }
}

TEST(ItemRecordCompactTest, LongTextsRoundTripInEveryField) {
  // 4094 is the longest length kept in the record itself; longer ones move
  // the lengths into the block.
  const size_t lengths[] = {4094, 4095, 4096, 65535, 65536, 70001};
  // 65535 and 65536 lie on either side of what 16 bits can count. A length cut to 16 bits would
  // turn 65536 into 0 and 70001 into 4465.
  for (size_t length : lengths) {
    for (int long_field = 0; long_field < kFields; ++long_field) {
      for (bool with_sets : {false, true}) {
        Model model;
        for (int f = 0; f < kFields; ++f) {
          // Even fields get a short text and odd ones stay absent, so the long text has neighbours
          // of both kinds. With the long text in field 1, the record holds "short 0", the long
          // text, "short 2", nothing and "short 4".
          model.texts[f] = f % 2 ? OwnedText() : OwnedText("short " +
                                                           std::to_string(f));
        }
        std::string text(length, '\0');
        for (size_t i = 0; i < length; ++i) {
          // The pattern repeats only after 251 bytes and starts at a value that depends on the
          // length, so a text read from a slightly wrong offset does not match. For length 4094
          // the first byte is 4094 % 251 = 78.
          text[i] = static_cast<char>((i * 131 + length) % 251);
        }
        model.texts[long_field] = text;
        if (with_sets) {
          model.sizes = {1u, 65536u};
          model.ids = {-5, 3, 70000};
        }
        const std::string what = "length " + std::to_string(length) + " in " +
                                 kTextFields[long_field].name +
                                 (with_sets ? " with sets" : "");
        for (bool sets_first : {false, true}) {
          const ItemRecord record = Build(model, sets_first);
          ExpectHolds(record, model, what);
          ExpectHolds(ItemRecord(record), model, what + " (copy)");
        }

        // Back to short: the same record holds the short texts again.
        ItemRecord record = Build(model, false);
        // This takes the record back across the limit: the lengths return to their short form
        // while the neighbouring texts and the sets must survive the change of layout.
        model.texts[long_field] = "now short";
        kTextFields[long_field].set(record, model.texts[long_field]);
        ExpectHolds(record, model, what + ", then short again");
      }
    }
  }

  // Every field long at once.
  Model all_long;
  for (int f = 0; f < kFields; ++f) {
    // The lengths run from 66000 to 66004, each above 65535, with a letter of its own per field.
    // The texts alone come to 330010 bytes, so the offsets of the later ones also need more than
    // 16 bits.
    all_long.texts[f] = std::string(66000 + static_cast<size_t>(f),
                                    static_cast<char>('A' + f));
  }
  all_long.ids = {1, 2, 3};
  ExpectHolds(Build(all_long, true), all_long, "every field long");
}

// A record holding something in every field, with a long text or not.
Model FullModel(bool with_long_text) {
  Model model;
  model.texts[0] = "C:\\Program Files\\";
  model.texts[1] = "cookie.txt";
  model.texts[2] = "0123456789abcdef0123456789ABCDEF";
  // 5000 bytes is past the short-length limit, so this flag selects between the two ways of
  // storing lengths.
  model.texts[3] = with_long_text ? std::string(5000, 'd') : "1|2";
  // Present but empty on purpose: it takes up no bytes, yet must not turn into an absent text when
  // its neighbours change.
  model.texts[4] = "";
  model.sizes = {7u, 100u};
  model.ids = {-4, 9};
  model.numbers[0] = 17;
  model.numbers[1] = 8;
  return model;
}

TEST(ItemRecordCompactTest, ChangingOneFieldKeepsEveryOther) {
  struct Change {
    const char* what;
    // Each change is made to the model and the record alike; ExpectHolds then compares the two. A
    // change that leaves the contents alone touches the record only.
    std::function<void(Model&, ItemRecord&)> apply;
  };
  std::vector<Change> changes;
  const std::pair<const char*, OwnedText> new_texts[] = {
      {"absent", std::nullopt},
      {"empty", std::string()},
      {"one byte", std::string("x")},
      {"longer", std::string(300, 'L')},
      {"long", std::string(9000, 'G')},
  };
  for (int f = 0; f < kFields; ++f) {
    for (const auto& [text_name, text] : new_texts) {
      // The init-capture gives the closure its own copy of the text, where `text` is a structured
      // binding rather than an ordinary variable.
      changes.push_back(
          {text_name, [f, text = text](Model& model, ItemRecord& record) {
             model.texts[f] = text;
             kTextFields[f].set(record, text);
           }});
      changes.back().what = text_name;
    }
  }
  changes.push_back({"add a size", [](Model& m, ItemRecord& r) {
                       // 50 belongs between 7 and 100, so the insertion has to open a gap inside
                       // the sizes rather than append.
                       m.sizes = {7u, 50u, 100u};
                       r.AddSize(50u);
                     }});
  changes.push_back({"add a present size", [](Model& m, ItemRecord& r) {
                       (void)m;
                       // 100 is already in the set, so the model stays as it is.
                       r.AddSize(100u);
                     }});
  changes.push_back({"clear the sizes", [](Model& m, ItemRecord& r) {
                       m.sizes.clear();
                       r.ClearSizes();
                     }});
  changes.push_back({"set the sizes", [](Model& m, ItemRecord& r) {
                       m.sizes = {1u, 2u, 3u};
                       // Given out of order; the record must still list them ascending.
                       r.SetSizes(SizeSet{3u, 1u, 2u});
                     }});
  changes.push_back({"add an id", [](Model& m, ItemRecord& r) {
                       m.ids = {-10, -4, 9};
                       // -10 sorts before every id already there, so this is an insertion at the
                       // very front.
                       r.AddThreatId(-10);
                     }});
  changes.push_back({"clear the ids", [](Model& m, ItemRecord& r) {
                       m.ids.clear();
                       r.ClearThreatIds();
                     }});
  changes.push_back({"set the ids to none", [](Model& m, ItemRecord& r) {
                       m.ids.clear();
                       // Setting an empty set must have the same effect as clearing the ids, with
                       // the sizes and texts left in place.
                       r.SetThreatIds(ThreatIdSet{});
                     }});
  changes.push_back({"set the ids from its own", [](Model& m, ItemRecord& r) {
                       (void)m;
                       // The argument is the very set being replaced. A setter that dropped the
                       // old numbers before reading the new ones would lose them.
                       r.SetThreatIds(r.ThreatIds());
                       r.SetSizes(r.Sizes());
                     }});
  changes.push_back({"set a text from another of its own",
                     [](Model& m, ItemRecord& r) {
                       m.texts[0] = m.texts[2]->substr(4, 10);
                       // The new location is a view into the record's own key text: "456789abcd",
                       // ten characters from position 4. Storing it changes the block that the
                       // view points into, so the bytes must be taken before the old ones are
                       // moved or released.
                       r.SetLocation(r.KeyText()->substr(4, 10));
                     }});

  for (bool with_long_text : {false, true}) {
    for (size_t i = 0; i < changes.size(); ++i) {
      const Change& change = changes[i];
      // The text changes come first in the list, five for each field, so i / 5 is the field and i
      // % 5 the new text. Change 7 is field 1, the name, set to "one byte". The 5 counts
      // new_texts, not the fields, and other changes must be added after these.
      const std::string what =
          "change " + std::to_string(i) + " (" + change.what + ")" +
          (i < kFields * 5 ? std::string(" of ") + kTextFields[i / 5].name
                           : std::string()) +
          (with_long_text ? ", record with a long text" : "");
      Model model = FullModel(with_long_text);
      // Each change starts from a freshly built record, so a failure points at that change alone
      // and not at the ones before it.
      ItemRecord record = Build(model, false);
      change.apply(model, record);
      ExpectHolds(record, model, what);
    }
  }
}

// Absent and empty both occupy zero bytes, so going from one to the other counts as a change to
// the same length. Such a change must be made in place: the other texts and the ids keep their
// addresses.
TEST(ItemRecordCompactTest, AChangeToTheSameLengthMovesNoOtherText) {
  struct Case {
    const char* what;
    int field;
    OwnedText before;
    OwnedText after;
  };
  const Case cases[] = {
      {"absent key text made empty", 2, std::nullopt, ""},
      {"empty key text made absent", 2, "", std::nullopt},
      {"name replaced by one as long", 1, "name", "NAME"},
      {"long data text replaced by one as long", 3, std::string(5000, 'a'),
       std::string(5000, 'b')},
      {"long data text: another field made empty", 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The cases on fields 0 and 3 need a long data text, so that the in-place change is also tried
    // while the lengths are kept in the block.
    Model model = FullModel(c.field == 0 || c.field == 3);
    if (c.field == 0) model.texts[3] = std::string(5000, 'a');
    model.texts[c.field] = c.before;
    ItemRecord record = Build(model, false);
    std::vector<const char*> before;
    for (const TextField& field : kTextFields) {
      const Text text = field.get(record);
      // Only addresses are kept, with null for an absent text; the bytes themselves are checked by
      // ExpectHolds.
      before.push_back(text ? text->data() : nullptr);
    }
    const int32_t* ids_before = record.ThreatIds().begin();
    model.texts[c.field] = c.after;
    kTextFields[c.field].set(record, c.after);
    ExpectHolds(record, model, c.what);
    for (int f = 0; f < kFields; ++f) {
      if (f == c.field) continue;
      const Text text = kTextFields[f].get(record);
      // An empty text has no bytes in the block, so its address is not held to anything. The
      // quarantine path of FullModel is skipped here for this reason.
      if (text && !text->empty()) {
        EXPECT_EQ(text->data(), before[static_cast<size_t>(f)])
            << c.what << ": " << kTextFields[f].name << " moved";
      }
    }
    // The ids are part of the same block, so an unchanged address here shows that the block was
    // not replaced.
    EXPECT_EQ(record.ThreatIds().begin(), ids_before) << c.what;
  }
}

TEST(ItemRecordCompactTest, ManyNumbersStayAscendingWithoutRepeats) {
  struct Case {
    const char* what;
    size_t count;
    bool one_by_one;
  };
  const Case cases[] = {
      {"3000 added one by one in shuffled order", 3000, true},
      {"200000 gathered in a set, then set at once", 200000, false},
  };
  for (const Case& c : cases) {
    // A fixed seed makes the shuffled order repeatable, so a failure can be run again with the
    // same library.
    std::mt19937 random(1234);
    std::vector<int32_t> ids;
    std::vector<uint32_t> sizes;
    for (size_t i = 0; i < c.count; ++i) {
      // The ids lie 7 apart, starting at -1000000, which leaves gaps for the check of an id that
      // is not there. The largest, for i = 199999, is 399993, well within range.
      ids.push_back(static_cast<int32_t>(i * 7) - 1000000);
      sizes.push_back(static_cast<uint32_t>(i) * 3u + 4000000000u % 3u);
    }
    // Appended last although it sorts first, so the gathered set must also accept a front
    // insertion once it is large.
    ids.push_back(std::numeric_limits<int32_t>::min());
    ids.push_back(std::numeric_limits<int32_t>::max());
    sizes.push_back(std::numeric_limits<uint32_t>::max());
    std::vector<int32_t> shuffled_ids = ids;
    std::vector<uint32_t> shuffled_sizes = sizes;
    std::shuffle(shuffled_ids.begin(), shuffled_ids.end(), random);
    std::shuffle(shuffled_sizes.begin(), shuffled_sizes.end(), random);

    ItemRecord record;
    record.SetName("many");
    // The texts go in before the numbers, so every growth of the sets has to carry them along.
    record.SetKeyText(std::string(500, 'k'));
    if (c.one_by_one) {
      // The repeated id has index i / 2, which is never beyond i, so it has been added already: at
      // i = 9 it is the one from i = 4.
      for (size_t i = 0; i < shuffled_ids.size(); ++i) {
        record.AddThreatId(shuffled_ids[i]);
        // There is one size fewer than there are ids, since two extreme ids but only one extreme
        // size were appended. The remainder keeps the index in range: with 3001 sizes, i = 3001
        // goes back to index 0 and adds a size a second time.
        record.AddSize(shuffled_sizes[i % shuffled_sizes.size()]);
        // A repeat adds nothing.
        record.AddThreatId(shuffled_ids[i / 2]);
      }
    } else {
      ThreatIdSet id_set;
      SizeSet size_set;
      // Mostly ascending (the extremes come last), as a table is read.
      for (int32_t id : ids) ASSERT_TRUE(id_set.Insert(id)) << c.what;
      for (uint32_t size : sizes) size_set.Insert(size);
      // Insert reports whether the value was new, so a value already in the set gives false.
      EXPECT_FALSE(id_set.Insert(shuffled_ids[0])) << c.what;
      record.SetThreatIds(id_set);
      record.SetSizes(size_set);
    }
    std::sort(ids.begin(), ids.end());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(Values(record.ThreatIds()), ids) << c.what;
    EXPECT_EQ(Values(record.Sizes()), sizes) << c.what;
    EXPECT_TRUE(record.ThreatIds().Contains(ids[ids.size() / 2])) << c.what;
    // After sorting, ids[1] is -1000000, so this asks for -999999, which falls in the gap before
    // the next id, -999993.
    EXPECT_FALSE(record.ThreatIds().Contains(ids[1] + 1)) << c.what;
    EXPECT_EQ(record.Name(), Text("many")) << c.what;
    EXPECT_EQ(record.KeyText()->size(), 500u) << c.what;

    const ItemRecord copy(record);
    EXPECT_TRUE(copy.ThreatIds() == record.ThreatIds()) << c.what;
    EXPECT_TRUE(copy.Sizes() == record.Sizes()) << c.what;
    EXPECT_EQ(copy.KeyText(), record.KeyText()) << c.what;
  }
}

// The first and last byte that a record's texts and sets occupy; a record
// keeps them in one block, so the run is what the block holds (and the
// block adds a count word of 4 bytes before the identifiers).
struct ByteSpan {
  // Both pointers stay null until something with bytes is covered.
  const char* first = nullptr;
  const char* last = nullptr;
  void Cover(const void* data, size_t bytes) {
    // An empty text has a usable address that need not lie in the block. Counting it would stretch
    // the run to some unrelated place in memory.
    if (bytes == 0) return;
    const char* begin = static_cast<const char*>(data);
    if (first == nullptr || begin < first) first = begin;
    if (last == nullptr || begin + bytes > last) last = begin + bytes;
  }
  // When nothing was covered this subtracts null from null, which is 0 in C++, so a record without
  // a block has a run of 0 bytes.
  size_t Bytes() const { return static_cast<size_t>(last - first); }
};

ByteSpan SpanOf(const ItemRecord& record) {
  ByteSpan run;
  for (const TextField& field : kTextFields) {
    const Text text = field.get(record);
    if (text) run.Cover(text->data(), text->size());
  }
  // For a record without a block begin() is null and the size 0, and Cover then ignores the range.
  run.Cover(record.Sizes().begin(), record.Sizes().size() * sizeof(uint32_t));
  run.Cover(record.ThreatIds().begin(),
            record.ThreatIds().size() * sizeof(int32_t));
  return run;
}

TEST(ItemRecordCompactTest, TextsAndSetsArePackedTogether) {
  struct Case {
    const char* what;
    Model model;
    // An upper bound, not an exact size. The sums in the cases come to 36, 82 and 5099 bytes, and
    // a tighter layout would still pass.
    size_t most_bytes;  // of the run from the first to the last byte
  };
  Model digest;
  digest.texts[2] = "d41d8cd98f00b204e9800998ecf8427e";
  digest.ids = {12345};
  Model full = FullModel(false);
  Model with_long = FullModel(true);
  const Case cases[] = {
      // A definitions digest entry: the id, then the 32 bytes.
      {"digest entry", digest, 4 + 32},
      // Ids, sizes (with their count word), then the texts' bytes.
      {"every field", full, 2 * 4 + 4 + 2 * 4 + 17 + 10 + 32 + 3},
      // The same with a table of five lengths before the texts.
      {"every field, one long", with_long,
       2 * 4 + 4 + 2 * 4 + 5 * 4 + 17 + 10 + 32 + 5000},
  };
  for (const Case& c : cases) {
    const ItemRecord record = Build(c.model, false);
    // Spare room left between the parts while the record was built step by step would push the run
    // past the bound, as would, in general, parts kept in separate allocations.
    EXPECT_LE(SpanOf(record).Bytes(), c.most_bytes) << c.what;
    const ItemRecord copy(record);
    EXPECT_LE(SpanOf(copy).Bytes(), c.most_bytes) << c.what << " (copy)";
  }
}

TEST(ItemRecordCompactTest, NoTextsOrOnlyEmptyTextsNeedNoBlock) {
  struct Case {
    const char* what;
    std::function<void(ItemRecord&)> fill;
  };
  const Case cases[] = {
      {"new record", [](ItemRecord&) {}},
      {"numbers only",
       [](ItemRecord& r) {
         r.SetId(5);
         r.SetDiscoveryTime(99);
       }},
      {"empty texts only",
       [](ItemRecord& r) {
         r.SetName("");
         // This view has a null data pointer and length 0. If the record reports the text as
         // present, the check further down still wants an address that is not null.
         r.SetKeyText(std::string_view());
         r.SetQuarantinePath("");
       }},
      {"texts and sets all removed again",
       [](ItemRecord& r) {
         r.SetName("gone");
         r.AddThreatId(4);
         r.AddSize(8);
         // The three removals take away the last contents one after another. Only when all are
         // gone may the block go as well, which the null begin() checks below demand.
         r.SetName(nullptr);
         r.ClearThreatIds();
         r.ClearSizes();
       }},
  };
  for (const Case& c : cases) {
    ItemRecord record;
    c.fill(record);
    // Without a block the identifiers view nothing at all.
    EXPECT_EQ(record.ThreatIds().begin(), nullptr) << c.what;
    EXPECT_EQ(record.Sizes().begin(), nullptr) << c.what;
    EXPECT_EQ(SpanOf(record).Bytes(), 0u) << c.what;
    // A present empty text still gives a place to copy from.
    for (const TextField& field : kTextFields) {
      const Text text = field.get(record);
      if (text) {
        EXPECT_NE(text->data(), nullptr) << c.what << ": " << field.name;
      }
    }
    // And a copy has none either.
    const ItemRecord copy(record);
    EXPECT_EQ(copy.ThreatIds().begin(), nullptr) << c.what << " (copy)";
    EXPECT_EQ(copy.Name(), record.Name()) << c.what << " (copy)";
    EXPECT_EQ(copy.KeyText(), record.KeyText()) << c.what << " (copy)";
  }
}

std::vector<std::pair<const char*, Model>> SampleModels() {
  Model digest;
  digest.texts[2] = "d41d8cd98f00b204e9800998ecf8427e";
  digest.ids = {7};
  digest.numbers[1] = 2;
  Model empty_texts;
  empty_texts.texts[1] = "";
  std::vector<std::pair<const char*, Model>> models;
  models.emplace_back("empty record", Model());
  models.emplace_back("empty texts", empty_texts);
  models.emplace_back("digest entry", digest);
  models.emplace_back("every field", FullModel(false));
  models.emplace_back("every field, one long", FullModel(true));
  return models;
}

TEST(ItemRecordCompactTest, CopyingCopiesTheBlockAndMovingTakesIt) {
  for (const auto& [name, model] : SampleModels()) {
    const std::string what = name;
    const ItemRecord original = Build(model, false);
    const ByteSpan original_run = SpanOf(original);

    // A copy holds the same in a block of its own.
    ItemRecord copy(original);
    ExpectHolds(copy, model, what + ": copy");
    // The samples without a block have a null first byte both in the original and in the copy, so
    // there are no addresses to tell apart.
    if (original_run.Bytes() != 0) {
      EXPECT_NE(SpanOf(copy).first, original_run.first) << what << ": copy";
    }
    // A text, an id and a size are each changed in the copy; a block shared between the two
    // records would let one of them show through in the original.
    copy.SetName("changed");
    copy.AddThreatId(1000);
    copy.AddSize(1000u);
    ExpectHolds(original, model, what + ": original after changing a copy");

    // Copy assignment over a record of another shape, and onto itself.
    ItemRecord assigned = Build(FullModel(true), true);
    assigned = original;
    ExpectHolds(assigned, model, what + ": copy assignment");
    // Assigning through a second name does the same as `assigned = assigned` without the compiler
    // warning about it. The assignment must not release the block it is about to copy from.
    ItemRecord& same = assigned;
    assigned = same;
    ExpectHolds(assigned, model, what + ": copy assignment to itself");

    // Moving takes the block: the texts and sets stay where they were.
    ItemRecord source(original);
    // The addresses have to be noted before the move, because afterwards `source` has no block to
    // ask.
    const ByteSpan source_run = SpanOf(source);
    const int32_t* ids = source.ThreatIds().begin();
    ItemRecord moved(std::move(source));
    ExpectHolds(moved, model, what + ": moved");
    // Equal addresses show that the block changed owner instead of being copied. For samples
    // without a block both sides are null.
    EXPECT_EQ(SpanOf(moved).first, source_run.first) << what << ": moved";
    EXPECT_EQ(moved.ThreatIds().begin(), ids) << what << ": moved";

    // The moved-from record keeps its numbers and holds nothing else.
    Model left;
    std::copy(std::begin(model.numbers), std::end(model.numbers),
              left.numbers);
    // Reading `source` after the move is intended: its state is part of what the record promises,
    // unlike the unspecified state of many moved-from library types.
    ExpectHolds(source, left, what + ": moved-from");
    // A moved-from record must be able to start a new block from nothing.
    source.SetKeyText("usable again");
    EXPECT_EQ(source.KeyText(), Text("usable again")) << what;

    // Move assignment over a record of another shape, and onto itself.
    ItemRecord target = Build(FullModel(false), true);
    target = std::move(moved);
    ExpectHolds(target, model, what + ": move assignment");
    // This is still the address noted before the first move: the block went from `source` to
    // `moved` and then to `target`.
    EXPECT_EQ(SpanOf(target).first, source_run.first) << what;
    ItemRecord& self = target;
    // Moving onto itself must not free the target's block first, since that is also the block to
    // be taken.
    target = std::move(self);
    ExpectHolds(target, model, what + ": move assignment to itself");
  }
}

TEST(ItemRecordCompactTest, ThreatIdsStayAtTheirAddressThroughChanges) {
  ItemRecord record;
  // Taken while the record is still empty, and kept through every step. The address is that of the
  // set object inside the record, not of its numbers, which may move as the block changes.
  const ThreatIdSet* ids = &record.ThreatIds();
  struct Step {
    const char* what;
    std::function<void(ItemRecord&)> apply;
    std::vector<int32_t> expected;
  };
  const Step steps[] = {
      {"first id", [](ItemRecord& r) { r.AddThreatId(5); }, {5}},
      {"a text", [](ItemRecord& r) { r.SetKeyText(std::string(6000, 'x')); },
       {5}},
      {"a size", [](ItemRecord& r) { r.AddSize(3u); }, {5}},
      {"more ids", [](ItemRecord& r) { r.SetThreatIds(ThreatIdSet{9, 1}); },
       {1, 9}},
      {"no texts", [](ItemRecord& r) { r.SetKeyText(nullptr); }, {1, 9}},
      {"no ids", [](ItemRecord& r) { r.ClearThreatIds(); }, {}},
  };
  // The steps build on one another in a single record, so each expected list is the state after
  // all steps so far. "more ids" replaces the 5 rather than adding to it.
  for (const Step& step : steps) {
    step.apply(record);
    EXPECT_EQ(&record.ThreatIds(), ids) << step.what;
    // Reads through the old pointer, so the set must both stay in place and show the current ids.
    EXPECT_EQ(Values(*ids), step.expected) << step.what;
  }
}

TEST(ItemRecordCompactTest, SetsTakenFromARecordAreIndependentCopies) {
  ItemRecord record;
  record.SetName("n");
  record.AddThreatId(3);
  record.AddThreatId(1);
  record.AddSize(20u);

  struct Case {
    const char* what;
    std::function<ThreatIdSet(const ItemRecord&)> take;
  };
  const Case cases[] = {
      {"copy construction", [](const ItemRecord& r) { return r.ThreatIds(); }},
      {"copy assignment",
       [](const ItemRecord& r) {
         // Starts with other numbers, more of them than the record has, so leftovers from before
         // the assignment would be seen.
         ThreatIdSet set{100, 200, 300};
         set = r.ThreatIds();
         return set;
       }},
      {"a move of a const view copies",
       [](const ItemRecord& r) {
         // The record hands out a const set, so std::move yields a const rvalue. That binds to the
         // copy constructor, and the record keeps its ids.
         ThreatIdSet set(std::move(r.ThreatIds()));
         return set;
       }},
  };
  for (const Case& c : cases) {
    ThreatIdSet taken = c.take(record);
    EXPECT_TRUE(taken == record.ThreatIds()) << c.what;
    EXPECT_NE(taken.begin(), record.ThreatIds().begin()) << c.what;
    // 2 belongs between 1 and 3, so the copy has to shift its own numbers. If it shared storage
    // with the record, the record's ids would change as well.
    EXPECT_TRUE(taken.Insert(2)) << c.what;
    EXPECT_EQ(Values(taken), (std::vector<int32_t>{1, 2, 3})) << c.what;
    EXPECT_EQ(Values(record.ThreatIds()), (std::vector<int32_t>{1, 3}))
        << c.what;
    // Clearing the copy must leave the record alone. All the cases use the same record, so damage
    // done by one would also fail the next.
    taken.Clear();
    EXPECT_TRUE(taken.empty()) << c.what;
    EXPECT_FALSE(taken == record.ThreatIds()) << c.what;
  }

  // A set of the sizes outlives the record.
  SizeSet sizes;
  {
    ItemRecord temporary(record);
    // The temporary record is destroyed at the end of this block, so the assigned set must own its
    // numbers. A mere view would be left pointing at released memory.
    sizes = temporary.Sizes();
  }
  EXPECT_EQ(Values(sizes), (std::vector<uint32_t>{20u}))
      << "sizes copied from a record that is gone";
}

TEST(ItemRecordCompactTest, StandaloneSetsGrowAndMove) {
  struct Case {
    const char* what;
    std::vector<int32_t> inserts;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {4}, {4}},
      {"descending across growth", {9, 8, 7, 6, 5, 4, 3, 2, 1},
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"repeats", {2, 2, 1, 2, 1}, {1, 2}},
  };
  for (const Case& c : cases) {
    // Filled and then cleared, so the inserts start on a set that has been used before rather than
    // on a new one.
    ThreatIdSet set{50, 40};
    set.Clear();
    // In the descending case every value goes in front of all the others, so growth and shifting
    // happen together.
    for (int32_t value : c.inserts) set.Insert(value);
    EXPECT_EQ(Values(set), c.expected) << c.what;
    ThreatIdSet moved(std::move(set));
    EXPECT_EQ(Values(moved), c.expected) << c.what << " (moved)";
    // A moved-from set is required to be empty, not just valid.
    EXPECT_TRUE(set.empty()) << c.what << " (moved-from)";
    ThreatIdSet assigned{1};
    assigned = std::move(moved);
    EXPECT_EQ(Values(assigned), c.expected) << c.what << " (move assigned)";
    EXPECT_TRUE(assigned == ThreatIdSet(assigned)) << c.what;
  }
}

TEST(ItemRecordCompactTest, DigestEntriesInAListKeepTheirThreats) {
  // As the definitions build their digest table: type 2, the key text, one
  // id each; then a second id gathered by some of them through Current().
  ItemList list;
  constexpr int kEntries = 2000;
  // The text depends on i alone, so the loop that searches can rebuild the keys of the loop that
  // adds. Each digit comes from bits 16 to 19 of x: for x = 0x12345678 these give 4. The
  // arithmetic is unsigned, so overflow wraps around and is well defined.
  auto digest_of = [](int i) {
    std::string text(32, '0');
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u;
    for (char& c : text) {
      x = x * 1103515245u + 12345u;
      c = "0123456789abcdef"[(x >> 16) & 15];
    }
    return text;
  };
  // Counting starts at 1 because -i serves as the second id: for 0 it would equal the first and
  // add nothing.
  for (int i = 1; i <= kEntries; ++i) {
    ItemRecord probe;
    probe.SetType(2);
    probe.SetId(i);
    probe.SetKeyText(digest_of(i));
    probe.AddThreatId(i);
    ASSERT_TRUE(list.Add(probe)) << "entry " << i;
  }
  ASSERT_EQ(list.Size(), static_cast<size_t>(kEntries));
  // One slot more than there are entries, so that i can be the index directly; slot 0 stays null.
  std::vector<const ThreatIdSet*> threats(kEntries + 1);
  for (int i = 1; i <= kEntries; ++i) {
    ItemRecord probe;
    probe.SetType(2);
    // The probe carries no entry number and no threat ids, so the entry must be found without
    // them. Find then makes it the one that Current() returns.
    probe.SetKeyText(digest_of(i));
    ASSERT_TRUE(list.Find(probe)) << "entry " << i;
    // Kept before the second id is added, so the pointer has to survive that change to its own
    // record as well as all the later searches and changes.
    threats[static_cast<size_t>(i)] = &list.Current()->ThreatIds();
    if (i % 3 == 0) list.Current()->AddThreatId(-i);
  }
  for (int i = 1; i <= kEntries; ++i) {
    std::vector<int32_t> expected = {i};
    // The negative id sorts first, so entry 6 is expected to hold -6, 6 and entry 7 just 7.
    if (i % 3 == 0) expected.insert(expected.begin(), -i);
    EXPECT_EQ(Values(*threats[static_cast<size_t>(i)]), expected)
        << "entry " << i;
  }
}

}  // namespace
}  // namespace vellum
