// The index of a release repository (docs/release_repository.md): one text
// file, signed as a whole, naming the release, its times, its signing key,
// every file with its length and SHA-256, each delta's versions, the key
// changes before, and a key change (a new key, revoked key ids).
//
// ParseReleaseIndex is strict (the index is downloaded): the lines in their
// order, bounded counts and lengths, plain file names, each name once,
// exactly one full file of the release's version, deltas that lead to it
// or to a release before it, one a step; the first problem is returned as
// "line N: ...". FormatReleaseIndex writes what ParseReleaseIndex reads.
#ifndef VELLUM_TOOLS_RELEASE_RELEASE_INDEX_H_
#define VELLUM_TOOLS_RELEASE_RELEASE_INDEX_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/release/minisign_keys.h"

namespace vellum::release {

inline constexpr size_t kMaxIndexBytes = 65536;
inline constexpr size_t kMaxIndexFiles = 64;
inline constexpr size_t kMaxRevokedKeys = 64;
inline constexpr size_t kMaxKeyChanges = 16;
inline constexpr size_t kMaxNameLength = 128;
inline constexpr uint64_t kMaxFileLength = uint64_t{1} << 32;

using Sha256 = std::array<uint8_t, 32>;

struct IndexFile {
  bool delta = false;
  // A key change a machine may have missed: a copy of the index that
  // announced key `announced`, signed by the key before it; its signature
  // is beside it as name + ".minisig".
  bool key_change = false;
  KeyId announced{};
  std::string from;  // a delta's: the version it applies to
  std::string to;    // the version it gives (a full file's own version)
  std::string name;
  uint64_t length = 0;
  Sha256 sha256{};
};

struct ReleaseIndex {
  std::string version;
  int64_t published = 0;  // seconds since 1970-01-01 UTC
  int64_t expires = 0;
  KeyId signed_by{};
  std::vector<IndexFile> files;  // the full file first, the deltas, the key changes
  std::optional<PublicKey> new_key;
  std::vector<KeyId> revoked;

  const IndexFile* Full() const;
};

bool ParseReleaseIndex(std::string_view text, ReleaseIndex* index, std::string* error);
std::string FormatReleaseIndex(const ReleaseIndex& index);

// The name of the copy of the index that announced `key`.
std::string KeyChangeName(const KeyId& key);

// "2027-01-04T02:10:00Z" and back; false for any other form.
std::string UtcTimeText(int64_t seconds);
bool ParseUtcTime(std::string_view text, int64_t* seconds);

// Definitions versions: a text ending in at least four digits. `a` is newer
// than `b` when the texts before their last digits compare greater byte by
// byte, or are equal and the number is greater. False when either is no
// version.
bool IsVersion(std::string_view text);
bool IsNewerVersion(std::string_view a, std::string_view b);

// True for a name the repository may hold: 1 to 128 of A-Z a-z 0-9 . _ -,
// not starting with "." and without "..".
bool IsRepositoryName(std::string_view name);

Sha256 Sha256Of(std::string_view bytes);
std::string HexText(const uint8_t* bytes, size_t length);

}  // namespace vellum::release

#endif  // VELLUM_TOOLS_RELEASE_RELEASE_INDEX_H_
