// DigestThroughCache and the checks that use it: a file whose stamp the
// cache knows is not read, and gives the digest it had; a file that changed
// in any way is read again; a file that changed while it was read, could not
// be read to its end or cannot tell its stamp is never stored; a FileCheck
// with the cache gives exactly what one without it gives; and a walked file
// whose stamp, asked by name, the cache knows is not even opened; each
// digest made (MD5, SHA-1, SHA-256) is kept, and a file is read again only
// for a digest its entry lacks.
#include "scan/cached_digest.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "cipher/file_digest.h"
#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "records/digest_cache.h"
#include "scan/batch_judge.h"
#include "scan/file_check.h"
#include "support/digests_of.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

const std::string kFile = std::string("dir") + platform::PathSeparator() + "f.exe";

class CachedDigest : public ::testing::Test {
 protected:
  CachedDigest() : faults_(memory_) { cache_.SetClock(memory_.Now()); }

  // The digest through the cache, and the reads it made.
  std::string Digest(int* reads) {
    faults_.Reset();
    std::unique_ptr<platform::ReadableFile> file;
    EXPECT_EQ(faults_.OpenForReading(kFile, &file), platform::kOk);
    std::string text = DigestThroughCache(*file, &cache_);
    *reads = faults_.Count(FaultKind::kRead);
    return text;
  }

  MemoryPlatform memory_;
  FaultPlatform faults_;
  DigestCache cache_;
};

TEST_F(CachedDigest, AKnownFileIsNotReadAgain) {
  memory_.PutFile(kFile, "first content");
  int reads = 0;
  EXPECT_EQ(Digest(&reads), DigestBuffer("first content", 13));
  EXPECT_GT(reads, 0);
  EXPECT_EQ(Digest(&reads), DigestBuffer("first content", 13));
  EXPECT_EQ(reads, 0) << "taken from the cache";
}

TEST_F(CachedDigest, AFileChangedInAnyWayIsReadAgain) {
  const struct {
    const char* label;
    std::function<void(MemoryPlatform&)> change;
    std::string content;
  } cases[] = {
      // Same size, and the modification time put back: the change time moved.
      {"rewritten in place, times put back",
       [](MemoryPlatform& m) {
         std::unique_ptr<platform::WritableFile> file;
         m.OpenForWriting(kFile, platform::WriteMode::kTruncate, &file);
         file->Append("other content", 13);
         m.SetModifiedTime(kFile, 1);
       },
       "other content"},
      {"replaced by another file", [](MemoryPlatform& m) { m.PutFile(kFile, "third content"); },
       "third content"},
      {"cut", [](MemoryPlatform& m) {
         std::unique_ptr<platform::WritableFile> file;
         m.OpenForWriting(kFile, platform::WriteMode::kTruncate, &file);
         file->Append("first", 5);
       }, "first"},
  };
  for (const auto& c : cases) {
    memory_.PutFile(kFile, "first content");
    memory_.SetModifiedTime(kFile, 1);
    int reads = 0;
    ASSERT_EQ(Digest(&reads), DigestBuffer("first content", 13)) << c.label;
    c.change(memory_);
    EXPECT_EQ(Digest(&reads), DigestBuffer(c.content.data(), c.content.size())) << c.label;
    EXPECT_GT(reads, 0) << c.label;
    EXPECT_EQ(Digest(&reads), DigestBuffer(c.content.data(), c.content.size())) << c.label;
    EXPECT_EQ(reads, 0) << c.label << ": the new state is cached in its turn";
  }
}

