/*
 * Keeps digest texts and file digest sets in two maps under the same key, so storing one kind of
 * entry leaves the other as it was.
 */
#include "scan/module_digest_cache.h"

#include <utility>

namespace vellum {

ModuleDigestCache::Key ModuleDigestCache::KeyOf(const platform::FileIdentity& identity) {
  return Key(identity.volume, identity.index, identity.size, identity.modified);
}

std::optional<std::string> ModuleDigestCache::Find(
    const platform::FileIdentity& identity) const {
  auto it = digests_.find(KeyOf(identity));
  if (it == digests_.end()) return std::nullopt;
  return it->second;
}

std::optional<Digests> ModuleDigestCache::FindDigests(const platform::FileIdentity& identity,
                                                      DigestKinds kinds) const {
  auto it = file_digests_.find(KeyOf(identity));
  // An entry holding MD5 alone is a miss when MD5 and SHA-1 are asked for; one holding more kinds
  // than asked is returned whole.
  if (it == file_digests_.end() || (it->second.kinds & kinds) != kinds) return std::nullopt;
  return it->second;
}

void ModuleDigestCache::StoreDigests(const platform::FileIdentity& identity,
                                     const Digests& digests) {
  // Replaces the entry without merging: storing SHA-1 alone after MD5 loses the MD5.
  file_digests_[KeyOf(identity)] = digests;
}

void ModuleDigestCache::Store(const platform::FileIdentity& identity, std::string digest) {
  digests_[KeyOf(identity)] = std::move(digest);
}

}  // namespace vellum
