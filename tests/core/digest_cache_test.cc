// The digest cache's table and its file: a stamp that differs in any part is
// not found; the oldest entries go past the limit; entries not seen for 30
// days go; the file is read once, written atomically (a crash leaves the
// old or the new one), and a damaged or foreign file is set aside, not
// deleted, while the cache starts empty.
#include "records/digest_cache.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "records/digest_cache_file.h"
#include "records/digest_cache_store.h"

namespace vellum {
namespace {

using platform::FileStamp;
using platform::testing::FaultKind;
using platform::testing::FaultPlatform;
using platform::testing::MemoryPlatform;

// The cache's clock runs in seconds, while an entry keeps a whole day number, so a time divided by
// this gives the day.
constexpr int64_t kDay = 86400;
constexpr int64_t kNow = 20000 * kDay + 3600;  // day 20000

// Different n give stamps that differ in index, size and both times, so no two of a test's entries
// share a stamp: 1 gives {7, 101, 1001, 5001, 6001}.
FileStamp StampOf(uint64_t n) { return {7, 100 + n, 1000 + n, 5000 + static_cast<int64_t>(n), 6000 + static_cast<int64_t>(n)}; }
// All bytes are n, so a digest that comes back shows which store it came from.
DigestBytes DigestOf(uint8_t n) {
  DigestBytes digest{};
  digest.fill(n);
  return digest;
}

// Each case moves one field by one and leaves the other four equal, so a lookup that ignored that
// field would find the stored entry and fail under its label.
TEST(DigestCache, AStampThatDiffersInAnyPartIsNotFound) {
  DigestCache cache;
  cache.SetClock(kNow);
  const FileStamp stamp = StampOf(1);
  cache.Store(stamp, DigestOf(9));
  ASSERT_EQ(cache.Find(stamp), DigestOf(9));
  const struct {
    const char* part;
    FileStamp stamp;
  } cases[] = {
      {"volume", {8, stamp.index, stamp.size, stamp.modified, stamp.changed}},
      {"index", {stamp.volume, stamp.index + 1, stamp.size, stamp.modified, stamp.changed}},
      {"size", {stamp.volume, stamp.index, stamp.size - 1, stamp.modified, stamp.changed}},
      {"modified", {stamp.volume, stamp.index, stamp.size, stamp.modified + 1, stamp.changed}},
      {"changed", {stamp.volume, stamp.index, stamp.size, stamp.modified, stamp.changed + 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(cache.Find(c.stamp), std::nullopt) << c.part;
  // The last case differs in its change time alone. Stored under that stamp, the digest is found
  // there.
  cache.Store(cases[4].stamp, DigestOf(3));
  EXPECT_EQ(cache.Find(cases[4].stamp), DigestOf(3)) << "the new state's own entry";
}

TEST(DigestCache, PastTheLimitTheLeastRecentlySeenGoFirst) {
  DigestCache cache(4);
  cache.SetClock(kNow);
  // The stores count as sights too, so the order is now 0, 1, 2, 3 with 0 the oldest.
  for (uint64_t n = 0; n < 4; ++n) cache.Store(StampOf(n), DigestOf(static_cast<uint8_t>(n)));
  ASSERT_TRUE(cache.Find(StampOf(0)));  // 0 is seen again: 1 is now the oldest
  cache.Store(StampOf(4), DigestOf(4));
  EXPECT_EQ(cache.Size(), 4u);
  EXPECT_EQ(cache.Find(StampOf(1)), std::nullopt);
  // These finds are sights as well and decide the order checked below. Before them it is 2, 3, 0,
  // 4, and after them 0, 2, 3, 4, so without this loop the saved list would begin with 2.
  for (uint64_t n : {0u, 2u, 3u, 4u}) EXPECT_TRUE(cache.Find(StampOf(n))) << n;
  // What is saved keeps that order, the least recently seen first.
  const std::vector<DigestCacheEntry> saved = cache.TakeForSaving();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved.front().stamp, StampOf(0));
  EXPECT_EQ(saved.back().stamp, StampOf(4));
}

TEST(DigestCache, TheOrderOfSightsOutlastsItsRenumbering) {
  // Orders numbered again after every 6 sights: the least recently seen
  // still go first.
  DigestCache cache(4, 6);
  cache.SetClock(kNow);
  for (uint64_t n = 0; n < 4; ++n) cache.Store(StampOf(n), DigestOf(static_cast<uint8_t>(n)));
  // Four stores and fifteen finds make 19 sights, well past the 6 after which the orders are
  // numbered again. Each round leaves the order 2, 3, 1, 0, since 2 is not looked up at all.
  for (int round = 0; round < 5; ++round) {
    for (uint64_t n : {3u, 1u, 0u}) ASSERT_TRUE(cache.Find(StampOf(n))) << n;
  }
  cache.Store(StampOf(4), DigestOf(4));  // 2 is the least recently seen
  EXPECT_EQ(cache.Find(StampOf(2)), std::nullopt);
  // The failed lookup of 2 is no sight of anything, so 3, the first found in each round, is now
  // the oldest.
  cache.Store(StampOf(5), DigestOf(5));  // then 3
  EXPECT_EQ(cache.Find(StampOf(3)), std::nullopt);
  for (uint64_t n : {0u, 1u, 4u, 5u}) EXPECT_TRUE(cache.Find(StampOf(n))) << n;
}

TEST(DigestCache, AFileLongerThanTheLimitKeepsItsNewestEntries) {
  DigestCache cache(3);
  cache.SetClock(kNow);
  std::vector<DigestCacheEntry> entries;
  // All five carry the same day, so their place in the list alone tells their age: later means
  // seen more recently, the order in which TakeForSaving hands entries out.
  for (uint64_t n = 0; n < 5; ++n) entries.push_back({StampOf(n), DigestOf(1), 20000});
  cache.Replace(entries);
  EXPECT_EQ(cache.Size(), 3u);
  // Five entries against a limit of 3 lose the first two, so 2, 3 and 4 stay.
  for (uint64_t n = 0; n < 5; ++n) EXPECT_EQ(cache.Find(StampOf(n)).has_value(), n >= 2) << n;
}

TEST(DigestCache, EntriesNotSeenFor30DaysAreDropped) {
  // Counted from day 20000: 19970 is exactly 30 days back and stays, 19969 is 31 back and goes. A
  // day still to come, 20005, stays too, as after a clock set back.
  const struct {
    uint32_t last_seen;
    bool kept;
  } cases[] = {{20000, true}, {19970, true}, {19969, false}, {100, false}, {20005, true}};
  std::vector<DigestCacheEntry> entries;
  for (size_t i = 0; i < std::size(cases); ++i) {
    entries.push_back({StampOf(i), DigestOf(static_cast<uint8_t>(i)), cases[i].last_seen});
  }
  // Dropped when read ...
  DigestCache read;
  read.SetClock(kNow);
  read.Replace(entries);
  // ... and when saved, by the day of the save.
  DigestCache kept;
  // On day 19960 the entries of 19969 and later lie ahead of the clock, so Replace keeps them and
  // drops just the one of day 100. Their days must stay as read: lowered to 19960, they would all
  // be 40 days old at the save.
  kept.SetClock(kNow - 40 * kDay);
  kept.Replace(entries);
  // Nothing is looked up after the clock moves, so the entry of 19969 can go only through the age
  // check in TakeForSaving.
  kept.SetClock(kNow);
  std::vector<FileStamp> saved;
  for (const DigestCacheEntry& entry : kept.TakeForSaving()) saved.push_back(entry.stamp);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(read.Find(StampOf(i)).has_value(), cases[i].kept) << "read, day " << cases[i].last_seen;
    EXPECT_EQ(std::count(saved.begin(), saved.end(), StampOf(i)), cases[i].kept ? 1 : 0)
        << "saved, day " << cases[i].last_seen;
  }
}

TEST(DigestCache, AnEntryFoundIsSeenThatDay) {
  DigestCache cache;
  // Both entries are stored on day 19971.
  cache.SetClock(kNow - 29 * kDay);
  cache.Store(StampOf(1), DigestOf(1));
  cache.Store(StampOf(2), DigestOf(2));
  cache.SetClock(kNow);
  ASSERT_TRUE(cache.Find(StampOf(1)));
  // On day 20002 the entry not found again is 31 days old and goes. The other was moved to day
  // 20000 by the find and is 2 days old.
  cache.SetClock(kNow + 2 * kDay);  // 31 days after the store, 2 after the find
  const std::vector<DigestCacheEntry> saved = cache.TakeForSaving();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].stamp, StampOf(1));
  // The day kept is that of the find. Saving is no sight and does not move it to 20002.
  EXPECT_EQ(saved[0].last_seen_day, static_cast<uint32_t>(kNow / kDay));
}

TEST(DigestCache, OnlyAFileUnchangedForAWhileIsSettled) {
  DigestCache cache;
  // The clock is in seconds and the stamp's times are in nanoseconds, so Settled has to bring them
  // to one unit.
  cache.SetClock(1000);
  constexpr int64_t kSecond = 1000000000;
  // Both times must lie more than 2 seconds before the clock. At 1000 s, one nanosecond before 998
  // s is settled and 998 s itself is not. One recent time is enough to refuse, whichever it is,
  // and so is a time in the future.
  const struct {
    int64_t modified, changed;
    bool settled;
  } cases[] = {{990 * kSecond, 990 * kSecond, true},
               {990 * kSecond, 999 * kSecond, false},
               {999 * kSecond, 990 * kSecond, false},
               {998 * kSecond - 1, 998 * kSecond - 1, true},
               {998 * kSecond, 990 * kSecond, false},
               {990 * kSecond, 2000 * kSecond, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(cache.Settled({1, 1, 1, c.modified, c.changed}), c.settled)
        << c.modified << " " << c.changed;
  }
}

// Each kind gets its own fill, so a digest put in another kind's place shows: n = 1 gives 1, 2, 3
// and n = 9 gives 9, 10, 11, with no value shared between the two stores below. Kinds not asked
// for keep their initial value.
Digests DigestsOf(DigestKinds kinds, uint8_t n) {
  Digests digests;
  digests.kinds = kinds;
  if ((kinds & kDigestMd5) != 0) digests.md5.fill(n);
  if ((kinds & kDigestSha1) != 0) digests.sha1.fill(static_cast<uint8_t>(n + 1));
  if ((kinds & kDigestSha256) != 0) digests.sha256.fill(static_cast<uint8_t>(n + 2));
  return digests;
}

// What an entry holds after a store of some digests: those stored replace
// their kinds, the others kept for the same stamp stay; and it reads back
// from the file as it was.
TEST(DigestCache, AStoreJoinsItsDigestsToThoseKeptForTheSameStamp) {
  const struct {
    const char* label;
    DigestKinds first;   // stored first (0: nothing)
    DigestKinds second;  // then
    DigestKinds held;    // what the entry then holds
  } cases[] = {
      {"SHA-256 alone", 0, kDigestSha256, kDigestSha256},
      {"MD5, then SHA-256", kDigestMd5, kDigestSha256, kDigestMd5 | kDigestSha256},
      {"SHA-1 and SHA-256, then MD5", kDigestSha1 | kDigestSha256, kDigestMd5, kEveryDigest},
      {"MD5 again", kDigestMd5, kDigestMd5, kDigestMd5},
  };
  for (const auto& c : cases) {
    DigestCache cache;
    cache.SetClock(kNow);
    // With nothing stored first, the second store has to make the entry itself instead of joining
    // one.
    if (c.first != 0) cache.StoreDigests(StampOf(1), DigestsOf(c.first, 1));
    cache.StoreDigests(StampOf(1), DigestsOf(c.second, 9));
    std::optional<Digests> found = cache.FindDigests(StampOf(1));
    ASSERT_TRUE(found) << c.label;
    EXPECT_EQ(found->kinds, c.held) << c.label;
    // The second store's digests where it made them, the first's elsewhere.
    Digests expected = DigestsOf(c.held & ~c.second, 1);
    const Digests second = DigestsOf(c.second, 9);
    // DigestsOf set the kinds of the first store's part alone. For "MD5, then SHA-256" that part
    // is an MD5 of 1s; the SHA-256 of 11s is added below, and the SHA-1 stays as it began.
    expected.kinds = c.held;
    if ((c.second & kDigestMd5) != 0) expected.md5 = second.md5;
    if ((c.second & kDigestSha1) != 0) expected.sha1 = second.sha1;
    if ((c.second & kDigestSha256) != 0) expected.sha256 = second.sha256;
    EXPECT_EQ(found->md5, expected.md5) << c.label;
    EXPECT_EQ(found->sha1, expected.sha1) << c.label;
    EXPECT_EQ(found->sha256, expected.sha256) << c.label;
    EXPECT_EQ(cache.Find(StampOf(1)).has_value(), (c.held & kDigestMd5) != 0)
        << c.label << ": the MD5 lookup answers only an entry with an MD5";
    // The second store must change the entry in place, not add another under the same stamp.
    EXPECT_EQ(cache.Size(), 1u) << c.label;

    std::vector<DigestCacheEntry> entries;
    // The parser refuses an entry with bytes in a digest its kinds do not name, so a join that
    // left such bytes behind would fail here.
    ASSERT_EQ(ParseDigestCache(SerializeDigestCache(cache.TakeForSaving()), &entries),
              DigestCacheParse::kSound) << c.label;
    ASSERT_EQ(entries.size(), 1u) << c.label;
    DigestCache reloaded;
    // The clock comes before Replace, which drops entries by their age on that day.
    reloaded.SetClock(kNow);
    reloaded.Replace(entries);
    found = reloaded.FindDigests(StampOf(1));
    ASSERT_TRUE(found) << c.label;
    EXPECT_EQ(found->kinds, c.held) << c.label;
    EXPECT_EQ(found->sha256, expected.sha256) << c.label;
    EXPECT_EQ(found->sha1, expected.sha1) << c.label;
    EXPECT_EQ(found->md5, expected.md5) << c.label;
  }
}

// ---- the file -----------------------------------------------------------------

const std::string kPath = std::string("data") + platform::PathSeparator() + "digests.cache";

std::string FileOf(std::vector<DigestCacheEntry> entries) { return SerializeDigestCache(entries); }

TEST(DigestCacheStore, ASoundFileIsReadOnceAtTheFirstUse) {
  MemoryPlatform memory;
  // The store takes its time from the platform, so this sets the day by which the entry of day
  // 20000 is judged.
  memory.SetNow(kNow);
  memory.PutFile(kPath, FileOf({{StampOf(1), DigestOf(1), 20000}}));
  DigestCacheStore store(memory, kPath);
  EXPECT_EQ(store.LastLoad(), DigestCacheLoad::kNotYet);
  EXPECT_EQ(memory.ReadOpens(kPath), 0) << "nothing read before the first use";
  EXPECT_EQ(store.Use().Find(StampOf(1)), DigestOf(1));
  EXPECT_EQ(store.LastLoad(), DigestCacheLoad::kRead);
  // A second use hands back the loaded cache, so the count of opens below stays at 1.
  store.Use();
  EXPECT_EQ(memory.ReadOpens(kPath), 1);
}

// A file as the earlier version (2) wrote it, sound in its own terms: 64-byte
// entries of the stamp, the MD5 digest, the last-seen day and a reserved 0.
std::string EarlierVersionFileOf(const std::vector<DigestCacheEntry>& entries) {
  std::string bytes(kDigestCacheMagic, sizeof kDigestCacheMagic);
  // Writes the low byte first, as the file's numbers are stored.
  const auto put = [&bytes](uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(2, 4);
  put(64, 4);
  put(entries.size(), 8);
  // Holds the place of the check, which can be computed only once the entries are in. It starts at
  // 8 + 4 + 4 + 8 = 24, the offset replaced below.
  bytes.append(16, '\0');
  for (const DigestCacheEntry& entry : entries) {
    put(entry.stamp.volume, 8);
    put(entry.stamp.index, 8);
    put(entry.stamp.size, 8);
    // The cast keeps the bits of a negative time, so the shifts in put work on an unsigned value.
    put(static_cast<uint64_t>(entry.stamp.modified), 8);
    put(static_cast<uint64_t>(entry.stamp.changed), 8);
    bytes.append(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size());
    put(entry.last_seen_day, 4);
    // Completes the entry: five stamp fields of 8 bytes, 16 of MD5, 4 of day and these 4 make the
    // 64 stated in the header.
    put(0, 4);
  }
  const DigestBytes check = DigestCacheCheck(bytes);
  // Puts in as many bytes as it takes out, so the entries do not move.
  bytes.replace(24, check.size(), reinterpret_cast<const char*>(check.data()), check.size());
  return bytes;
}

TEST(DigestCacheStore, ADamagedOrForeignFileIsSetAsideAndTheCacheStartsEmpty) {
  const std::string sound = FileOf({{StampOf(1), DigestOf(1), 20000}, {StampOf(2), DigestOf(2), 20000}});
  std::string flipped = sound;
  // Falls in the first entry's stamp, ahead of its digests. The length and count stay right, so it
  // is the check that must catch it.
  flipped[kDigestCacheHeaderSize + 3] ^= 0x10;
  // Damaged and foreign files end alike here, though the parser tells them apart. An empty file is
  // set aside too, unlike a missing one, and the long one is a single byte over the largest size
  // allowed.
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"truncated", sound.substr(0, sound.size() - 10)},
      {"a byte changed", flipped},
      {"foreign", "[Detections]\nnot a cache at all\n"},
      {"empty", ""},
      {"too long for any count", std::string(kDigestCacheMaxFileSize + 1, 'V')},
      {"of the earlier version, MD5 alone",
       EarlierVersionFileOf({{StampOf(1), DigestOf(1), 20000}, {StampOf(2), DigestOf(2), 20000}})},
  };
  for (const auto& c : cases) {
    MemoryPlatform memory;
    memory.SetNow(kNow);
    memory.PutFile(kPath, c.bytes);
    DigestCacheStore store(memory, kPath);
    DigestCache& cache = store.Use();
    EXPECT_EQ(store.LastLoad(), DigestCacheLoad::kSetAside) << c.label;
    EXPECT_EQ(cache.Size(), 0u) << c.label;
    // The file is moved, not copied, so the save below writes to a free path and cannot overwrite
    // what was set aside.
    EXPECT_FALSE(memory.Exists(kPath)) << c.label;
    EXPECT_EQ(memory.GetFile(kPath + kDigestCacheSetAsideSuffix), c.bytes) << c.label << ": kept as it was";
    // The scan goes on with the cache, and its end writes a sound file.
    cache.Store(StampOf(3), DigestOf(3));
    EXPECT_EQ(store.SaveIfChanged(), platform::kOk) << c.label;
    std::vector<DigestCacheEntry> entries;
    ASSERT_EQ(ParseDigestCache(*memory.GetFile(kPath), &entries), DigestCacheParse::kSound) << c.label;
    ASSERT_EQ(entries.size(), 1u) << c.label;
    EXPECT_EQ(entries[0].stamp, StampOf(3)) << c.label;
    EXPECT_EQ(cache.Find(StampOf(1)), std::nullopt) << c.label << ": nothing of the old file";
  }
}

TEST(DigestCacheStore, AMissingOrUnreadableFileLeavesAnEmptyCache) {
  for (bool unreadable : {false, true}) {
    MemoryPlatform memory;
    memory.SetNow(kNow);
    memory.MakeFolder("data");
    if (unreadable) {
      memory.PutFile(kPath, "whatever");
      // Refuses reads made through the platform. GetFile, used for the check at the end, still
      // sees the content.
      memory.RefuseRead(kPath, platform::kAccessDenied);
    }
    DigestCacheStore store(memory, kPath);
    EXPECT_EQ(store.Use().Size(), 0u) << unreadable;
    EXPECT_EQ(store.LastLoad(), unreadable ? DigestCacheLoad::kUnreadable : DigestCacheLoad::kMissing);
    EXPECT_FALSE(memory.Exists(kPath + kDigestCacheSetAsideSuffix)) << unreadable;
    EXPECT_EQ(store.SaveIfChanged(), platform::kOk) << "nothing changed, nothing written";
    // With nothing stored, a save is a success that writes nothing, so a file that could not be
    // read is not replaced by an empty cache.
    EXPECT_EQ(memory.GetFile(kPath), unreadable ? std::optional<std::string>("whatever") : std::nullopt);
  }
}

TEST(DigestCacheStore, ACrashAnywhereInASaveLeavesTheOldFileOrTheNew) {
  const std::string old_file = FileOf({{StampOf(1), DigestOf(1), 20000}});
  bool succeeded = false;
  // Round n makes the nth change of the save fail. The loop ends when the save has fewer than n
  // changes and succeeds, by which time each of its steps has failed once. The bound of 50 stops a
  // save that cannot succeed.
  for (int n = 1; !succeeded; ++n) {
    ASSERT_LT(n, 50) << "the save never succeeds";
    MemoryPlatform memory;
    memory.SetNow(kNow);
    memory.PutFile(kPath, old_file);
    FaultPlatform faults(memory);
    DigestCacheStore store(faults, kPath);
    store.Use().Store(StampOf(2), DigestOf(2));
    // The bytes are compared whole, so the order counts: the entry read from the file was seen
    // before the one just stored. Both carry day 20000, the platform's day.
    const std::string new_file = FileOf({{StampOf(1), DigestOf(1), 20000}, {StampOf(2), DigestOf(2), 20000}});
    // Armed after the load and the store, so the failure falls within the save.
    faults.FailAt(FaultKind::kAnyChange, n, platform::kWriteFault, true);
    succeeded = store.SaveIfChanged() == platform::kOk;
    memory.SimulateCrash();
    const std::optional<std::string> content = memory.GetFile(kPath);
    ASSERT_TRUE(content.has_value()) << "change " << n;
    EXPECT_TRUE(*content == old_file || *content == new_file) << "change " << n;
    if (succeeded) {
      // Once the save reports success, the new file must outlast the crash. Falling back to the
      // old one is allowed only after a reported failure.
      EXPECT_EQ(*content, new_file) << "change " << n;
    }
    // After the restart the old file is read as sound, never set aside.
    DigestCacheStore again(memory, kPath);
    // Reads through the plain platform, free of faults, with whatever the broken save left beside
    // the file still there.
    again.Use();
    EXPECT_EQ(again.LastLoad(), DigestCacheLoad::kRead) << "change " << n;
  }
}

TEST(DigestCacheStore, AFailedSaveIsTriedAgainAtTheNext) {
  MemoryPlatform memory;
  memory.SetNow(kNow);
  memory.MakeFolder("data");
  FaultPlatform faults(memory);
  DigestCacheStore store(faults, kPath);
  store.Use().Store(StampOf(1), DigestOf(1));
  faults.FailAt(FaultKind::kWrite, 1, platform::kDiskFull);
  // The platform's own error reaches the caller, and the target path stays untouched.
  EXPECT_EQ(store.SaveIfChanged(), platform::kDiskFull);
  EXPECT_FALSE(memory.Exists(kPath));
  faults.Reset();
  // Nothing is stored between the two saves, so the failed one must have left the cache marked as
  // changed. Otherwise this would return success without writing, and the file would be missing
  // below.
  EXPECT_EQ(store.SaveIfChanged(), platform::kOk);
  ASSERT_TRUE(memory.Exists(kPath));
  EXPECT_EQ(memory.Files(), std::vector<std::string>{kPath}) << "no temporary left";
}

}  // namespace
}  // namespace vellum
