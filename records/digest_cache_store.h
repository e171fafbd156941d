// DigestCacheStore: the digest cache (digest_cache.h) bound to its file in
// the data folder. The file is read once, at the first use of the cache;
// it is written when the table changed, as a whole and atomically: the new
// content goes to a temporary of its own beside the file (a name no other
// process uses), synced and renamed over it, so that a crash leaves the old
// file or the new one, and two processes sharing the file leave the last
// writer's, never a mix of both.
//
// A file that is damaged (cut, lengthened, changed) or not ours is set aside
// (renamed to its name followed by ".damaged", never deleted) and the cache
// starts empty. A file that cannot be read is left alone, and the cache
// starts empty too. Either way the scan goes on.
//
// Any thread may call any method; loading and saving are each made by one
// thread at a time.
#ifndef VELLUM_RECORDS_DIGEST_CACHE_STORE_H_
#define VELLUM_RECORDS_DIGEST_CACHE_STORE_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "records/digest_cache.h"

namespace vellum {

inline constexpr char kDigestCacheSetAsideSuffix[] = ".damaged";

// What the first use found.
enum class DigestCacheLoad {
  kNotYet,      // not used yet
  kRead,        // the file was sound and its entries are in the table
  kMissing,     // no file: an empty table
  kSetAside,    // damaged or foreign: renamed, an empty table
  kUnreadable,  // could not be read: an empty table
};

class DigestCacheStore {
 public:
  // The cache of the file `path`, at most `limit` entries.
  DigestCacheStore(platform::Platform& platform, std::string path,
                   size_t limit = kDigestCacheDefaultLimit);
  DigestCacheStore(const DigestCacheStore&) = delete;
  DigestCacheStore& operator=(const DigestCacheStore&) = delete;

  // The table, read from the file at the first call; every call sets the
  // table's clock to the platform's time.
  DigestCache& Use();
  // Writes the table when it changed since it was read or written; 0 when
  // nothing was to be written, else the error of the write (the table stays
  // marked changed, so that a later save tries again).
  platform::Error SaveIfChanged();

  DigestCacheLoad LastLoad() const { return load_.load(); }
  const std::string& Path() const { return path_; }

 private:
  void Load();
  std::string FreshTemporaryName();

  platform::Platform& platform_;
  const std::string path_;
  DigestCache table_;
  std::mutex load_mutex_;
  std::atomic<bool> loaded_{false};
  std::atomic<DigestCacheLoad> load_{DigestCacheLoad::kNotYet};
  std::mutex save_mutex_;
  uint64_t saves_ = 0;  // under save_mutex_
};

}  // namespace vellum

#endif  // VELLUM_RECORDS_DIGEST_CACHE_STORE_H_
