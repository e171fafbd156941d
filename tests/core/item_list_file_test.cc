// ItemListFile: the serialised record, lists saved and loaded again, the
// disposal's save of the detections, and what damaged or hostile files do
// to a load.
#include "detections/item_list_file.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/cipher_records.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "vellum/build_keys.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;

const std::string kPath = std::string("data") + platform::PathSeparator() + "list.dat";

// Builds the plain bytes of a serialised record field by field.
class Plain {
 public:
  Plain& Word(uint32_t word) {
    // Bytes go out lowest first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    // The narrowing to char keeps just the low eight bits of each shifted value.
    for (int shift = 0; shift < 32; shift += 8) bytes_ += static_cast<char>(word >> shift);
    return *this;
  }
  // The text follows its length word with no terminator, so "ab" takes six bytes: 02 00 00 00,
  // then the two letters.
  Plain& Text(std::string_view text) {
    Word(static_cast<uint32_t>(text.size()));
    bytes_.append(text);
    return *this;
  }
  // An absent text is the length word 0xFFFFFFFF with no bytes after it. Text("") writes the
  // length 0 instead, and a load has to keep the two apart.
  Plain& Absent() { return Word(0xFFFFFFFFu); }
  // Raw bytes without a length word let a case make the length it wrote disagree with what really
  // follows.
  Plain& Bytes(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
  }
  // id, type, digest state, object kind, discovery time.
  Plain& Numbers(int32_t id, int32_t type) {
    // The last three values are fixed, which is why the expected lines further down read digest=1
    // kind=0 time=1000. Together the five numbers take 20 bytes.
    return Word(static_cast<uint32_t>(id)).Word(static_cast<uint32_t>(type)).Word(1).Word(0).Word(1000);
  }
  const std::string& Get() const { return bytes_; }

 private:
  std::string bytes_;
};

// The eight plain bytes in front of each cipher record: first the count of cipher bytes that
// follow, then how many of them are data once deciphered. Cases pass values that contradict each
// other or the bytes behind them.
std::string Lengths(uint32_t padded, uint32_t plain) {
  return Plain().Word(padded).Word(plain).Get();
}

// A file of cipher records holding `plains`, written with the record writer
// and the list key.
std::string ListFile(const std::vector<std::string>& plains) {
  // A private platform keeps the scratch file out of the memory the calling test inspects.
  MemoryPlatform memory;
  BlowfishCipher cipher;
  cipher.SetKey(keys::kListKey);
  CipherRecords records(memory, cipher);
  // Creating the file first means that an empty `plains` still leaves a file to read, so the
  // dereference at the end has a value.
  memory.PutFile("file", "");
  for (const std::string& plain : plains) {
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // that returns a string.
    EXPECT_TRUE(records.WriteRecord("file", plain.data(), plain.size(), true));
  }
  return *memory.GetFile("file");
}

// One line per entry: every stored field, "-" for an absent text.
std::string Describe(const ItemRecord& record) {
  // Quotes around a present text make an empty one show as '' and an absent one as -, so the two
  // cannot be confused in a comparison.
  auto text = [](std::optional<std::string_view> value) {
    return value ? "'" + std::string(*value) + "'" : std::string("-");
  };
  std::string line = "id=" + std::to_string(record.Id()) +
                     " type=" + std::to_string(record.Type()) +
                     " digest=" + std::to_string(record.DigestState()) +
                     " kind=" + std::to_string(record.ObjectKind()) +
                     " time=" + std::to_string(record.DiscoveryTime()) +
                     " name=" + text(record.Name()) + " key=" + text(record.KeyText()) +
                     " location=" + text(record.Location()) + " data=" + text(record.DataText()) +
                     " sizes=";
  // Each number is followed by a comma, the last one too: 4096 and 100 give "sizes=4096,100,". The
  // expected lines written by hand must keep that trailing comma.
  for (uint32_t size : record.Sizes()) line += std::to_string(size) + ",";
  line += " ids=";
  for (int32_t id : record.ThreatIds()) line += std::to_string(id) + ",";
  line += " auto=" + std::to_string(record.AutoStatus()) +
          " quarantine=" + text(record.QuarantinePath());
  return line;
}

