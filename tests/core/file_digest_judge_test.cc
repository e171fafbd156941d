// The digests of files of any name (FileMD5, FileSHA1, FileSHA256 records)
// as FileCheck and FileCheckMem judge by them: the digest window, a listed
// size against any size, each algorithm, a file both the MD5 table and a
// file digest record know, the reads a check makes, and the merge of a
// delta's additions and removals into the index.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "definitions/definitions_loader.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/memory_platform.h"
#include "scan/file_check.h"
#include "scan/memory_check.h"
#include "support/digest_vectors.h"
#include "support/joined_path.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;
using test_support::P;

// The 112-byte message of the published vectors, in the digest window.
const test_support::DigestVector& Message() { return test_support::kDigestVectors[3]; }

class FileDigestJudgeTest : public ::testing::Test {
 protected:
  FileDigestJudgeTest() {
    platform_.SetVirtualSleep(true);
    platform_.MakeFolder("data");
    engine_ = std::make_unique<ScanEngine>(platform_, 3, 0);
    test_support::MakeReady(*engine_, "data");
  }

  TableHandlers Handlers() { return TableHandlers(engine_->Tables(), header_); }
  // A record as a definitions file delivers it; `size` < 0: any size.
  void Record(int32_t section, int32_t id, std::string_view digest, int64_t size,
              int32_t operation = kOperationFull) {
    Handlers().OnFileDigest(section, operation, id, digest, size < 0,
                            size < 0 ? 0 : static_cast<uint32_t>(size));
  }
  // A record of any size.
  void AnySize(int32_t section, int32_t id, std::string_view digest, int32_t operation) {
    Record(section, id, digest, -1, operation);
  }
  void Seal() { engine_->Tables().Main()->FileDigests().Seal(); }

  int32_t Check(const std::string& path, uint32_t size = 0) {
    FileCheckRequest request;
    request.path = path.c_str();
    request.size = size;
    return CheckFile(*engine_, request);
  }
  std::string Threats() {
    std::string all;
    for (const ItemRecord& r : engine_->Detections()) {
      all += "kind=" + std::to_string(r.ObjectKind()) + " name=" +
             std::string(r.Name().value_or("-")) + " threats=" + r.ThreatIdText() + ";";
    }
    return all;
  }

  MemoryPlatform platform_;
  DefinitionsHeaderTexts header_;
  std::unique_ptr<ScanEngine> engine_;
};

TEST_F(FileDigestJudgeTest, AFileOfAnyNameIsFoundByEachAlgorithmWhereItsSizeRuleTakesIt) {
  const std::string message = Message().Message();  // 112 bytes
  const std::string path = P({"C:", "any", "name.unlisted"});
  platform_.PutFile(path, message);
  const struct {
    const char* name;
    int32_t section;
    std::string digest;
    int64_t rule;       // -1: any size
    uint32_t given;     // the size the check is given (0: measured)
    int32_t expected;
  } cases[] = {
      {"SHA-256, any size", kSectionFileSha256, Message().sha256, -1, 0, kCheckFound},
      {"SHA-1, any size", kSectionFileSha1, Message().sha1, -1, 0, kCheckFound},
      {"MD5, any size", kSectionFileMd5, Message().md5, -1, 0, kCheckFound},
      {"SHA-256, its size listed", kSectionFileSha256, Message().sha256, 112, 0, kCheckFound},
      {"SHA-1, another size listed", kSectionFileSha1, Message().sha1, 113, 0, kCheckNotFound},
      {"MD5, another size listed", kSectionFileMd5, Message().md5, 111, 0, kCheckNotFound},
      {"SHA-256 of other bytes", kSectionFileSha256, std::string(Message().sha1) + "000000000000000000000000",
       -1, 0, kCheckNotFound},
      {"given 99 bytes: below the window", kSectionFileSha256, Message().sha256, -1, 99,
       kCheckNotFound},
      {"given 100 bytes: in the window", kSectionFileSha1, Message().sha1, -1, 100, kCheckFound},
      {"given 2000000001 bytes: above the window", kSectionFileSha256, Message().sha256, -1,
       2000000001u, kCheckNotFound},
  };
  for (const auto& c : cases) {
    engine_->Tables().ResetTables(DefinitionTableSets::kMainSet);
    engine_->Detections().Clear();
    Record(c.section, 41, c.digest, c.rule);
    Seal();
    EXPECT_EQ(Check(path, c.given), c.expected) << c.name;
    EXPECT_EQ(Threats(), c.expected == kCheckFound ? "kind=0 name=name.unlisted threats=41;" : "")
        << c.name;
  }
}

