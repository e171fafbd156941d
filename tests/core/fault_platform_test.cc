// The fault-injecting platform (testing/fault_platform.h) over the memory
// platform: the Nth operation of a kind fails once with the given error and
// nothing else does; a crash makes every later change fail while reads pass;
// counts per kind.
#include "platform/testing/fault_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/memory_platform.h"

namespace vellum::platform::testing {
namespace {

TEST(FaultPlatformTest, TheNthWriteFailsOnceWithTheGivenError) {
  MemoryPlatform memory;
  FaultPlatform faults(memory);
  // The count is per kind: opening the file below is not a write, so the second Append is the one
  // that fails.
  faults.FailAt(FaultKind::kWrite, 2, kDiskFull);
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(faults.OpenForWriting("/f", WriteMode::kTruncate, &file), kOk);
  const char* pieces[] = {"a", "b", "c", "d"};
  // The error appears in one place because a fault is used up when it fires; the third and fourth
  // Append go through on the same open file.
  const Error expected[] = {kOk, kDiskFull, kOk, kOk};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(file->Append(pieces[i], 1), expected[i]) << "Append " << i + 1;
  }
  EXPECT_EQ(file->Sync(), kOk);
  EXPECT_EQ(file->Close(), kOk);
  // The failed Append leaves no partial bytes and does not spoil the file for later ones, so "b"
  // is simply absent.
  EXPECT_EQ(memory.GetFile("/f"), "acd") << "the failed Append wrote nothing";
  // The failed Append is counted too: three successes and one failure make 4.
  EXPECT_EQ(faults.Count(FaultKind::kWrite), 4);
  EXPECT_FALSE(faults.Crashed());

