// The publisher's side of a release repository (docs/release_repository.md):
// a folder of plain files that any static web server serves.
//
// PublishRelease adds a full definitions file: it is copied in as
// "Vod-VERSION.DAT"; when its version is the step after the current
// release's (the engine applies a delta only to the version before it), the
// delta from the current release is made as `vellum-defs diff` makes it and
// kept with the deltas of the releases before (kKeptDeltas in all), so that
// a machine at any of them reaches the new release by deltas; then the
// index is written, signed, and moved into place (each file through a
// temporary name and a rename, the index last, so that a copy of the folder
// made meanwhile never names a missing file); last, the files the old index
// named and the new one does not are deleted.
//
// Refused, with nothing changed: a version not newer than the current
// release's, a key the index revokes, an index signed by another key that
// did not announce this one, a file of the current release whose length or
// SHA-256 differs from the index.
//
// VerifyRepository checks the index's signature under a trusted key and
// every file it names, with the code a machine's update uses.
#ifndef VELLUM_TOOLS_DEFS_RELEASE_REPOSITORY_H_
#define VELLUM_TOOLS_DEFS_RELEASE_REPOSITORY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tools/release/minisign_keys.h"
#include "tools/release/release_check.h"
#include "tools/release/release_index.h"

namespace vellum::defs {

inline constexpr size_t kKeptDeltas = 3;
inline constexpr int kDefaultExpiryDays = 30;

struct PublishRequest {
  std::string repository;
  std::string file;
  release::SecretKey key;
  int expiry_days = kDefaultExpiryDays;
  std::optional<release::PublicKey> new_key;
  std::vector<release::KeyId> revoke;
};

struct PublishResult {
  bool published = false;
  std::string error;
  std::vector<std::string> warnings;  // where no delta could be made
  release::ReleaseIndex index;        // the index written
};

PublishResult PublishRelease(platform::Platform& platform, const PublishRequest& request,
                             std::string_view definitions_key);

struct VerifyResult {
  bool verified = false;
  std::string error;
  release::CheckedIndex checked;
};

VerifyResult VerifyRepository(platform::Platform& platform, const std::string& repository,
                              const release::Trust& trust);

// The repository's names: the full file and the delta of a release.
std::string FullFileName(std::string_view version);
std::string DeltaFileName(std::string_view from, std::string_view to);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_RELEASE_REPOSITORY_H_