TEST_F(FileDigestJudgeTest, AFileBothTablesKnowIsReadOnceAndCarriesTheIdsOfBoth) {
  const std::string message = Message().Message();
  const std::string path = P({"C:", "both.exe"});
  platform_.PutFile(path, message);
  Handlers().OnText(kSectionExtensions, kOperationFull, "exe");
  Handlers().OnIdText(kSectionMd5, kOperationFull, 7, DigestBuffer(message.data(), message.size()));
  Record(kSectionFileSha256, 9, Message().sha256, 112);
  Record(kSectionFileSha1, 11, Message().sha1, -1);
  Seal();
  EXPECT_EQ(Check(path), kCheckFound);
  EXPECT_EQ(Threats(), "kind=0 name=both.exe threats=7,9,11;");
  // One open to measure it, one to read it for all three digests.
  EXPECT_EQ(platform_.ReadOpens(path), 2);
}

TEST_F(FileDigestJudgeTest, AFileIsReadOnlyWhenARecordCouldTakeIt) {
  const std::string message = Message().Message();
  const std::string unlisted = P({"C:", "name.dat"});
  const std::string listed = P({"C:", "name.exe"});
  platform_.PutFile(unlisted, message);
  platform_.PutFile(listed, message);
  Handlers().OnText(kSectionExtensions, kOperationFull, "exe");
  const struct {
    const char* name;
    int64_t rule;  // 0: no file digest record; -1: any size
    std::string path;
    int expected_opens;  // opens for reading, with the size given
  } cases[] = {
      {"no file digest records, unlisted extension", 0, unlisted, 0},
      {"no file digest records, listed extension", 0, listed, 1},
      {"a record of another size, unlisted extension", 500, unlisted, 0},
      {"a record of another size, listed extension", 500, listed, 1},
      {"a record of its size, unlisted extension", 112, unlisted, 1},
      {"a record of any size, listed extension", -1, listed, 1},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    platform.PutFile(c.path, message);
    ScanEngine engine(platform, 3, 0);
    test_support::MakeReady(engine, "data");
    DefinitionsHeaderTexts header;
    TableHandlers handlers(engine.Tables(), header);
    handlers.OnText(kSectionExtensions, kOperationFull, "exe");
    if (c.rule != 0) {
      handlers.OnFileDigest(kSectionFileSha256, kOperationFull, 5,
                            std::string(64, 'A'), c.rule < 0,
                            c.rule < 0 ? 0 : static_cast<uint32_t>(c.rule));
    }
    engine.Tables().Main()->FileDigests().Seal();
    FileCheckRequest request;
    request.path = c.path.c_str();
    request.size = message.size();
    EXPECT_EQ(CheckFile(engine, request), kCheckNotFound) << c.name;
    EXPECT_EQ(platform.ReadOpens(c.path), c.expected_opens) << c.name;
  }
}

TEST_F(FileDigestJudgeTest, FileCheckMemTakesTheSizeRuleButNoWindow) {
  const std::string message = Message().Message();
  const std::string small = "abc";  // below the window: FileCheckMem has none
  const struct {
    const char* name;
    int32_t section;
    std::string digest;
    int64_t rule;
    std::string bytes;
    int32_t expected;
  } cases[] = {
      {"SHA-256 of 112 bytes, any size", kSectionFileSha256, Message().sha256, -1, message,
       kCheckFound},
      {"SHA-1 of 112 bytes, size 112", kSectionFileSha1, Message().sha1, 112, message,
       kCheckFound},
      {"SHA-1 of 112 bytes, size 100", kSectionFileSha1, Message().sha1, 100, message,
       kCheckNotFound},
      {"SHA-256 of 3 bytes, any size", kSectionFileSha256, test_support::kDigestVectors[1].sha256,
       -1, small, kCheckFound},
      {"MD5 of 3 bytes, size 3", kSectionFileMd5, test_support::kDigestVectors[1].md5, 3, small,
       kCheckFound},
      {"SHA-256 of other bytes", kSectionFileSha256, Message().sha256, -1, small, kCheckNotFound},
  };
  for (const auto& c : cases) {
    engine_->Tables().ResetTables(DefinitionTableSets::kMainSet);
    Record(c.section, 3, c.digest, c.rule);
    Seal();
    EXPECT_EQ(CheckMemory(*engine_, c.bytes.data(), static_cast<int32_t>(c.bytes.size())),
              c.expected)
        << c.name;
  }
}