// A file that grows while it is read: its stamp after the read is another.
class GrowingFile final : public platform::ReadableFile {
 public:
  explicit GrowingFile(MemoryPlatform& memory) : memory_(memory) {
    memory_.OpenForReading(kFile, &inner_);
  }
  platform::Error Read(void* buffer, size_t count, size_t* got) override {
    const platform::Error error = inner_->Read(buffer, count, got);
    if (*got == 0 && !grown_) {
      grown_ = true;
      std::unique_ptr<platform::WritableFile> file;
      memory_.OpenForWriting(kFile, platform::WriteMode::kAppend, &file);
      file->Append("", 0);  // a write of nothing still moves the change time
    }
    return error;
  }
  platform::Error Stamp(platform::FileStamp* stamp) override { return inner_->Stamp(stamp); }
  bool StampFollowsContent() override { return inner_->StampFollowsContent(); }

 private:
  MemoryPlatform& memory_;
  std::unique_ptr<platform::ReadableFile> inner_;
  bool grown_ = false;
};

// A file that a writer opens while it is read: its stamp followed its
// content before the read and no longer does after it.
class WriterArrivesFile final : public platform::ReadableFile {
 public:
  explicit WriterArrivesFile(MemoryPlatform& memory) { memory.OpenForReading(kFile, &inner_); }
  platform::Error Read(void* buffer, size_t count, size_t* got) override {
    read_ = true;
    return inner_->Read(buffer, count, got);
  }
  platform::Error Stamp(platform::FileStamp* stamp) override { return inner_->Stamp(stamp); }
  bool StampFollowsContent() override { return !read_; }

 private:
  std::unique_ptr<platform::ReadableFile> inner_;
  bool read_ = false;
};

TEST_F(CachedDigest, WhatCannotBeTrustedIsNeverStored) {
  memory_.PutFile(kFile, "content");
  {
    GrowingFile growing(memory_);
    EXPECT_EQ(DigestThroughCache(growing, &cache_), DigestBuffer("content", 7));
    EXPECT_EQ(cache_.Size(), 0u) << "changed while it was read";
  }
  {
    WriterArrivesFile held(memory_);
    EXPECT_EQ(DigestThroughCache(held, &cache_), DigestBuffer("content", 7));
    EXPECT_EQ(cache_.Size(), 0u) << "held for writing once read";
  }
  {
    memory_.RefuseStamp(kFile, platform::kAccessDenied);
    int reads = 0;
    EXPECT_EQ(Digest(&reads), DigestBuffer("content", 7));
    EXPECT_EQ(cache_.Size(), 0u) << "no stamp";
    memory_.RefuseStamp(kFile, platform::kOk);
  }
  {
    faults_.Reset();
    std::unique_ptr<platform::ReadableFile> file;
    ASSERT_EQ(faults_.OpenForReading(kFile, &file), platform::kOk);
    faults_.FailAt(FaultKind::kRead, 1, platform::kReadFault);
    // A failed read ends the content hashed, as without the cache.
    EXPECT_EQ(DigestThroughCache(*file, &cache_), DigestBuffer("", 0));
    EXPECT_EQ(cache_.Size(), 0u) << "not read to its end";
  }
  {
    DigestCache early;
    early.SetClock(1);  // every file changed after this clock's time
    std::unique_ptr<platform::ReadableFile> file;
    ASSERT_EQ(memory_.OpenForReading(kFile, &file), platform::kOk);
    early.SetClock(-10);
    EXPECT_EQ(DigestThroughCache(*file, &early), DigestBuffer("content", 7));
    EXPECT_EQ(early.Size(), 0u) << "changed too recently";
  }
}

using test_support::DigestsOf;