// Iterators are used rather than First and Next, so describing a list leaves its current record
// where it was.
std::vector<std::string> Describe(const ItemList& list) {
  std::vector<std::string> lines;
  for (const ItemRecord& record : list) lines.push_back(Describe(record));
  return lines;
}

// Fills a type-0 record except for its id, which the list assigns on Add, and its data text, which
// stays absent. The automatic status and quarantine path are set on purpose: the file does not
// store them, so a test comparing whole records has to reset both first.
ItemRecord FileDetection(const char* name, const char* folder, int32_t kind, int32_t time) {
  ItemRecord record;
  record.SetType(0);
  record.SetName(name);
  record.SetLocation(folder);
  record.SetKeyText("0123456789ABCDEF0123456789ABCDEF");
  record.SetDigestState(1);
  record.SetObjectKind(kind);
  record.SetDiscoveryTime(time);
  record.AddSize(4096);
  record.AddSize(100);
  record.AddThreatId(12);
  record.AddThreatId(3);
  record.SetAutoStatus(1);
  record.SetQuarantinePath("q/1.qrt");
  return record;
}

// Saving and loading share nothing but the bytes in `memory_`, because each call to File() makes a
// new ItemListFile.
class ItemListFileTest : public ::testing::Test {
 protected:
  // The folder has to exist beforehand: Save reports kPathNotFound for a missing folder and does
  // not create it.
  ItemListFileTest() { memory_.MakeFolder("data"); }
  ItemListFile File() { return ItemListFile(memory_); }

  MemoryPlatform memory_;
};

TEST_F(ItemListFileTest, TheSerialisedRecordLayout) {
  ItemRecord record;
  record.SetId(7);
  record.SetType(0);
  record.SetDigestState(1);
  record.SetObjectKind(2);
  record.SetDiscoveryTime(1110031629);
  record.SetName("ab");
  record.SetLocation("");
  record.AddSize(9);
  record.AddThreatId(-4);
  record.AddThreatId(5);
  record.SetAutoStatus(2);             // not stored
  record.SetQuarantinePath("q.qrt");   // not stored
  // The texts are stored in the order name, key text, location, data text. Key text and data text
  // were not set and so are absent, while the location was set to "" and is stored with length 0.
  // Each number list is its count followed by its values.
  const std::string expected = Plain()
                                   .Word(7).Word(0).Word(1).Word(2).Word(1110031629)
                                   .Text("ab").Absent().Text("").Absent()
                                   .Word(1).Word(9)
                                   .Word(2).Word(static_cast<uint32_t>(-4)).Word(5)
                                   .Get();
  EXPECT_EQ(ItemListFile::SerializeRecord(record), expected);
  // The fixed part is 44 bytes: five numbers (20), four text lengths (16) and two counts (8). Two
  // letters of name and three list values of four bytes bring this record to 58.
  EXPECT_EQ(expected.size(), 44u + 2 + 4 * 3);
}

TEST_F(ItemListFileTest, OneCipherRecordPerEntryWithTheListKey) {
  ItemList list;
  list.Add(FileDetection("a.exe", "C:\\x", 0, 10));
  list.Add(FileDetection("b.dll", "C:\\y", 1, 20));
  ASSERT_EQ(File().Save(list, kPath), platform::kOk);

  // The file is read back with the record reader instead of ItemListFile, so a mistake made alike
  // in Save and Load would still show.
  BlowfishCipher cipher;
  cipher.SetKey(keys::kListKey);
  CipherRecords records(memory_, cipher);
  records.OpenRecords(kPath);
  // Each record here is 101 bytes: the fixed 44, a name of 5, a key text of 32, a location of 4,
  // and two sizes and two identifiers at 8 bytes a pair. The buffer therefore holds any of them.
  std::vector<uint8_t> buffer(2048);
  uint32_t length = 0;
  std::vector<std::string> plains;
  while (records.ReadRecord(buffer.data(), buffer.size(), &length)) {
    // Taking `length` bytes leaves out the padding that fills the last cipher block.
    plains.emplace_back(reinterpret_cast<const char*>(buffer.data()), length);
  }
  std::vector<std::string> expected;
  for (const ItemRecord& record : list) expected.push_back(ItemListFile::SerializeRecord(record));
  EXPECT_EQ(plains, expected);
}

