// The check of a downloaded release: the index's signature against the key
// a machine trusts, the index itself, its expiry, and each file's length
// and SHA-256. The same code serves the publisher's `vellum-defs verify`
// and a machine's update.
//
// Keys: the index must be signed by the trusted key, whose id must not be
// revoked. An index signed by the trusted key that names a new key moves
// the trust to that key; its revoked ids join those already revoked, and an
// index signed by a revoked key is refused from then on. An index that
// revokes its own signer without naming a new key is refused.
#ifndef VELLUM_TOOLS_RELEASE_RELEASE_CHECK_H_
#define VELLUM_TOOLS_RELEASE_RELEASE_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/release/minisign_keys.h"
#include "tools/release/release_index.h"

namespace vellum::release {

inline constexpr char kIndexName[] = "index.txt";
inline constexpr char kIndexSignatureName[] = "index.txt.minisig";

struct Trust {
  PublicKey key;
  std::vector<KeyId> revoked;

  bool Revoked(const KeyId& id) const;
};

struct CheckedIndex {
  ReleaseIndex index;
  Trust trust;  // the trust after this index: a new key, more revoked ids
};

// Checks `index_text` against its signature file `signature_text` under
// `trust` at time `now` (seconds since 1970 UTC). False with `error` saying
// why ("signed by key X, not by key Y", "expired at ...", "line 4: ...").
bool CheckIndex(const Trust& trust, std::string_view index_text,
                std::string_view signature_text, int64_t now, CheckedIndex* checked,
                std::string* error);

// A key change a machine missed, from a repository's key-change file (a
// copy of the index that announced a key, and its signature): checked as
// CheckIndex checks, except for its expiry, it must name a new key.
// `moved` is the trust after it: the new key, its revoked ids added.
bool FollowKeyChange(const Trust& trust, std::string_view announcement_text,
                     std::string_view signature_text, Trust* moved, std::string* error);

// True when `bytes` have the length and SHA-256 the index gives `file`.
bool CheckFile(const IndexFile& file, std::string_view bytes, std::string* error);

}  // namespace vellum::release

#endif  // VELLUM_TOOLS_RELEASE_RELEASE_CHECK_H_
