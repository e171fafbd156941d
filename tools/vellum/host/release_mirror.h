// The mirror side of `vellum update`: what one mirror of a release
// repository offers this machine. Updater::Ask fetches the index and its
// signature through a Fetcher, checks them against the trusted keys (and
// the key changes the index keeps, from a trusted key to its signer) and
// the revoked ids of the state, compares the release with the installed
// version, chooses the files (the chain of deltas from the installed
// version, or the full file when that is shorter or there is no chain) and
// fetches and checks each, its length capped at the index's. Nothing here
// touches the data folder: a refusal is one line in MirrorAnswer::problem,
// a 429's Retry-After lands in the state.
#ifndef VELLUM_TOOLS_VELLUM_RELEASE_MIRROR_H_
#define VELLUM_TOOLS_VELLUM_RELEASE_MIRROR_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/release/release_check.h"
#include "tools/vellum/host/fetcher.h"

namespace vellum::cli {

// What the data folder's update.state keeps.
struct UpdateState {
  std::string version;
  int64_t expires = 0;
  int64_t installed = 0;  // when the last update was installed
  std::string mirror, etag, last_modified;
  std::vector<release::KeyId> revoked;
  std::map<std::string, int64_t> retry_after;  // mirror: not before this time
};

struct TrustedKey {
  release::PublicKey key;
  std::string comment;
  std::string file;
};

// The address of `name` in `mirror`.
std::string FileUrl(const std::string& mirror, const std::string& name);
// "1 byte", "3 bytes".
std::string Plural(uint64_t count, const char* one);

// What one mirror gave: a checked index and the files to install, or why not.
struct MirrorAnswer {
  enum class Kind { kCurrent, kNew, kRefused } kind = Kind::kRefused;
  std::string problem;
  release::CheckedIndex checked;
  std::vector<const release::IndexFile*> files;  // in the order they apply
  std::vector<std::string> contents;             // their checked bytes (after a fetch)
  std::string etag, last_modified;
};

// The deltas from `installed` to the index's version, in order; empty when
// the index has no such chain.
std::vector<const release::IndexFile*> DeltaChain(const release::ReleaseIndex& index,
                                                  const std::string& installed);

class Updater {
 public:
  // `now`: seconds since 1970 UTC; `silent_seconds`: each fetch's timeout.
  Updater(std::vector<TrustedKey> keys, Fetcher& fetcher, UpdateState& state,
          std::string installed, int64_t now, int silent_seconds);

  // Asks `mirror` for the index; with `fetch_files`, fetches and checks
  // the files to install. A conditional request when the state's
  // validators are this mirror's for the installed version.
  MirrorAnswer Ask(const std::string& mirror, bool fetch_files);

  // The keys the key changes followed led to.
  const std::vector<release::PublicKey>& NewlyTrusted() const { return newly_trusted_; }

 private:
  bool Check(const std::string& mirror, const std::string& index,
             const std::string& signature_text, release::CheckedIndex* checked,
             std::string* error);
  bool FollowKeyChanges(const std::string& mirror, const std::string& index_text,
                        const release::KeyId& signer, release::Trust* moved);
  FetchResult Fetch(const std::string& url, uint64_t cap);

  Fetcher& fetcher_;
  UpdateState& state_;
  std::string installed_;
  int64_t now_;
  int silent_seconds_;
  std::vector<TrustedKey> keys_;
  std::vector<release::PublicKey> newly_trusted_;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_RELEASE_MIRROR_H_