TEST_F(ItemListFileTest, ThreeDetectionsComeBackNumberedWithoutAutomaticAction) {
  ItemList saved;
  // Despite its registry-like texts this record is still type 0, with only the object kind set to
  // 8, so it is numbered along with its neighbours.
  ItemRecord registry = FileDetection("Software\\Run", "80000002", 8, 5);
  registry.SetDataText("value|data");
  saved.Add(FileDetection("file0", "C:\\dir", 0, 100));
  saved.Add(registry);
  saved.Add(FileDetection("file2", "C:\\dir", 1, 102));
  ASSERT_EQ(File().Save(saved, kPath), platform::kOk);

  ItemList loaded;
  // An entry already in the list shows that Load replaces the contents: with appending, the size
  // would be 4.
  loaded.Add(FileDetection("stale", "C:\\old", 0, 1));
  ASSERT_TRUE(File().Load(loaded, kPath));
  ASSERT_EQ(loaded.Size(), 3u);
  EXPECT_EQ(loaded.Count(), 3);
  std::vector<std::string> expected;
  for (const ItemRecord& record : saved) {
    ItemRecord copy = record;
    // These two fields are not in the file and come back as 0 and absent, so the expected copy is
    // given the same values before the comparison.
    copy.SetAutoStatus(0);
    // The cast gives the null pointer the type const char*, which selects the setter that makes
    // the path absent.
    copy.SetQuarantinePath(static_cast<const char*>(nullptr));
    expected.push_back(Describe(copy));
  }
  EXPECT_EQ(Describe(loaded), expected);
  int32_t id = 0;
  for (const ItemRecord& record : loaded) EXPECT_EQ(record.Id(), ++id);
  ASSERT_NE(loaded.Current(), nullptr);
  EXPECT_EQ(loaded.Current()->Name(), "file2");  // the last entry added
}

TEST_F(ItemListFileTest, LoadedDetectionsAreNumberedInFileOrder) {
  // The stored ids 40 and 7 are dropped for type 0. Had the load ordered by them, "y" would come
  // first; instead the entries get 1 and 2 as they are read.
  memory_.PutFile(kPath, ListFile({Plain().Numbers(40, 0).Text("x").Absent().Absent().Absent()
                                       .Word(0).Word(0).Get(),
                                   Plain().Numbers(7, 0).Text("y").Absent().Absent().Absent()
                                       .Word(0).Word(0).Get()}));
  ItemList loaded;
  ASSERT_TRUE(File().Load(loaded, kPath));
  std::vector<std::string> names;
  for (const ItemRecord& record : loaded) {
    names.push_back(std::to_string(record.Id()) + std::string(*record.Name()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"1x", "2y"}));
}

TEST_F(ItemListFileTest, AbsentAndEmptyTextsStayApart) {
  using Getter = std::optional<std::string_view> (ItemRecord::*)() const;
  using Setter = void (ItemRecord::*)(const char*);
  // Member pointers let one loop run the same three values through each of the four texts.
  const struct {
    const char* field;
    Getter get;
    Setter set;
  } fields[] = {
      {"name", &ItemRecord::Name, &ItemRecord::SetName},
      {"key text", &ItemRecord::KeyText, &ItemRecord::SetKeyText},
      {"location", &ItemRecord::Location, &ItemRecord::SetLocation},
      {"data text", &ItemRecord::DataText, &ItemRecord::SetDataText},
  };
  for (const auto& field : fields) {
    // Without the cast the braces would mix nullptr_t with const char*, and the element type could
    // not be deduced.
    for (const char* value : {static_cast<const char*>(nullptr), "", "text"}) {
      const std::string label =
          std::string(field.field) + " " + (value ? "'" + std::string(value) + "'" : "absent");
      ItemList saved;
      ItemRecord record;
      (record.*field.set)(value);
      saved.Add(record);
      ASSERT_EQ(File().Save(saved, kPath), platform::kOk) << label;
      ItemList loaded;
      ASSERT_TRUE(File().Load(loaded, kPath)) << label;
      ASSERT_EQ(loaded.Size(), 1u) << label;
      // The view points into the record held by `loaded`, which lives until the end of this pass.
      const auto got = (*loaded.begin().*field.get)();
      if (value == nullptr) {
        EXPECT_FALSE(got.has_value()) << label;
      } else {
        // An absent optional is unequal to any value, even "", so an empty text that came back
        // absent fails here.
        EXPECT_EQ(got, value) << label;
      }
    }
  }
}

