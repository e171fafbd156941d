/*
 * Turns one mirror's index and signature into a MirrorAnswer that is current, new or refused. Ask
 * drives the work: it fetches both texts, has Check verify them, and only then compares versions
 * and lets DeltaChain choose files. Check goes through FollowKeyChanges only when the signer is
 * not among the given keys. The state is a reference to the caller's own: its validators, expiry
 * and revoked ids are read here, and its retry times are the one part written.
 */
#include <algorithm>

#include "tools/release/minisign_signature.h"
#include "tools/vellum/host/release_mirror.h"

namespace vellum::cli {

// `mirror` must not be empty, since back() needs a last character. With or without a trailing
// slash it gives the same address: "m/" and "m" with "x" both make "m/x".
std::string FileUrl(const std::string& mirror, const std::string& name) {
  return mirror.back() == '/' ? mirror + name : mirror + "/" + name;
}

// Fits only words that take a plain "s"; zero counts as plural, so 0 gives "0 seconds".
std::string Plural(uint64_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

namespace {

// One line for what a fetch gave other than a body.
std::string FetchProblem(const std::string& url, const FetchResult& result,
                         uint64_t cap) {
  // Ask handles the answer to a conditional request before coming here, so "not modified" is a
  // problem in this switch. The outcomes without a case of their own are told by the fetcher's
  // error text.
  switch (result.outcome) {
    case FetchResult::Outcome::kTooLong:
      return url + ": the server sent more than " + std::to_string(cap) +
             " bytes (cut there)";
    case FetchResult::Outcome::kHttpStatus:
      return url + ": HTTP status " + std::to_string(result.status);
    case FetchResult::Outcome::kNotModified:
      return url + ": not modified, to a request that was not conditional";
    default:
      return url + ": " + result.error;
  }
}

}  // namespace

// The pointers refer to entries of `index.files`, so the index must outlive the chain. An empty
// result also comes back when `installed` already is the index's version. From 1.0, with deltas
// 1.0 to 1.1 and 1.1 to 1.2 and an index at 1.2, the result is those two in that order.
std::vector<const release::IndexFile*> DeltaChain(const release::ReleaseIndex& index,
                                                  const std::string& installed) {
  std::vector<const release::IndexFile*> chain;
  std::string at = installed;
  // The size bound ends the walk when deltas form a loop, such as 1.0 to 1.1 and back; the version
  // test after the loop then gives an empty chain.
  while (at != index.version && chain.size() <= index.files.size()) {
    const release::IndexFile* next = nullptr;
    for (const release::IndexFile& file : index.files) {
      // No break here: of several deltas from the same version, the last listed is taken.
      if (file.delta && file.from == at) next = &file;
    }
    if (next == nullptr) return {};
    chain.push_back(next);
    at = next->to;
  }
  return at == index.version ? chain : std::vector<const release::IndexFile*>{};
}

Updater::Updater(std::vector<TrustedKey> keys, Fetcher& fetcher, UpdateState& state,
                 std::string installed, int64_t now, int silent_seconds)
    : fetcher_(fetcher),
      state_(state),
      installed_(std::move(installed)),
      now_(now),
      silent_seconds_(silent_seconds),
      keys_(std::move(keys)) {}

MirrorAnswer Updater::Ask(const std::string& mirror, bool fetch_files) {
  MirrorAnswer answer;
  FetchRequest request;
  request.url = FileUrl(mirror, release::kIndexName);
  request.max_bytes = release::kMaxIndexBytes;
  request.silent_seconds = silent_seconds_;
  // "Not modified" is read below as "current", which holds only if the validators came from this
  // mirror's index for the version now installed. Otherwise none are sent and the whole index is
  // fetched.
  if (state_.mirror == mirror && state_.version == installed_) {
    request.if_none_match = state_.etag;
    // A server that gives an ETag compares it; a date only when there is none.
    if (state_.etag.empty()) request.if_modified_since = state_.last_modified;
  }
  const FetchResult index = fetcher_.Get(request);
  if (index.outcome == FetchResult::Outcome::kNotModified &&
      (!request.if_none_match.empty() || !request.if_modified_since.empty())) {
    // With no body there is nothing for Check to verify, so the expiry kept in the state is tested
    // instead; otherwise a mirror could repeat "unchanged" forever. Zero means no expiry is known,
    // and an expiry equal to now counts as past.
    if (state_.expires != 0 && state_.expires <= now_) {
      answer.problem = request.url + ": unchanged, and its index expired at " +
                       release::UtcTimeText(state_.expires);
      return answer;
    }
    answer.kind = MirrorAnswer::Kind::kCurrent;
    return answer;
  }
  if (index.outcome != FetchResult::Outcome::kBody) {
    // A negative value means the server named no delay. The wait kept is at most a day: 172800
    // seconds is stored as now plus 86400.
    if (index.outcome == FetchResult::Outcome::kHttpStatus &&
        index.retry_after_seconds >= 0) {
      state_.retry_after[mirror] =
          now_ + std::min<int64_t>(index.retry_after_seconds, 86400);
    }
    answer.problem = FetchProblem(request.url, index, request.max_bytes);
    if (index.retry_after_seconds >= 0) {
      answer.problem +=
          " (asked again after " + Plural(index.retry_after_seconds, "second") + ")";
    }
    return answer;
  }
  FetchRequest signature_request;
  signature_request.url = FileUrl(mirror, release::kIndexSignatureName);
  signature_request.max_bytes = release::kMaxSignatureBytes;
  signature_request.silent_seconds = silent_seconds_;
  const FetchResult signature = fetcher_.Get(signature_request);
  if (signature.outcome != FetchResult::Outcome::kBody) {
    answer.problem =
        FetchProblem(signature_request.url, signature, signature_request.max_bytes);
    return answer;
  }
  std::string error;
  if (!Check(mirror, index.body, signature.body, &answer.checked, &error)) {
    answer.problem = request.url + ": " + error;
    return answer;
  }
  const release::ReleaseIndex& checked = answer.checked.index;
  if (checked.version == installed_) {
    answer.kind = MirrorAnswer::Kind::kCurrent;
    answer.etag = index.etag;
    answer.last_modified = index.last_modified;
    return answer;
  }
  // A valid signature does not make an index recent, so an older signed release is refused here
  // rather than installed as a downgrade.
  if (!release::IsNewerVersion(checked.version, installed_)) {
    answer.problem = request.url + ": offers release " + checked.version +
                     ", older than the installed " + installed_ + " (refused)";
    return answer;
  }
  answer.files = DeltaChain(checked, installed_);
  uint64_t chain_bytes = 0;
  for (const release::IndexFile* file : answer.files) chain_bytes += file->length;
  // A tie goes to the full file: deltas of 3 and 4 MB against a full file of 7 MB give the one
  // full file.
  if (answer.files.empty() || chain_bytes >= checked.Full()->length) {
    answer.files = {checked.Full()};
  }
  answer.kind = MirrorAnswer::Kind::kNew;
  answer.etag = index.etag;
  answer.last_modified = index.last_modified;
  if (!fetch_files) return answer;
  for (const release::IndexFile* file : answer.files) {
    FetchRequest file_request;
    file_request.url = FileUrl(mirror, file->name);
    file_request.max_bytes = file->length;
    file_request.silent_seconds = silent_seconds_;
    FetchResult got = fetcher_.Get(file_request);
    if (got.outcome != FetchResult::Outcome::kBody) {
      // The kind was already set to new, so it must be put back. The chosen files and any earlier
      // contents stay in the answer, so a caller has to look at the kind first.
      answer.kind = MirrorAnswer::Kind::kRefused;
      answer.problem = FetchProblem(file_request.url, got, file_request.max_bytes);
      return answer;
    }
    if (!release::CheckFile(*file, got.body, &error)) {
      answer.kind = MirrorAnswer::Kind::kRefused;
      answer.problem = file_request.url + ": " + error;
      return answer;
    }
    // Pushed in the order of `files`, so contents[i] holds the bytes of files[i].
    answer.contents.push_back(std::move(got.body));
  }
  return answer;
}

bool Updater::Check(const std::string& mirror, const std::string& index,
                    const std::string& signature_text, release::CheckedIndex* checked,
                    std::string* error) {
  // Read here for its key id, which selects the key; CheckIndex gets the signature text itself.
  release::Signature signature;
  if (!release::ReadSignature(signature_text, &signature, error)) {
    *error = "the index's signature: " + *error;
    return false;
  }
  for (const TrustedKey& trusted : keys_) {
    if (trusted.key.id != signature.key_id) continue;
    release::Trust trust;
    trust.key = trusted.key;
    trust.revoked = state_.revoked;
    // The result for a key held directly is final: when the check fails, no key changes are tried.
    return release::CheckIndex(trust, index, signature_text, now_, checked, error);
  }
  release::Trust moved;
  if (FollowKeyChanges(mirror, index, signature.key_id, &moved)) {
    return release::CheckIndex(moved, index, signature_text, now_, checked, error);
  }
  *error = "signed by key " + release::KeyIdText(signature.key_id) +
           ", which this machine does not trust (vellum keys lists the trusted keys)";
  return false;
}

// The key changes the index keeps, followed from a trusted key to
// `signer`: true with the trust they lead to.
bool Updater::FollowKeyChanges(const std::string& mirror, const std::string& index_text,
                               const release::KeyId& signer, release::Trust* moved) {
  release::ReleaseIndex unchecked;  // read for the names only: nothing of it is trusted
  std::string error;
  if (!release::ParseReleaseIndex(index_text, &unchecked, &error)) return false;
  for (const TrustedKey& trusted : keys_) {
    release::Trust trust;
    trust.key = trusted.key;
    trust.revoked = state_.revoked;
    // If A is trusted and C signed, with changes A to B and B to C, steps 0 and 1 follow them and
    // step 2 finds C. The limit bounds the fetches and ends a cycle of changes.
    for (size_t step = 0; step < release::kMaxKeyChanges; ++step) {
      if (trust.key.id == signer) {
        *moved = trust;
        return true;
      }
      bool followed = false;
      for (const release::IndexFile& file : unchecked.files) {
        if (!file.key_change) continue;
        const FetchResult text =
            Fetch(FileUrl(mirror, file.name), release::kMaxIndexBytes);
        const FetchResult signature =
            Fetch(FileUrl(mirror, file.name + ".minisig"), release::kMaxSignatureBytes);
        if (text.outcome != FetchResult::Outcome::kBody ||
            signature.outcome != FetchResult::Outcome::kBody) {
          // A key change that cannot be fetched is passed over, since another one may still lead
          // on from this key.
          continue;
        }
        release::Trust next;
        if (release::FollowKeyChange(trust, text.body, signature.body, &next, &error)) {
          trust = next;
          followed = true;
          newly_trusted_.push_back(next.key);
          // Leaves the list so that the next step searches it from the start with the new key; the
          // order of key changes in the index therefore does not matter.
          break;
        }
      }
      if (!followed) break;
    }
  }
  return false;
}

FetchResult Updater::Fetch(const std::string& url, uint64_t cap) {
  FetchRequest request;
  request.url = url;
  request.max_bytes = cap;
  request.silent_seconds = silent_seconds_;
  return fetcher_.Get(request);
}

}  // namespace vellum::cli
