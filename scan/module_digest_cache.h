// ModuleDigestCache: the digests of the module files one scan has already
// read, so that a file that many processes map (the C library, a shared
// runtime) is read once per scan. A digest is keyed by the file's identity
// (device and inode, or volume serial and file index) with its size and
// modification time, so a file changed in between is read again. The cache
// lives for one scan and belongs to the thread that runs it.
#ifndef VELLUM_SCAN_MODULE_DIGEST_CACHE_H_
#define VELLUM_SCAN_MODULE_DIGEST_CACHE_H_

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "platform/platform.h"

namespace vellum {

class ModuleDigestCache {
 public:
  // The digest text stored for a file of this identity; none otherwise.
  std::optional<std::string> Find(const platform::FileIdentity& identity) const;
  // Keeps a digest text for the identity (a later Store replaces it).
  void Store(const platform::FileIdentity& identity, std::string digest);
  size_t Size() const { return digests_.size(); }

 private:
  using Key = std::tuple<uint64_t, uint64_t, uint64_t, int64_t>;
  static Key KeyOf(const platform::FileIdentity& identity);
  std::map<Key, std::string> digests_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_MODULE_DIGEST_CACHE_H_