TEST_F(ItemListFileTest, AnEmptyListMakesAnEmptyFile) {
  // Old bytes in the file prove that Save cuts it to nothing even when there is no record to
  // write.
  memory_.PutFile(kPath, "old content");
  ItemList empty;
  ASSERT_EQ(File().Save(empty, kPath), platform::kOk);
  EXPECT_EQ(memory_.GetFile(kPath), "");
  ItemList loaded;
  loaded.Add(FileDetection("stale", "C:\\old", 0, 1));
  // A file of no bytes counts as a successful load of no entries, whereas a missing file makes
  // Load return false.
  EXPECT_TRUE(File().Load(loaded, kPath));
  EXPECT_TRUE(loaded.Empty());
}

TEST_F(ItemListFileTest, AMissingFileEmptiesTheList) {
  ItemList loaded;
  loaded.Add(FileDetection("stale", "C:\\old", 0, 1));
  // The list is emptied although the load fails, so a caller that wants to keep its old entries
  // has to load into a separate list.
  EXPECT_FALSE(File().Load(loaded, kPath));
  EXPECT_TRUE(loaded.Empty());
  EXPECT_EQ(loaded.Count(), 0);
}

TEST_F(ItemListFileTest, AFolderThatDoesNotExistGetsNothing) {
  ItemList list;
  list.Add(FileDetection("a", "b", 0, 1));
  const std::string path = std::string("gone") + platform::PathSeparator() + "list.dat";
  EXPECT_EQ(File().Save(list, path), platform::kPathNotFound);
  // Neither the folder nor the file may appear as a side effect of the failed save.
  EXPECT_FALSE(memory_.Exists("gone"));
  EXPECT_FALSE(memory_.Exists(path));
}

TEST_F(ItemListFileTest, TheSameDetectionTwiceLoadsAsTwo) {
  // Both records are byte for byte the same. Type-0 entries are ordered by the id they are given
  // on loading, so the second gets 2 and does not collide with the first.
  const std::string plain = ItemListFile::SerializeRecord(FileDetection("a", "b", 0, 1));
  memory_.PutFile(kPath, ListFile({plain, plain}));
  ItemList loaded;
  ASSERT_TRUE(File().Load(loaded, kPath));
  ASSERT_EQ(loaded.Size(), 2u);
  EXPECT_EQ(loaded.begin()->Id(), 1);
  EXPECT_EQ(std::next(loaded.begin())->Id(), 2);
}

TEST_F(ItemListFileTest, RecordsLongerThan2048BytesRoundTrip) {
  ItemList saved;
  // The name alone is longer than 2048 bytes, and the 300 identifiers below add up to 1200 more,
  // so both a long text and a long number list are covered.
  ItemRecord record = FileDetection(std::string(5000, 'n').c_str(), "C:\\long", 1, 7);
  for (int32_t id = 0; id < 300; ++id) record.AddThreatId(id * 3);
  // Clearing the two fields that are not stored lets the saved record itself serve as the expected
  // value.
  record.SetAutoStatus(0);
  record.SetQuarantinePath(static_cast<const char*>(nullptr));
  saved.Add(record);
  // A short record after the long one shows that the reader still finds where the next record
  // begins.
  saved.Add(FileDetection("short", "C:\\s", 0, 8));
  ASSERT_GT(ItemListFile::SerializeRecord(record).size(), 2048u);
  ASSERT_EQ(File().Save(saved, kPath), platform::kOk);
  ItemList loaded;
  ASSERT_TRUE(File().Load(loaded, kPath));
  ASSERT_EQ(loaded.Size(), 2u);
  EXPECT_EQ(Describe(*loaded.begin()), Describe(*saved.begin()));
}

