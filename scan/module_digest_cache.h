// ModuleDigestCache: the digests of the module files one scan has already
// read, so that a file that many processes map (the C library, a shared
// runtime) is read once per scan. A digest is keyed by the file's identity
// (device and inode, or volume serial and file index) with its size and
// modification time, so a file changed in between is read again. It keeps
// the file digests (any of MD5, SHA-1 and SHA-256) of a file read for the
// file digest index beside its digest text. The cache lives for one scan
// and belongs to the thread that runs it.
#ifndef VELLUM_SCAN_MODULE_DIGEST_CACHE_H_
#define VELLUM_SCAN_MODULE_DIGEST_CACHE_H_

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "cipher/digest_set.h"
#include "platform/platform.h"

namespace vellum {

class ModuleDigestCache {
 public:
  // The digest text stored for a file of this identity; none otherwise.
  std::optional<std::string> Find(const platform::FileIdentity& identity) const;
  // Keeps a digest text for the identity (a later Store replaces it).
  void Store(const platform::FileIdentity& identity, std::string digest);
  size_t Size() const { return digests_.size(); }
  // The file digests stored for a file of this identity when they hold
  // every kind of `kinds`; none otherwise.
  std::optional<Digests> FindDigests(const platform::FileIdentity& identity,
                                     DigestKinds kinds) const;
  // Keeps the file digests for the identity (a later store replaces them).
  void StoreDigests(const platform::FileIdentity& identity, const Digests& digests);

 private:
  using Key = std::tuple<uint64_t, uint64_t, uint64_t, int64_t>;
  static Key KeyOf(const platform::FileIdentity& identity);
  std::map<Key, std::string> digests_;
  std::map<Key, Digests> file_digests_;
};

}  // namespace vellum

#endif  // VELLUM_SCAN_MODULE_DIGEST_CACHE_H_