TEST_F(FileDigestJudgeTest, ADeltaAddsAndRemovesRecordsOfTheIndex) {
  const std::string message = Message().Message();
  const std::string path = P({"C:", "file.bin"});
  platform_.PutFile(path, message);
  Record(kSectionFileSha256, 20, Message().sha256, -1);
  Record(kSectionFileSha256, 21, Message().sha256, 112);
  Record(kSectionFileSha1, 22, Message().sha1, -1);
  Seal();
  EXPECT_EQ(Check(path), kCheckFound);
  EXPECT_EQ(Threats(), "kind=0 name=file.bin threats=20,21,22;");

  DefinitionTableSets& sets = engine_->Tables();
  sets.ResetTables(DefinitionTableSets::kDeltaSets);
  Record(kSectionFileSha256, 21, Message().sha256, 112, kOperationRemove);
  Record(kSectionFileSha1, 22, Message().sha1, -1, kOperationRemove);
  Record(kSectionFileMd5, 23, Message().md5, 112, kOperationAdd);
  // A removal of a record the index does not hold (another size) removes nothing.
  Record(kSectionFileSha256, 20, Message().sha256, 5, kOperationRemove);
  ApplyDelta(sets);
  engine_->Detections().Clear();
  EXPECT_EQ(Check(path), kCheckFound);
  EXPECT_EQ(Threats(), "kind=0 name=file.bin threats=20,23;");
  EXPECT_EQ(sets.Main()->FileDigests().Count(kDigestSha256), 1u);
  EXPECT_EQ(sets.Main()->FileDigests().Count(kDigestSha1), 0u);
  EXPECT_EQ(sets.Main()->FileDigests().Count(kDigestMd5), 1u);
}