  // Other operations, and a second file's appends, pass.
  std::unique_ptr<WritableFile> second;
  ASSERT_EQ(faults.OpenForWriting("/g", WriteMode::kTruncate, &second), kOk);
  EXPECT_EQ(second->Append("x", 1), kOk);
  EXPECT_EQ(second->Append("y", 1), kOk);
  EXPECT_EQ(faults.MoveFile("/g", "/h", MoveMode::kReplace), kOk);
  EXPECT_EQ(faults.DeleteFile("/h"), kOk);
}

// One operation through the platform: whether it changes something, and the
// call. Run in this order on a populated platform, each one succeeds.
struct Operation {
  const char* name;
  // Decides what is expected after a crash: the armed error when true, kOk when false.
  bool changes;
  std::function<Error(FaultPlatform&)> run;
};

// The entries depend on each other. MoveFile turns /d/a into /d/b, which DeleteFile then removes,
// and DeleteValue takes away the value SetValue wrote. A full successful run therefore needs a
// freshly populated platform; a second one would find no /d/a to move.
std::vector<Operation> Operations() {
  auto read_file = [](FaultPlatform& p) {
    std::unique_ptr<ReadableFile> file;
    // This form relies on kOk being zero: any other error is true and returns at once.
    if (Error error = p.OpenForReading("/d/kept", &file)) return error;
    char buffer[16];
    size_t got = 0;
    return file->Read(buffer, sizeof buffer, &got);
  };
  auto write_file = [](FaultPlatform& p) {
    std::unique_ptr<WritableFile> file;
    // Populate does not create /d/new, so this open creates it. Opening for writing is itself a
    // change, so after a crash the error comes from here and the Append is not reached.
    if (Error error = p.OpenForWriting("/d/new", WriteMode::kAppend, &file)) {
      return error;
    }
    if (Error error = file->Append("x", 1)) return error;
    if (Error error = file->Sync()) return error;
    return file->Close();
  };
  return {
      {"OpenForReading and Read", false, read_file},
      {"FileSize", false,
       [](FaultPlatform& p) {
         uint64_t size = 0;
         return p.FileSize("/d/kept", &size);
       }},
      {"ListFolder", false,
       [](FaultPlatform& p) {
         std::vector<FolderEntry> entries;
         return p.ListFolder("/d", &entries);
       }},
      {"OpenKey and QueryValue", false,
       [](FaultPlatform& p) {
         RegKey key = 0;
         if (Error error = p.OpenKey(kLocalMachine, "Software\\Kept", kKeyRead, &key)) {
           return error;
         }
         uint32_t size = 0;
         // Null type and data pointers ask for the size alone, which is enough to prove that the
         // read passes.
         Error error = p.QueryValue(key, "Name", nullptr, nullptr, &size);
         // The key is closed before the result is returned, so a failed query does not leave it
         // open.
         p.CloseKey(key);
         return error;
       }},
      {"QueryKeyInfo and enumeration", false,
       [](FaultPlatform& p) {
         uint32_t subkeys = 0, values = 0;
         if (Error error = p.QueryKeyInfo(kLocalMachine, &subkeys, &values)) return error;
         std::string name;
         // Index 0 needs at least one subkey below the root; the "Software" branch made by
         // Populate supplies it.
         return p.EnumKeyName(kLocalMachine, 0, &name);
       }},
      {"OpenForWriting, Append, Sync and Close", true, write_file},
      {"SyncFolder", true, [](FaultPlatform& p) { return p.SyncFolder("/d"); }},
      {"MoveFile", true,
       [](FaultPlatform& p) { return p.MoveFile("/d/a", "/d/b", MoveMode::kReplace); }},
      {"DeleteFile", true, [](FaultPlatform& p) { return p.DeleteFile("/d/b"); }},
      {"SetNormalAttributes", true,
       [](FaultPlatform& p) { return p.SetNormalAttributes("/d/kept"); }},
      {"CreateKey", true,
       [](FaultPlatform& p) {
         RegKey key = 0;
         Error error = p.CreateKey(kLocalMachine, "Software\\New", kKeyAllAccess, &key,
                                   nullptr);
         // After a crash CreateKey fails and there is no key to close.
         if (error == kOk) p.CloseKey(key);
         return error;
       }},
      {"SetValue", true,
       [](FaultPlatform& p) {
         // The size of 2 covers "v" and its terminating zero.
         return p.SetValue(kLocalMachine, "Name", kRegSz, "v", 2);
       }},
      {"DeleteValue", true,
       [](FaultPlatform& p) { return p.DeleteValue(kLocalMachine, "Name"); }},
  };
}

// Works on the memory platform directly, so that none of this setup counts towards an armed fault.
// A failed ASSERT leaves this helper but not the calling test, and it compiles here because the
// function returns void.
void Populate(MemoryPlatform& memory) {
  memory.PutFile("/d/kept", "kept");
  memory.PutFile("/d/a", "a");
  RegKey key = 0;
  ASSERT_EQ(memory.CreateKey(kLocalMachine, "Software\\Kept", kKeyAllAccess, &key,
                             nullptr),
            kOk);
  ASSERT_EQ(memory.SetValue(key, "Name", kRegSz, "v", 2), kOk);
  ASSERT_EQ(memory.SetValue(kLocalMachine, "Name", kRegSz, "v", 2), kOk);
  memory.CloseKey(key);
}

TEST(FaultPlatformTest, AfterACrashEveryChangeFailsAndReadsPass) {
  // Each round builds its own platforms, because the last pass through the operations uses up the
  // populated files and values.
  for (int nth : {1, 2, 3}) {
    SCOPED_TRACE("crash at change " + std::to_string(nth));
    MemoryPlatform memory;
    Populate(memory);
    FaultPlatform faults(memory);
    faults.FailAt(FaultKind::kAnyChange, nth, kWriteFault, /*crash=*/true);
    // Changes before the crash pass; reads do not count towards it.
    for (const Operation& op : Operations()) {
      if (!op.changes) {
        EXPECT_EQ(op.run(faults), kOk) << op.name << " before";
      }
    }
    // Uses up the changes that are allowed to pass: none for nth 1, two for nth 3. SyncFolder is
    // used because it alters neither file contents nor the registry, which keeps the later checks
    // of both meaningful.
    for (int i = 1; i < nth; ++i) {
      EXPECT_EQ(faults.SyncFolder("/d"), kOk) << "change " << i;
    }
    EXPECT_FALSE(faults.Crashed());
    EXPECT_EQ(faults.SyncFolder("/d"), kWriteFault) << "the crashing change";
    EXPECT_TRUE(faults.Crashed());
    for (const Operation& op : Operations()) {
      // The armed error is repeated for every later change, whatever its kind, and not just for
      // the one that crashed.
      EXPECT_EQ(op.run(faults), op.changes ? kWriteFault : kOk) << op.name << " after";
    }
    // MoveFile ran in the list above; had it got through, /d/a would now be /d/b.
    EXPECT_EQ(memory.GetFile("/d/a"), "a") << "no change reached the files";
    EXPECT_FALSE(memory.Exists("/d/new"));
    RegKey key = 0;
    EXPECT_EQ(memory.OpenKey(kLocalMachine, "Software\\New", kKeyRead, &key),
              kFileNotFound)
        << "no change reached the registry";

    faults.Reset();
    EXPECT_FALSE(faults.Crashed());
    for (const Operation& op : Operations()) {
      // This works on the same memory platform: since the blocked changes left it as populated,
      // the whole chain from MoveFile to DeleteValue can now succeed.
      EXPECT_EQ(op.run(faults), kOk) << op.name << " after Reset";
    }
  }
}

TEST(FaultPlatformTest, ACrashAtAnAppendLeavesTheSyncedBytes) {
  MemoryPlatform memory;
  FaultPlatform faults(memory);
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(faults.OpenForWriting("/f", WriteMode::kTruncate, &file), kOk);
  ASSERT_EQ(file->Append("synced", 6), kOk);
  ASSERT_EQ(file->Sync(), kOk);
  ASSERT_EQ(file->Append(" written", 8), kOk);
  // The count starts at this call: two Appends have already been made, and the next one is number
  // 1.
  faults.FailAt(FaultKind::kWrite, 1, kWriteFault, /*crash=*/true);
  EXPECT_EQ(file->Append(" lost", 5), kWriteFault);
  EXPECT_EQ(file->Sync(), kWriteFault);
  EXPECT_EQ(file->Close(), kWriteFault);
  // The memory platform shows unsynced bytes as long as it has not crashed itself. A crash of the
  // fault layer stops later changes and takes nothing back.
  EXPECT_EQ(memory.GetFile("/f"), "synced written");
  // Only this step drops what was not synced: "synced written" shrinks to the 6 bytes that the
  // Sync covered.
  memory.SimulateCrash();
  EXPECT_EQ(memory.GetFile("/f"), "synced");
}

TEST(FaultPlatformTest, CountsEachKindSeparately) {
  MemoryPlatform memory;
  memory.PutFile("/d/kept", "kept");
  FaultPlatform faults(memory);
  faults.FailAt(FaultKind::kThread, 99);  // armed, never reached: counts start at 0
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(faults.OpenForWriting("/d/f", WriteMode::kTruncate, &file), kOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(file->Append("x", 1), kOk);
  ASSERT_EQ(file->Sync(), kOk);
  // Folder syncs share a kind with file syncs, which is why kSync is 2 below.
  ASSERT_EQ(faults.SyncFolder("/d"), kOk);
  ASSERT_EQ(file->Close(), kOk);
  std::unique_ptr<ReadableFile> reader;
  ASSERT_EQ(faults.OpenForReading("/d/kept", &reader), kOk);
  char buffer[8];
  size_t got = 0;
  ASSERT_EQ(reader->Read(buffer, sizeof buffer, &got), kOk);
  // The first Read already took the 4 bytes of the file; a Read at its end counts as well.
  ASSERT_EQ(reader->Read(buffer, sizeof buffer, &got), kOk);
  ASSERT_EQ(faults.MoveFile("/d/f", "/d/g", MoveMode::kLegacy), kOk);
  RegKey key = 0;
  ASSERT_EQ(faults.CreateKey(kLocalMachine, "K", kKeyAllAccess, &key, nullptr), kOk);
  uint32_t size = 0;
  // A query for a value that does not exist gives the ordinary error of the memory platform, not
  // an injected one.
  EXPECT_EQ(faults.QueryValue(key, "missing", nullptr, nullptr, &size), kFileNotFound);
  faults.CloseKey(key);

  // The expected kAnyChange total overlaps the other kinds: 1 open for writing, 3 writes, 2 syncs,
  // 1 close and 1 move make 8, and CreateKey makes 9. The reads and the value query are left out
  // of it, although they have counts of their own kinds.
  struct Case {
    FaultKind kind;
    const char* name;
    int count;
  } cases[] = {
      {FaultKind::kOpenWrite, "kOpenWrite", 1}, {FaultKind::kWrite, "kWrite", 3},
      {FaultKind::kSync, "kSync", 2},           {FaultKind::kClose, "kClose", 1},
      {FaultKind::kOpenRead, "kOpenRead", 1},   {FaultKind::kRead, "kRead", 2},
      {FaultKind::kMove, "kMove", 1},           {FaultKind::kDelete, "kDelete", 0},
      {FaultKind::kRegistry, "kRegistry", 2},   {FaultKind::kThread, "kThread", 0},
      {FaultKind::kAnyChange, "kAnyChange", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(faults.Count(c.kind), c.count) << c.name;

  faults.Reset();
  // Reset clears the counts as well as the armed fault, so a platform can be used again from zero.
  for (const Case& c : cases) EXPECT_EQ(faults.Count(c.kind), 0) << c.name << " after Reset";
}

}  // namespace
}  // namespace vellum::platform::testing