// Save moves the list's own current record. A caller in the middle of a walk has to begin again
// with First after saving.
TEST_F(ItemListFileTest, SaveLeavesTheWalkAtTheEnd) {
  ItemList list;
  list.Add(FileDetection("a", "x", 0, 1));
  list.Add(FileDetection("b", "x", 0, 2));
  ASSERT_TRUE(list.First());
  ASSERT_EQ(File().Save(list, kPath), platform::kOk);
  ASSERT_NE(list.Current(), nullptr);
  EXPECT_EQ(list.Current()->Name(), "b");
  EXPECT_FALSE(list.Next());
}

TEST_F(ItemListFileTest, DamagedAndHostileFiles) {
  const std::string good =
      Plain().Numbers(1, 0).Text("good").Absent().Absent().Absent().Word(0).Word(0).Get();
  const std::string good_file = ListFile({good});
  // Expected line for `good`. Cases that load it as the second entry replace the first four
  // characters, "id=1", with "id=2".
  const std::string good_line =
      "id=1 type=0 digest=1 kind=0 time=1000 name='good' key=- location=- data=- "
      "sizes= ids= auto=0 quarantine=-";
  // A record holding only the five numbers of a detection.
  const std::string bare_line =
      "id=%d type=0 digest=1 kind=0 time=1000 name=- key=- location=- data=- "
      "sizes= ids= auto=0 quarantine=-";
  auto bare = [&](int id) {
    std::string line = bare_line;
    line.replace(line.find("%d"), 2, std::to_string(id));
    return line;
  };
  // Damage to the framing, such as a padded length of 12 that is no multiple of the 8-byte block,
  // ends the load: earlier entries stay and the good record behind is not reached. Damage inside a
  // record costs only the fields from that point: a name of length 100 with 3 bytes left is
  // absent, and the next record still loads. A count of 0x7FFFFFFF yields just the two values
  // present, and a negative count yields none. The first record's type decides which later ones
  // are taken.
  const struct {
    const char* label;
    std::string file;
    std::vector<std::string> entries;
  } cases[] = {
      {"empty file", "", {}},
      {"cut in the lengths", good_file + Lengths(16, 12).substr(0, 5), {good_line}},
      {"cut in the cipher bytes", good_file + ListFile({good}).substr(0, 20), {good_line}},
      {"padded length not whole blocks", good_file + Lengths(12, 12) + std::string(12, 'x') + good_file,
       {good_line}},
      {"plain length above padded", good_file + Lengths(8, 9) + std::string(8, 'x') + good_file,
       {good_line}},
      {"plain length 0", good_file + Lengths(8, 0) + std::string(8, 'x') + good_file, {good_line}},
      {"a record above the bound", good_file + Lengths(2u << 20, 2u << 20) + good_file, {good_line}},
      {"padded length near 2^32", good_file + Lengths(0xFFFFFFF8u, 16) + good_file, {good_line}},
      {"fewer bytes than the five numbers",
       ListFile({Plain().Word(5).Word(0).Get()}),
       {"id=1 type=0 digest=-1 kind=-1 time=0 name=- key=- location=- data=- sizes= ids= "
        "auto=0 quarantine=-"}},
      {"a name running past the record",
       ListFile({Plain().Numbers(1, 0).Word(100).Bytes("abc").Get(), good}),
       {bare(1), "id=2" + good_line.substr(4)}},
      {"a name length of 0xFFFFFFFE", ListFile({Plain().Numbers(1, 0).Word(0xFFFFFFFEu).Get()}),
       {bare(1)}},
      {"a size count far beyond the record",
       ListFile({Plain().Numbers(1, 0).Absent().Absent().Absent().Absent()
                     .Word(0x7FFFFFFF).Word(5).Word(6).Get()}),
       {"id=1 type=0 digest=1 kind=0 time=1000 name=- key=- location=- data=- sizes=5,6, ids= "
        "auto=0 quarantine=-"}},
      {"negative counts",
       ListFile({Plain().Numbers(1, 0).Absent().Absent().Absent().Absent()
                     .Word(static_cast<uint32_t>(-3)).Word(static_cast<uint32_t>(-1)).Word(77)
                     .Get()}),
       {bare(1)}},
      {"an identifier count beyond the record",
       ListFile({Plain().Numbers(1, 0).Absent().Absent().Absent().Absent()
                     .Word(0).Word(1000).Word(8).Get()}),
       {"id=1 type=0 digest=1 kind=0 time=1000 name=- key=- location=- data=- sizes= ids=8, "
        "auto=0 quarantine=-"}},
      {"bytes after the last field", ListFile({good + "trailing"}), {good_line}},
      {"a record of another type than the first",
       ListFile({good, Plain().Numbers(3, 8).Text("r").Absent().Absent().Absent().Word(0).Word(0)
                           .Get(),
                 good}),
       {good_line, "id=2" + good_line.substr(4)}},
      {"a type-1 record twice",
       ListFile({Plain().Numbers(9, 1).Text("t").Absent().Absent().Absent().Word(0).Word(0).Get(),
                 Plain().Numbers(9, 1).Text("u").Absent().Absent().Absent().Word(0).Word(0).Get()}),
       {"id=9 type=1 digest=1 kind=0 time=1000 name='t' key=- location=- data=- sizes= ids= "
        "auto=0 quarantine=-"}},
  };
  for (const auto& c : cases) {
    memory_.PutFile(kPath, c.file);
    ItemList loaded;
    // Load returns true for damaged files too, so its result tells a caller that the file was
    // opened, not that it was read whole.
    EXPECT_TRUE(File().Load(loaded, kPath)) << c.label;
    EXPECT_EQ(Describe(loaded), c.entries) << c.label;
  }
}