// The delta merge rules of the file digest index beside those of the MD5
// table, case by case: the same records of one digest, written as [MD5]
// records (the extension listed; in the list, and in the flat table a load
// keeps them in) and as [FileMD5] records of any size, and
// the threats a file of that digest is found by once the delta is merged.
// The MD5 table gathers the ids of a digest in one entry: an addition of a
// digest it holds is refused, and a removal takes the whole entry whatever
// its id. The index keeps each record: an addition joins, and a removal
// takes only the record equal to it.
TEST_F(FileDigestJudgeTest, TheIndexMergesADeltaRecordByRecordWhereTheMd5TableMergesByDigest) {
  const std::string message = Message().Message();
  const std::string path = P({"C:", "file.bin"});
  platform_.PutFile(path, message);
  std::string digest = Message().md5;
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other = "0CC175B9C0F1B6A831C399E269772661";
  struct Entry {
    int32_t id;
    bool other_digest = false;
  };
  const struct {
    const char* label;
    std::vector<Entry> main, added, removed;
    const char* md5_table;  // the threats found ("" for none)
    const char* index;
  } cases[] = {
      {"an addition of a new digest", {}, {{5}}, {}, "5", "5"},
      {"an addition of a held digest under another id", {{7}}, {{9}}, {}, "7", "7,9"},
      {"an addition equal to a held record", {{7}}, {{7}}, {}, "7", "7"},
      {"a removal under the record's id", {{7}}, {}, {{7}}, "", ""},
      {"a removal under another id", {{7}}, {}, {{9}}, "", "7"},
      {"a removal of one of two ids", {{7}, {9}}, {}, {{7}}, "", "9"},
      {"added and removed in one delta", {}, {{5}}, {{5}}, "", ""},
      {"a held record added again and removed", {{7}}, {{7}}, {{7}}, "", ""},
      {"a removal of another digest", {{7}}, {}, {{7, true}}, "7", "7"},
      {"two additions of a new digest", {}, {{5}, {6}}, {}, "5,6", "5,6"},
  };
  enum Kind { kMd5List, kMd5Flat, kFileMd5 };
  const char* const kKindNames[] = {", MD5 records", ", MD5 records in the flat table (a load's)",
                                    ", FileMD5 records"};
  for (const auto& c : cases) {
    for (Kind kind : {kMd5List, kMd5Flat, kFileMd5}) {
      const bool index = kind == kFileMd5;
      SCOPED_TRACE(std::string(c.label) + kKindNames[kind]);
      DefinitionTableSets& sets = engine_->Tables();
      sets.ResetTables(DefinitionTableSets::kMainSet);
      sets.ResetTables(DefinitionTableSets::kDeltaSets);
      Handlers().OnText(kSectionExtensions, kOperationFull, "bin");
      const auto put = [&](const std::vector<Entry>& records, int32_t operation) {
        for (const Entry& r : records) {
          const std::string& text = r.other_digest ? other : digest;
          if (index) {
            AnySize(kSectionFileMd5, r.id, text, operation);
          } else {
            TableHandlers handlers = Handlers();
            handlers.SetFlatDigests(kind == kMd5Flat);
            handlers.StageIdText(kSectionMd5, operation, r.id, text);
            handlers.OnSectionEnd();
          }
        }
      };
      put(c.main, kOperationFull);
      Seal();
      sets.Main()->Md5Digests().Seal();
      EXPECT_EQ(sets.Main()->Md5Digests().Empty(), kind != kMd5Flat || c.main.empty());
      put(c.added, kOperationAdd);
      put(c.removed, kOperationRemove);
      ApplyDelta(sets);
      engine_->Detections().Clear();
      const std::string expected = index ? c.index : c.md5_table;
      EXPECT_EQ(Check(path, 112), expected.empty() ? kCheckNotFound : kCheckFound);
      EXPECT_EQ(Threats(), expected.empty() ? "" : "kind=0 name=file.bin threats=" + expected + ";");
    }
  }
}

TEST_F(FileDigestJudgeTest, TheDigestCacheServesEachAlgorithmOnceItsDigestWasMade) {
  const std::string message = Message().Message();
  const std::string path = P({"C:", "cached.exe"});
  platform_.PutFile(path, message);
  platform_.SetModifiedTime(path, 1);
  Handlers().OnText(kSectionExtensions, kOperationFull, "exe");
  Seal();
  engine_->SetDigestCacheOn(true);
  const auto bytes_read = [this] { return engine_->DigestBytesRead()->load(); };
  // The first check reads the file and keeps its MD5; the second is served.
  EXPECT_EQ(Check(path, 112), kCheckNotFound);
  const uint64_t first = bytes_read();
  EXPECT_EQ(first, 112u);
  EXPECT_EQ(Check(path, 112), kCheckNotFound);
  EXPECT_EQ(bytes_read(), first) << "the cached MD5 served the MD5 test";
  // The definitions change: the file is read again only for a digest its
  // entry lacks, and that digest joins the entry.
  const struct {
    const char* name;
    int32_t section;
    std::string digest;
    uint64_t read;  // the bytes the first check under these records reads
  } cases[] = {
      {"a FileMD5 record: the cached MD5 serves it", kSectionFileMd5, Message().md5, 0},
      {"a FileSHA256 record: read once for the SHA-256", kSectionFileSha256, Message().sha256, 112},
      {"a FileSHA1 record: read once for the SHA-1", kSectionFileSha1, Message().sha1, 112},
      {"a FileSHA256 record again: served", kSectionFileSha256, Message().sha256, 0},
  };
  for (const auto& c : cases) {
    engine_->Tables().Main()->FileDigests() = FileDigestIndex();
    Record(c.section, 30, c.digest, -1);
    Seal();
    for (uint64_t read : {c.read, uint64_t{0}}) {
      engine_->Detections().Clear();
      const uint64_t before = bytes_read();
      EXPECT_EQ(Check(path, 112), kCheckFound) << c.name;
      EXPECT_EQ(bytes_read() - before, read) << c.name;
      EXPECT_EQ(Threats(), "kind=0 name=cached.exe threats=30;") << c.name;
    }
  }
}

}  // namespace
}  // namespace vellum
