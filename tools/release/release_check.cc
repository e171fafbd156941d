/*
 * Decides whether a downloaded index and its files are accepted, and which keys count afterwards.
 * CheckIndex and FollowKeyChange share CheckSigned and differ in whether expiry matters. The
 * signature is verified over the raw text before that text is parsed, and key changes are applied
 * to a copy of the trust. The caller's Trust is not modified: the new one comes back in
 * CheckedIndex or `moved`, and keeping it is up to the caller. CheckFile then compares downloaded
 * bytes with an entry of an index that has passed.
 */
#include "tools/release/release_check.h"

#include <algorithm>

#include "tools/release/minisign_signature.h"

namespace vellum::release {

bool Trust::Revoked(const KeyId& id) const {
  return std::find(revoked.begin(), revoked.end(), id) != revoked.end();
}

namespace {

// CheckIndex, with the expiry checked only when `now` is given.
bool CheckSigned(const Trust& trust, std::string_view index_text,
                 std::string_view signature_text, const int64_t* now,
                 CheckedIndex* checked, std::string* error) {
  if (trust.Revoked(trust.key.id)) {
    *error = "the trusted key " + KeyIdText(trust.key.id) + " is revoked";
    return false;
  }
  Signature signature;
  if (!ReadSignature(signature_text, &signature, error)) return false;
  // The trusted key is not revoked at this point, so a revoked signer is some other key and
  // VerifySignature would refuse it too; checking here gives the more precise reason.
  if (trust.Revoked(signature.key_id)) {
    *error = "signed by key " + KeyIdText(signature.key_id) + ", which is revoked";
    return false;
  }
  if (!VerifySignature(trust.key, signature, index_text, error)) return false;
  if (!ParseReleaseIndex(index_text, &checked->index, error)) return false;
  const ReleaseIndex& index = checked->index;
  // The id in the signature file is unsigned, while signed_by lies within the signed text; the two
  // must agree.
  if (index.signed_by != signature.key_id) {
    *error = "the index names key " + KeyIdText(index.signed_by) +
             " as its signer, but key " + KeyIdText(signature.key_id) + " signed it";
    return false;
  }
  // Revoked ids are merged before the new key is examined, so an index that announces and revokes
  // the same key is refused.
  checked->trust = trust;
  for (const KeyId& id : index.revoked) {
    if (!checked->trust.Revoked(id)) checked->trust.revoked.push_back(id);
  }
  if (index.new_key) {
    if (checked->trust.Revoked(index.new_key->id)) {
      *error = "the index announces key " + KeyIdText(index.new_key->id) +
               ", which is revoked";
      return false;
    }
    // With a new key named, the index may revoke its own signer: the old key vouches for this one
    // handover.
    checked->trust.key = *index.new_key;
  } else if (checked->trust.Revoked(signature.key_id)) {
    *error = "the index revokes key " + KeyIdText(signature.key_id) +
             ", which signed it, and names no new key";
    return false;
  }
  // The second `expires` itself already counts as expired. `checked` is filled by now, so it means
  // something only when the result is true.
  if (now != nullptr && *now >= index.expires) {
    *error = "the index expired at " + UtcTimeText(index.expires);
    return false;
  }
  return true;
}

}  // namespace

bool CheckIndex(const Trust& trust, std::string_view index_text,
                std::string_view signature_text, int64_t now, CheckedIndex* checked,
                std::string* error) {
  return CheckSigned(trust, index_text, signature_text, &now, checked, error);
}

bool FollowKeyChange(const Trust& trust, std::string_view announcement_text,
                     std::string_view signature_text, Trust* moved, std::string* error) {
  CheckedIndex checked;
  // The null time skips expiry, so a machine that was away for long can still follow an old
  // announcement. `moved` is written only on success.
  if (!CheckSigned(trust, announcement_text, signature_text, nullptr, &checked, error))
    return false;
  if (!checked.index.new_key) {
    *error = "the index announces no new key";
    return false;
  }
  *moved = checked.trust;
  return true;
}

bool CheckFile(const IndexFile& file, std::string_view bytes, std::string* error) {
  // The cheap length comparison comes first, so bytes of the wrong size are refused without
  // hashing them.
  if (bytes.size() != file.length) {
    *error = file.name + " has " + std::to_string(bytes.size()) +
             " bytes, the index says " + std::to_string(file.length);
    return false;
  }
  if (Sha256Of(bytes) != file.sha256) {
    *error = file.name + " does not have the SHA-256 the index gives";
    return false;
  }
  return true;
}

}  // namespace vellum::release
