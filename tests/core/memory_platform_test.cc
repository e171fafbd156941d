// The in-memory platform (testing/memory_platform.h): the same file error
// codes and modes as the POSIX backend, what a simulated crash keeps (only
// synced bytes; folder changes at once), refused opens, counted wide
// strings, and the process table and clock a test sets.
#include "platform/testing/memory_platform.h"

#include <gtest/gtest.h>

#include <tuple>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bstr.h"

namespace vellum::platform::testing {
namespace {

// Runs open, append, optional sync and close, and reports the outcome as text, so a table can
// state the failing step and its code in one string, such as "open error 80".
std::string Write(MemoryPlatform& platform, const std::string& path, WriteMode mode,
                  const std::string& bytes, bool sync) {
  std::unique_ptr<WritableFile> file;
  // Success is zero, so the branch is taken on failure alone, with the code still at hand for the
  // message.
  if (Error error = platform.OpenForWriting(path, mode, &file)) {
    return "open error " + std::to_string(error);
  }
  if (Error error = file->Append(bytes.data(), bytes.size())) {
    return "append error " + std::to_string(error);
  }
  // Without the sync the bytes are written but not durable, and closing does not change that; the
  // crash cases rely on this difference.
  if (sync && file->Sync() != kOk) return "sync error";
  return file->Close() == kOk ? "ok" : "close error";
}

TEST(MemoryPlatformTest, MissingNamesAreFileNotFoundAndMissingFoldersPathNotFound) {
  MemoryPlatform platform;
  platform.PutFile("/data/plain.txt", "plain");
  struct Case {
    const char* label;
    const char* path;
    // The expected code of each call: 2 when the name is missing from an existing folder, 3 when
    // the folder part is missing or is a regular file. For the missing file, write is 0 because
    // create-new makes it, and list is 3 because the path is then taken as a folder.
    Error read, size, remove, move, write, list;
  } cases[] = {
      {"a missing file", "/data/missing.txt", 2, 2, 2, 2, 0, 3},
      {"a file in a missing folder", "/nofolder/missing.txt", 3, 3, 3, 3, 3, 3},
      {"a name below a regular file", "/data/plain.txt/x", 3, 3, 3, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<ReadableFile> reader;
    EXPECT_EQ(platform.OpenForReading(c.path, &reader), c.read) << "OpenForReading";
    uint64_t size = 0;
    EXPECT_EQ(platform.FileSize(c.path, &size), c.size) << "FileSize";
    EXPECT_EQ(platform.DeleteFile(c.path), c.remove) << "DeleteFile";
    // Both modes must report the missing source alike; the target name is free in either case, so
    // it cannot be the cause.
    EXPECT_EQ(platform.MoveFile(c.path, "/data/moved", MoveMode::kLegacy), c.move)
        << "MoveFile legacy";
    EXPECT_EQ(platform.MoveFile(c.path, "/data/moved", MoveMode::kReplace), c.move)
        << "MoveFile replace";
    std::vector<FolderEntry> entries;
    EXPECT_EQ(platform.ListFolder(c.path, &entries), c.list) << "ListFolder";
    EXPECT_EQ(platform.SyncFolder(c.path), c.list) << "SyncFolder";
    std::unique_ptr<WritableFile> writer;
    // This call has to stay last in the loop: in the first case it creates the file, and the calls
    // above would then no longer find it missing.
    EXPECT_EQ(platform.OpenForWriting(c.path, WriteMode::kCreateNew, &writer), c.write)
        << "OpenForWriting";
  }
  // None of the failed moves may have created the target.
  EXPECT_FALSE(platform.Exists("/data/moved"));
  EXPECT_EQ(platform.MoveFile("/data/plain.txt", "/nofolder/to", MoveMode::kReplace),
            kPathNotFound)
      << "a move into a missing folder";
  // The failed move must leave its source in place with its bytes.
  EXPECT_EQ(platform.GetFile("/data/plain.txt"), "plain");
}

// The name exists, so the answer is access denied and not file not found, and the refused deletion
// has to leave the folder standing.
TEST(MemoryPlatformTest, AFolderIsNotAFileToReadWriteOrDelete) {
  MemoryPlatform platform;
  platform.MakeFolder("/data/sub");
  std::unique_ptr<ReadableFile> reader;
  EXPECT_EQ(platform.OpenForReading("/data/sub", &reader), kAccessDenied);
  std::unique_ptr<WritableFile> writer;
  EXPECT_EQ(platform.OpenForWriting("/data/sub", WriteMode::kTruncate, &writer),
            kAccessDenied);
  EXPECT_EQ(platform.DeleteFile("/data/sub"), kAccessDenied);
  EXPECT_TRUE(platform.Exists("/data/sub"));
}

TEST(MemoryPlatformTest, ReadsInChunksToTheEnd) {
  MemoryPlatform platform;
  std::string content(1001, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  platform.PutFile("/data/f", content);
  // 1001 is 7 times 143, so with chunks of 1, 7 and 1001 the last read with data is a full one,
  // and a reader cannot tell the end from a short count. 4096 covers a buffer larger than the
  // file.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{1001}, size_t{4096}}) {
    std::unique_ptr<ReadableFile> file;
    ASSERT_EQ(platform.OpenForReading("/data/f", &file), kOk);
    std::string text(chunk, '\0'), all;
    size_t got = 0;
    int reads = 0;
    do {
      ASSERT_EQ(file->Read(text.data(), chunk, &got), kOk) << "chunk " << chunk;
      // Checked before the append below, which would otherwise read past the buffer if the count
      // were too large.
      ASSERT_LE(got, chunk);
      all.append(text.data(), got);
      ++reads;
    } while (got != 0);
    EXPECT_EQ(all, content) << "chunk " << chunk;
    // The division rounds up, and one more read reports the end: chunk 7 gives 143 + 1 = 144
    // reads, chunk 4096 gives 1 + 1 = 2. A read that returned less than the chunk in mid-file
    // would raise the count and fail here.
    EXPECT_EQ(reads, static_cast<int>((content.size() + chunk - 1) / chunk) + 1)
        << "chunk " << chunk;
    // Reading again at the end is not an error; it succeeds with zero bytes.
    EXPECT_EQ(file->Read(text.data(), chunk, &got), kOk);
    EXPECT_EQ(got, 0u) << "still at the end, chunk " << chunk;
  }
  // A reader whose file is deleted under it fails its next read.
  std::unique_ptr<ReadableFile> file;
  ASSERT_EQ(platform.OpenForReading("/data/f", &file), kOk);
  ASSERT_EQ(platform.DeleteFile("/data/f"), kOk);
  char byte;
  // Starts at 1 so that the zero checked below must have been stored by the failing read.
  size_t got = 1;
  EXPECT_EQ(file->Read(&byte, 1, &got), kReadFault);
  EXPECT_EQ(got, 0u);
}

TEST(MemoryPlatformTest, WriteModes) {
  struct Case {
    const char* label;
    WriteMode mode;
    // No value means the file does not exist before the write.
    std::optional<std::string> before;
    // The text Write returns; "open error 80" means the open itself failed, so nothing was
    // appended and the old bytes stay.
    std::string result;
    std::string after;
  } cases[] = {
      {"truncate an existing file", WriteMode::kTruncate, "old", "ok", "new"},
      {"truncate creates", WriteMode::kTruncate, std::nullopt, "ok", "new"},
      {"append to an existing file", WriteMode::kAppend, "old", "ok", "oldnew"},
      {"append creates", WriteMode::kAppend, std::nullopt, "ok", "new"},
      {"create-new creates", WriteMode::kCreateNew, std::nullopt, "ok", "new"},
      {"create-new refuses an existing file", WriteMode::kCreateNew, "old",
       "open error 80", "old"},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    // The folder is made first because opening a new file in a missing folder fails with path not
    // found.
    platform.MakeFolder("/data");
    if (c.before) platform.PutFile("/data/f", *c.before);
    // Nothing is synced, yet the checks below see the new contents and size: syncing matters for a
    // crash, not for later reads.
    EXPECT_EQ(Write(platform, "/data/f", c.mode, "new", false), c.result) << c.label;
    EXPECT_EQ(platform.GetFile("/data/f"), c.after) << c.label;
    uint64_t size = 0;
    EXPECT_EQ(platform.FileSize("/data/f", &size), kOk) << c.label;
    EXPECT_EQ(size, c.after.size()) << c.label;
  }
}

TEST(MemoryPlatformTest, AClosedFileRefusesEveryCall) {
  MemoryPlatform platform;
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(platform.OpenForWriting("/f", WriteMode::kTruncate, &file), kOk);
  ASSERT_EQ(file->Append("abc", 3), kOk);
  ASSERT_EQ(file->Close(), kOk);
  // Once the file is closed, a further call reports an invalid handle and has no effect: a second
  // Close fails too, and the "d" never reaches the file.
  EXPECT_EQ(file->Append("d", 1), kInvalidHandle);
  EXPECT_EQ(file->Sync(), kInvalidHandle);
  EXPECT_EQ(file->Close(), kInvalidHandle);
  EXPECT_EQ(platform.GetFile("/f"), "abc");
}

TEST(MemoryPlatformTest, MoveModes) {
  struct Case {
    const char* label;
    // kLegacy refuses a target that exists and leaves both files as they were, while kReplace
    // overwrites it.
    MoveMode mode;
    bool target_exists;
    Error result;
    bool source_remains;
    std::string target_after;
  } cases[] = {
      {"legacy to a free name", MoveMode::kLegacy, false, kOk, false, "source"},
      {"legacy refuses an existing target", MoveMode::kLegacy, true,
       kAlreadyExists, true, "target"},
      {"replace to a free name", MoveMode::kReplace, false, kOk, false, "source"},
      {"replace over an existing target", MoveMode::kReplace, true, kOk, false,
       "source"},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    platform.PutFile("/data/from", "source");
    if (c.target_exists) platform.PutFile("/data/to", "target");
    EXPECT_EQ(platform.MoveFile("/data/from", "/data/to", c.mode), c.result) << c.label;
    EXPECT_EQ(platform.Exists("/data/from"), c.source_remains) << c.label;
    // The source's bytes are compared just for the refused move; after a successful one the name
    // is gone.
    if (c.source_remains) {
      EXPECT_EQ(platform.GetFile("/data/from"), "source") << c.label;
    }
    EXPECT_EQ(platform.GetFile("/data/to"), c.target_after) << c.label;
  }
}

TEST(MemoryPlatformTest, ListFolderReportsFilesAndFolders) {
  MemoryPlatform platform;
  platform.PutFile("/data/a.txt", "12345");
  platform.PutFile("/data/empty", "");
  // Storing a nested file brings its parent folder into being. The listing covers direct children,
  // so "sub" appears and "nested" does not.
  platform.PutFile("/data/sub/nested", "not listed");
  platform.MakeFolder("/data/folder");
  platform.PutFile("/elsewhere", "not listed");
  // The vector starts with a leftover entry to show that ListFolder replaces the contents instead
  // of adding to them; a surviving "stale" would break the comparison at the end.
  std::vector<FolderEntry> entries = {FolderEntry{"stale", true, true, 1}};
  ASSERT_EQ(platform.ListFolder("/data", &entries), kOk);
  std::map<std::string, std::pair<bool, uint64_t>> seen;
  for (const FolderEntry& entry : entries) {
    EXPECT_FALSE(entry.is_link) << entry.name;
    // The map makes the order of the listing irrelevant, but it would also hide a repeated name.
    // The flag returned by emplace is false for a repeat, so that is checked here.
    EXPECT_TRUE(seen.emplace(entry.name, std::make_pair(entry.is_directory,
                                                         entry.size))
                    .second)
        << "twice: " << entry.name;
  }
  const std::map<std::string, std::pair<bool, uint64_t>> expected = {
      {"a.txt", {false, 5}}, {"empty", {false, 0}}, {"sub", {true, 0}},
      {"folder", {true, 0}}};
  EXPECT_EQ(seen, expected);
}

TEST(MemoryPlatformTest, ACrashKeepsOnlyWhatWasSynced) {
  struct Case {
    const char* label;
    std::function<void(MemoryPlatform&)> steps;
    // The complete set of files expected after the crash; the maps are compared whole, so a file
    // that should have vanished fails the case as surely as one that is missing.
    std::map<std::string, std::string> after;
  } cases[] = {
      {"a new file never synced disappears",
       [](MemoryPlatform& p) { Write(p, "/d/new", WriteMode::kTruncate, "abc", false); },
       {{"/d/put", "put"}}},
      {"a new synced file stays",
       [](MemoryPlatform& p) { Write(p, "/d/new", WriteMode::kTruncate, "abc", true); },
       {{"/d/new", "abc"}, {"/d/put", "put"}}},
      {"a synced then appended file goes back to the synced bytes",
       [](MemoryPlatform& p) {
         // Spelled out because Write can sync only after its single append, and this case needs a
         // sync between two. "abc" is durable, "def" is not, and the close does not save it.
         std::unique_ptr<WritableFile> file;
         p.OpenForWriting("/d/new", WriteMode::kCreateNew, &file);
         file->Append("abc", 3);
         file->Sync();
         file->Append("def", 3);
         file->Close();
       },
       {{"/d/new", "abc"}, {"/d/put", "put"}}},
      {"an unsynced rewrite goes back to the old bytes",
       [](MemoryPlatform& p) { Write(p, "/d/put", WriteMode::kTruncate, "new", false); },
       {{"/d/put", "put"}}},
      {"an unsynced append is dropped",
       [](MemoryPlatform& p) { Write(p, "/d/put", WriteMode::kAppend, "more", false); },
       {{"/d/put", "put"}}},
      {"a move is durable at once",
       [](MemoryPlatform& p) { p.MoveFile("/d/put", "/d/moved", MoveMode::kReplace); },
       {{"/d/moved", "put"}}},
      {"a deletion is durable at once",
       [](MemoryPlatform& p) { p.DeleteFile("/d/put"); },
       {}},
  };
  for (const Case& c : cases) {
    MemoryPlatform platform;
    // Contents stored with PutFile count as synced, which is why "put" survives the crash in the
    // cases that do not sync.
    platform.PutFile("/d/put", "put");
    c.steps(platform);
    platform.SimulateCrash();
    std::map<std::string, std::string> after;
    for (const std::string& path : platform.Files()) after[path] = *platform.GetFile(path);
    EXPECT_EQ(after, c.after) << c.label;
  }
}

TEST(MemoryPlatformTest, RefusedOpensFailWithTheGivenError) {
  MemoryPlatform platform;
  platform.PutFile("/d/refused", "x");
  platform.PutFile("/d/other", "y");
  // Reads and writes are refused separately, each with its own code, so the two opens below must
  // fail with different errors.
  platform.RefuseRead("/d/refused", kAccessDenied);
  platform.RefuseWrite("/d/refused", kSharingViolation);
  std::unique_ptr<ReadableFile> reader;
  std::unique_ptr<WritableFile> writer;
  EXPECT_EQ(platform.OpenForReading("/d/refused", &reader), kAccessDenied);
  EXPECT_EQ(platform.OpenForWriting("/d/refused", WriteMode::kAppend, &writer),
            kSharingViolation);
  EXPECT_EQ(platform.OpenForReading("/d/other", &reader), kOk) << "only that file";
  EXPECT_EQ(platform.OpenForWriting("/d/other", WriteMode::kAppend, &writer), kOk);
  // GetFile still returns the bytes while reads are refused, so a test can inspect a file that the
  // code under test cannot open.
  EXPECT_EQ(platform.GetFile("/d/refused"), "x") << "a refused write changes nothing";

  // Passing kOk as the error removes the refusal for that path.
  platform.RefuseRead("/d/refused", kOk);
  platform.RefuseWrite("/d/refused", kOk);
  EXPECT_EQ(platform.OpenForReading("/d/refused", &reader), kOk) << "0 lifts";
  EXPECT_EQ(platform.OpenForWriting("/d/refused", WriteMode::kAppend, &writer), kOk);
}

TEST(MemoryPlatformTest, WideStringsAreCounted) {
  MemoryPlatform platform;
  EXPECT_EQ(platform.LiveWideStrings(), 0);
  char16_t* a = platform.AllocWideString(u"abc", 3);
  // A null source asks for a string of the given length filled with zeros.
  char16_t* b = platform.AllocWideString(nullptr, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(platform.LiveWideStrings(), 2);
  // The length is counted in 16-bit units, not bytes.
  EXPECT_EQ(BstrLength(a), 3u);
  EXPECT_EQ(std::u16string(a), u"abc");
  // Reads three units, the two requested and the terminator. The count is given because a string
  // built from the pointer alone would stop at the first zero and be empty.
  EXPECT_EQ(std::u16string(b, 3), std::u16string(3, u'\0'));
  platform.FreeWideString(a);
  EXPECT_EQ(platform.LiveWideStrings(), 1);
  platform.FreeWideString(nullptr);
  EXPECT_EQ(platform.LiveWideStrings(), 1) << "freeing null counts nothing";
  platform.FreeWideString(b);
  EXPECT_EQ(platform.LiveWideStrings(), 0);
}

TEST(MemoryPlatformTest, ProcessesAndClockAreWhatTheTestSets) {
  MemoryPlatform platform;
  // Process 7 is added before process 3, but the ids are listed in ascending order; the modules of
  // a process keep the order given here.
  platform.AddProcess(7, {"/bin/seven", "/lib/libc.so"});
  platform.AddProcess(3, {"/bin/three"});
  std::vector<uint32_t> ids;
  EXPECT_EQ(platform.ListProcessIds(&ids), kOk);
  EXPECT_EQ(ids, (std::vector<uint32_t>{3, 7}));
  std::vector<std::string> modules;
  EXPECT_EQ(platform.ListProcessModules(7, &modules), kOk);
  EXPECT_EQ(modules, (std::vector<std::string>{"/bin/seven", "/lib/libc.so"}));
  // No process 5 was added, so asking for its modules is an invalid parameter and not an empty
  // list.
  EXPECT_EQ(platform.ListProcessModules(5, &modules), kInvalidParameter);
  platform.SetProcessStatusAvailable(false);
  EXPECT_FALSE(platform.ProcessStatusAvailable());
  // Switching process status off makes the listing fail as not implemented, although the processes
  // were added.
  EXPECT_EQ(platform.ListProcessIds(&ids), kCallNotImplemented);

  platform.SetTickCount(0xfffffff0u);
  platform.SetVirtualSleep(true);
  // 0xfffffff0 + 0x20 is 0x100000010, which leaves 0x10 in 32 bits. The total slept is kept apart
  // from the tick count and stays 0x20.
  platform.Sleep(0x20);
  EXPECT_EQ(platform.TickCount(), 0x10u) << "the count wraps";
  EXPECT_EQ(platform.SleptMilliseconds(), 0x20u);
  platform.SetNow(1234);
  EXPECT_EQ(platform.Now(), 1234);
}

}  // namespace
}  // namespace vellum::platform::testing

namespace vellum::platform::testing {
namespace {

TEST(MemoryPlatformLocalTime, BreaksDownLikeTheCLibrary) {
  MemoryPlatform platform;
  const struct {
    // Seconds since the start of 1970 in UTC; the offset, also in seconds, is added before the
    // breakdown, so 3600 turns hour 14 into 15.
    int64_t seconds;
    int64_t offset;
    // Years count from 1900 and months from 0, while days count from 1: {105, 2, 5, ...} is 5
    // March 2005. The case of -1 needs division that rounds down, so that it lands on the last
    // second of 1969.
    LocalTime expected;
  } cases[] = {
      {0, 0, {70, 0, 1, 0, 0, 0}},
      {1110031629, 0, {105, 2, 5, 14, 7, 9}},        // 5 March 2005 14:07:09
      {1110031629, 3600, {105, 2, 5, 15, 7, 9}},
      {951782400, 0, {100, 1, 29, 0, 0, 0}},         // 29 February 2000
      {-1, 0, {69, 11, 31, 23, 59, 59}},
  };
  for (const auto& c : cases) {
    platform.SetLocalOffset(c.offset);
    LocalTime local;
    ASSERT_TRUE(platform.ToLocalTime(c.seconds, &local));
    const LocalTime& e = c.expected;
    // Tying the fields compares all six at once, and the message gives the input that failed.
    EXPECT_EQ(std::tie(local.year, local.month, local.day, local.hour, local.minute,
                       local.second),
              std::tie(e.year, e.month, e.day, e.hour, e.minute, e.second))
        << c.seconds << " + " << c.offset;
  }
}

}  // namespace
}  // namespace vellum::platform::testing