TEST_F(CachedDigest, EachDigestMadeIsKeptAndAFileIsReadOnlyForWhatItsEntryLacks) {
  const std::string content = "content of a file some feed lists";
  memory_.PutFile(kFile, content);
  const struct {
    const char* label;
    DigestKinds kinds;  // 0: the MD5 text through DigestThroughCache
    bool read;
  } steps[] = {
      {"SHA-256, not known", kDigestSha256, true},
      {"SHA-256 again", kDigestSha256, false},
      {"MD5 and SHA-256: read for the MD5", kDigestMd5 | kDigestSha256, true},
      {"the MD5 text", 0, false},
      {"SHA-1, not known", kDigestSha1, true},
      {"all three", kEveryDigest, false},
  };
  for (const auto& step : steps) {
    faults_.Reset();
    std::unique_ptr<platform::ReadableFile> file;
    ASSERT_EQ(faults_.OpenForReading(kFile, &file), platform::kOk);
    if (step.kinds == 0) {
      EXPECT_EQ(DigestThroughCache(*file, &cache_), DigestBuffer(content.data(), content.size()))
          << step.label;
    } else {
      Digests digests;
      ASSERT_EQ(DigestsThroughCache(*file, step.kinds, &cache_, &digests), platform::kOk)
          << step.label;
      const Digests expected = DigestsOf(step.kinds, content);
      EXPECT_EQ(digests.kinds & step.kinds, step.kinds) << step.label;
      if ((step.kinds & kDigestMd5) != 0) EXPECT_EQ(digests.md5, expected.md5) << step.label;
      if ((step.kinds & kDigestSha1) != 0) EXPECT_EQ(digests.sha1, expected.sha1) << step.label;
      if ((step.kinds & kDigestSha256) != 0) {
        EXPECT_EQ(digests.sha256, expected.sha256) << step.label;
      }
    }
    EXPECT_EQ(faults_.Count(FaultKind::kRead) > 0, step.read) << step.label;
  }
  EXPECT_EQ(cache_.Size(), 1u) << "one entry for the file";

  // Content changed: its SHA-256 is made again, not taken from the entry.
  const std::string changed = "other content of a file some feed lists";
  memory_.PutFile(kFile, changed);
  for (bool read : {true, false}) {
    faults_.Reset();
    std::unique_ptr<platform::ReadableFile> file;
    ASSERT_EQ(faults_.OpenForReading(kFile, &file), platform::kOk);
    Digests digests;
    ASSERT_EQ(DigestsThroughCache(*file, kDigestSha256, &cache_, &digests), platform::kOk);
    EXPECT_EQ(digests.sha256, DigestsOf(kDigestSha256, changed).sha256);
    EXPECT_EQ(faults_.Count(FaultKind::kRead) > 0, read);
  }
  {
    // A file that changed while it was read leaves nothing in the cache.
    DigestCache fresh;
    fresh.SetClock(memory_.Now());
    GrowingFile growing(memory_);
    Digests digests;
    ASSERT_EQ(DigestsThroughCache(growing, kDigestSha256, &fresh, &digests), platform::kOk);
    EXPECT_EQ(fresh.Size(), 0u) << "changed while it was read";
  }
}

TEST(CachedFileCheck, AFileCheckGivesWhatItGivesWithoutTheCache) {
  MemoryPlatform memory;
  memory.MakeFolder("data");
  ScanEngine engine(memory, 3, 0);
  test_support::MakeReady(engine, "data");
  DefinitionsHeaderTexts header;
  TableHandlers handlers(engine.Tables(), header);
  handlers.OnText(kSectionExtensions, kOperationFull, "exe");
  const std::string threat(200, 't');
  const std::string clean(200, 'c');
  handlers.OnIdText(kSectionMd5, kOperationFull, 1, DigestBuffer(threat.data(), threat.size()));
  handlers.OnSpywareInfo(kOperationFull, 1, "Threat1", "", 1, "");
  auto check = [&] {
    FileCheckRequest request;
    request.path = kFile.c_str();
    request.size = 200;  // as a host gives it: the check does not measure it
    return CheckFile(engine, request);
  };
  const std::string cache_file = std::string("data") + platform::PathSeparator() + kDigestCacheFileName;
  for (bool on : {false, true}) {
    engine.SetDigestCacheOn(on);
    memory.PutFile(kFile, threat);
    memory.SetModifiedTime(kFile, 1);
    EXPECT_EQ(check(), kCheckFound) << on;
    EXPECT_EQ(check(), kCheckFound) << on << ", again";
    // Rewritten in place with the same size and the times put back.
    std::unique_ptr<platform::WritableFile> file;
    memory.OpenForWriting(kFile, platform::WriteMode::kTruncate, &file);
    file->Append(clean.data(), clean.size());
    file->Close();  // a file a writer holds is read but its digest not kept
    memory.SetModifiedTime(kFile, 1);
    EXPECT_EQ(check(), kCheckNotFound) << on;
    memory.RefuseRead(kFile, platform::kAccessDenied);
    EXPECT_EQ(check(), kCheckNoDigest) << on << ": a file that cannot be opened";
    memory.RefuseRead(kFile, platform::kOk);
  }
  EXPECT_FALSE(memory.Exists(cache_file)) << "written at the end of a scan, not of a check";
  engine.SaveDigestCache();
  std::vector<DigestCacheEntry> entries;
  ASSERT_EQ(ParseDigestCache(*memory.GetFile(cache_file), &entries), DigestCacheParse::kSound);
  EXPECT_EQ(entries.size(), 2u) << "the threat and the clean content";
}