TEST_F(ItemListFileTest, ARecordOfExactlyTheBoundIsRead) {
  // With the other fields absent or empty a record takes 44 bytes, so this name brings it to
  // exactly the bound.
  const std::string name(ItemListFile::kMaxRecordLength - 44, 'n');
  const std::string plain =
      Plain().Numbers(1, 0).Text(name).Absent().Absent().Absent().Word(0).Word(0).Get();
  ASSERT_EQ(plain.size(), ItemListFile::kMaxRecordLength);
  // Bytes after the last field are otherwise ignored, so the eight extra ones can only make the
  // second record fail by its length.
  memory_.PutFile(kPath, ListFile({plain, plain + "12345678"}));
  ItemList loaded;
  ASSERT_TRUE(File().Load(loaded, kPath));
  ASSERT_EQ(loaded.Size(), 1u);  // the second is above the bound
  EXPECT_EQ(loaded.begin()->Name()->size(), name.size());
}

TEST(DisposalSave, TheDetectionsGoToSpywareDatWhenTheSettingsAsk) {
  const std::string file = std::string("data") + platform::PathSeparator() + "spyware.dat";
  // Only the value 1 asks for the save. The value 2 is tried so that a check for "not zero" would
  // fail.
  for (int32_t reload : {0, 1, 2}) {
    MemoryPlatform memory;
    memory.MakeFolder("data");
    {
      // The inner block destroys the engine before the file is looked at, so whatever Shutdown and
      // the destructor write is already there.
      ScanEngine engine(memory, 3, 0);
      ASSERT_EQ(engine.OpenDataFolder("data", ""), 0);
      engine.Settings().reload_detections = reload;
      engine.Detections().Add(FileDetection("a.exe", "C:\\x", 0, 1));
      engine.Detections().Add(FileDetection("b.exe", "C:\\y", 1, 2));
      engine.Shutdown();
    }
    // For 0 and 2 the file must not exist at all; an empty one would fail as well.
    ASSERT_EQ(memory.Exists(file), reload == 1) << "reload " << reload;
    if (reload != 1) continue;
    ItemList loaded;
    ASSERT_TRUE(ItemListFile(memory).Load(loaded, file));
    std::vector<std::string> names;
    for (const ItemRecord& record : loaded) names.emplace_back(*record.Name());
    EXPECT_EQ(names, (std::vector<std::string>{"a.exe", "b.exe"}));
  }
}

}  // namespace
}  // namespace vellum