// An engine whose tables list "exe" and know the digest of `threat`.
void LoadThreat(ScanEngine& engine, const std::string& threat) {
  test_support::MakeReady(engine, "data");
  DefinitionsHeaderTexts header;
  TableHandlers handlers(engine.Tables(), header);
  handlers.OnText(kSectionExtensions, kOperationFull, "exe");
  handlers.OnIdText(kSectionMd5, kOperationFull, 1, DigestBuffer(threat.data(), threat.size()));
  handlers.OnSpywareInfo(kOperationFull, 1, "Threat1", "", 1, "");
}

// The verdicts of the files of the folder "dir" by name, judged as a walk
// judges them through `cache` (null: none), and the opens and reads made.
// With `refused_stamp`, the first stamp asked by name fails.
struct Judged {
  std::map<std::string, int32_t> results;
  int opens = 0;
  int reads = 0;
};

Judged JudgeFolder(FaultPlatform& faults, JudgeContext& context, DigestCache* cache,
                   bool refused_stamp = false) {
  context.digest_cache = cache;
  faults.Reset();
  if (refused_stamp) faults.FailAt(FaultKind::kStampByName, 1, platform::kAccessDenied);
  std::unique_ptr<platform::FolderHandle> folder;
  EXPECT_EQ(faults.OpenFolder("dir", &folder), platform::kOk);
  WalkBatch files;
  files.folder_path = "dir";
  EXPECT_EQ(folder->List(&files.files), platform::kOk);
  files.folder = std::move(folder);
  JudgedBatch batch(context, std::move(files));
  Judged judged;
  for (size_t i = 0; i < batch.Count(); ++i) judged.results[batch.Path(i)] = batch.Await(i).result;
  judged.opens = faults.Count(FaultKind::kOpenRead);
  judged.reads = faults.Count(FaultKind::kRead);
  return judged;
}

TEST(CachedWalk, AnUnchangedFileIsJudgedByItsStampWithoutAnOpen) {
  const std::string threat(300, 't');
  const std::string clean(300, 'c');
  const auto path = [](const char* name) { return "dir" + std::string(1, platform::PathSeparator()) + name; };
  for (bool by_name : {true, false}) {
    SCOPED_TRACE(by_name ? "stamps by name (POSIX)" : "stamps from the handle only (Windows)");
    MemoryPlatform memory;
    FaultPlatform faults(memory);
    memory.MakeFolder("data");
    memory.MakeFolder("dir");
    memory.SetStampsByName(by_name);
    ScanEngine engine(memory, 3, 0);
    LoadThreat(engine, threat);
    memory.PutFile(path("threat.exe"), threat);
    memory.PutFile(path("clean.exe"), clean);
    memory.PutFile(path("notes.txt"), threat);  // no listed extension: never read
    for (const char* name : {"threat.exe", "clean.exe", "notes.txt"}) memory.SetModifiedTime(path(name), 1);
    DigestCache cache;
    cache.SetClock(memory.Now());
    JudgeContext context = JudgeContextOf(engine);

    // With `refused_stamp`, the first stamp asked by name fails.
    auto judge = [&](DigestCache* through, bool refused_stamp = false) {
      return JudgeFolder(faults, context, through, refused_stamp);
    };

    const Judged uncached = judge(nullptr);
    EXPECT_EQ(uncached.results.at(path("threat.exe")), kCheckFound);
    EXPECT_EQ(uncached.results.at(path("clean.exe")), kCheckNotFound);
    const Judged first = judge(&cache);
    EXPECT_EQ(first.results, uncached.results);
    EXPECT_GT(first.reads, 0);
    const Judged warm = judge(&cache);
    EXPECT_EQ(warm.results, uncached.results);
    EXPECT_EQ(warm.reads, 0) << "an unchanged file is not read";
    EXPECT_EQ(warm.opens, by_name ? 0 : 2) << "opened only to ask the handle its stamp";

    // A file that cannot be opened now is judged as without the cache, its
    // stamp unchanged or not.
    memory.RefuseRead(path("threat.exe"), platform::kAccessDenied);
    EXPECT_EQ(judge(&cache).results, judge(nullptr).results);
    EXPECT_EQ(judge(&cache).results.at(path("threat.exe")), kCheckNoDigest);
    memory.RefuseRead(path("threat.exe"), platform::kOk);

    // A stamp that cannot be asked by name: the file is opened and its
    // handle asked, with the same verdicts and still nothing read.
    const Judged refused = judge(&cache, /*refused_stamp=*/true);
    EXPECT_EQ(refused.results, uncached.results);
    EXPECT_EQ(refused.reads, 0);
    EXPECT_EQ(refused.opens, by_name ? 1 : 2) << "by name, only the file whose stamp was refused";
  }
}

// A file only a FileSHA256 or FileSHA1 record could match (no extension
// listed) is read once; a warm cache then judges it by its stamp, with the
// same verdicts and nothing read.
TEST(CachedWalk, AFileKnownByItsShaDigestIsJudgedFromAWarmCacheWithoutARead) {
  const std::string threat(300, 't');
  const std::string clean(300, 'c');
  const auto path = [](const char* name) { return "dir" + std::string(1, platform::PathSeparator()) + name; };
  for (int32_t section : {kSectionFileSha256, kSectionFileSha1}) {
    for (bool by_name : {true, false}) {
      SCOPED_TRACE(std::string(section == kSectionFileSha256 ? "SHA-256" : "SHA-1") +
                   (by_name ? ", stamps by name" : ", stamps from the handle only"));
      MemoryPlatform memory;
      FaultPlatform faults(memory);
      memory.MakeFolder("data");
      memory.MakeFolder("dir");
      memory.SetStampsByName(by_name);
      ScanEngine engine(memory, 3, 0);
      engine.OpenDataFolder("data", "key");
      engine.Tables().ResetTables(DefinitionTableSets::kMainSet);
      engine.SetState(kStateReady);
      DefinitionsHeaderTexts header;
      TableHandlers handlers(engine.Tables(), header);
      const Digests digests = DigestsOf(kEveryDigest, threat);
      const std::string text = section == kSectionFileSha256
                                   ? DigestHexText(digests.sha256.data(), digests.sha256.size())
                                   : DigestHexText(digests.sha1.data(), digests.sha1.size());
      handlers.OnFileDigest(section, kOperationFull, 1, text, true, 0);
      handlers.OnSpywareInfo(kOperationFull, 1, "Threat1", "", 1, "");
      engine.Tables().Main()->FileDigests().Seal();
      memory.PutFile(path("threat.bin"), threat);
      memory.PutFile(path("clean.bin"), clean);
      for (const char* name : {"threat.bin", "clean.bin"}) memory.SetModifiedTime(path(name), 1);
      DigestCache cache;
      cache.SetClock(memory.Now());
      JudgeContext context = JudgeContextOf(engine);
      auto judge = [&](DigestCache* through) { return JudgeFolder(faults, context, through); };
      const Judged uncached = judge(nullptr);
      EXPECT_EQ(uncached.results.at(path("threat.bin")), kCheckFound);
      EXPECT_EQ(uncached.results.at(path("clean.bin")), kCheckNotFound);
      const Judged first = judge(&cache);
      EXPECT_EQ(first.results, uncached.results);
      EXPECT_GT(first.reads, 0);
      const Judged warm = judge(&cache);
      EXPECT_EQ(warm.results, uncached.results);
      EXPECT_EQ(warm.reads, 0) << "judged from the cache";
      EXPECT_EQ(warm.opens, by_name ? 0 : 2) << "opened only to ask the handle its stamp";
    }
  }
}

// A file whose content can change without moving its stamp is never judged
// by a digest the cache holds, walked or checked by path, by name or not.
TEST(CachedWalk, AFileWhoseStampDoesNotFollowItsContentIsReadEveryTime) {
  using Unfollowed = MemoryPlatform::Unfollowed;
  const std::string threat(300, 't');
  const std::string clean(300, 'c');
  const std::string file = "dir" + std::string(1, platform::PathSeparator()) + "f.exe";
  const struct {
    const char* label;
    Unfollowed how;
  } cases[] = {
      {"a file system whose times ignore writes through a mapping", Unfollowed::kFileSystem},
      {"a file another process holds open for writing", Unfollowed::kHeldForWriting},
  };
  for (const auto& c : cases) {
    for (bool by_name : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (by_name ? ", stamps by name" : ", stamps by handle"));
      MemoryPlatform memory;
      memory.MakeFolder("data");
      memory.SetStampsByName(by_name);
      ScanEngine engine(memory, 3, 0);
      LoadThreat(engine, threat);
      memory.PutFile(file, clean);
      memory.SetModifiedTime(file, 1);
      memory.SetUnfollowed(file, c.how);
      DigestCache cache;
      cache.SetClock(memory.Now());
      JudgeContext context = JudgeContextOf(engine);
      context.digest_cache = &cache;
      auto walked = [&] {
        std::unique_ptr<platform::FolderHandle> folder;
        EXPECT_EQ(memory.OpenFolder("dir", &folder), platform::kOk);
        WalkBatch files;
        files.folder_path = "dir";
        EXPECT_EQ(folder->List(&files.files), platform::kOk);
        files.folder = std::move(folder);
        JudgedBatch batch(context, std::move(files));
        EXPECT_EQ(batch.Count(), 1u);
        return batch.Await(0).result;
      };
      auto checked = [&] {
        std::unique_ptr<platform::ReadableFile> open;
        EXPECT_EQ(memory.OpenForReading(file, &open), platform::kOk);
        return DigestThroughCache(*open, &cache);
      };
      EXPECT_EQ(walked(), kCheckNotFound);
      EXPECT_EQ(checked(), DigestBuffer(clean.data(), clean.size()));
      memory.RewriteKeepingStamp(file, threat);
      EXPECT_EQ(walked(), kCheckFound) << "the new content is read";
      EXPECT_EQ(checked(), DigestBuffer(threat.data(), threat.size()));
      EXPECT_EQ(cache.Size(), 0u) << "nothing stored for it";
      // Once its stamp follows its content again, the cache serves it.
      memory.SetUnfollowed(file, Unfollowed::kNone);
      EXPECT_EQ(walked(), kCheckFound);
      EXPECT_EQ(cache.Size(), 1u);
    }
  }
}

}  // namespace
}  // namespace vellum
