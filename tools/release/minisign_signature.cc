/*
 * Reads, verifies and writes four-line minisign signature files, with libsodium doing Ed25519 and
 * BLAKE2b. ReadSignature parses the text into a Signature without any cryptography;
 * VerifySignature then checks that Signature against a key and the signed bytes. SignMessage goes
 * the other way, from a secret key to the file's text. Verifying and signing both build the input
 * of the second signature with GlobalMessage, so the two sides agree on its bytes. StartSodium
 * must have succeeded before either of them runs.
 */
#include "tools/release/minisign_signature.h"

#include <sodium.h>

#include <cstring>

namespace vellum::release {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kMaxTrustedComment = 8192;

bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// Unkeyed, with the full 64-byte output: BLAKE2b mixes the output length into the hash, so a
// shorter digest would not be a prefix of this one.
std::array<uint8_t, 64> Blake2b512(std::string_view message) {
  std::array<uint8_t, 64> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                     nullptr, 0);
  return digest;
}

// The signature bytes followed by the trusted comment: what the global
// signature signs.
std::string GlobalMessage(const Signature& signature) {
  // Putting the signature bytes first ties the comment to this one signature: a comment copied
  // from another file of the same key fails the second check.
  std::string message(reinterpret_cast<const char*>(signature.signature.data()),
                      signature.signature.size());
  return message + signature.trusted_comment;
}

}  // namespace

// Fields are filled as the lines are read, so `signature` may be half written after a failure; use
// it only when this returns true.
bool ReadSignature(std::string_view text, Signature* signature, std::string* error) {
  std::string_view lines[4];
  if (!SplitMinisignLines(text, 4, lines, error)) {
    *error = "not a minisign signature file: " + *error;
    return false;
  }
  uint8_t bytes[2 + 8 + 64];
  if (!DecodeBase64(lines[1], bytes, sizeof bytes)) {
    return Fail(error, "the signature is not the base64 of 74 bytes");
  }
  if (bytes[0] == 'E' && bytes[1] == 'D') {
    signature->prehashed = true;
  } else if (bytes[0] == 'E' && bytes[1] == 'd') {
    signature->prehashed = false;
  } else {
    return Fail(error,
                "the signature is neither Ed25519 (\"Ed\") nor prehashed (\"ED\")");
  }
  std::memcpy(signature->key_id.data(), bytes + 2, 8);
  std::memcpy(signature->signature.data(), bytes + 10, 64);
  // On a line shorter than the prefix, substr gives what there is, which compares unequal; past
  // this check the substr below is in range.
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return Fail(error, "the third line does not start with \"trusted comment: \"");
  }
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  if (comment.size() > kMaxTrustedComment) {
    return Fail(error, "the trusted comment is longer than 8192 bytes");
  }
  signature->trusted_comment = std::string(comment);
  if (!DecodeBase64(lines[3], signature->global_signature.data(), 64)) {
    return Fail(error, "the trusted comment's signature is not the base64 of 64 bytes");
  }
  return true;
}

bool VerifySignature(const PublicKey& key, const Signature& signature,
                     std::string_view message, std::string* error) {
  // Neither signature covers the key id, so it serves to pick the key and explain a mismatch; the
  // checks below decide.
  if (signature.key_id != key.id) {
    return Fail(error, "signed by key " + KeyIdText(signature.key_id) + ", not by key " +
                           KeyIdText(key.id));
  }
  const std::array<uint8_t, 64> digest = Blake2b512(message);
  const uint8_t* signed_bytes = reinterpret_cast<const uint8_t*>(message.data());
  size_t signed_size = message.size();
  if (signature.prehashed) {
    signed_bytes = digest.data();
    signed_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_size,
                                  key.key.data()) != 0) {
    return Fail(error, "the signature does not match the signed file");
  }
  // The comment may be relied on only after this second check, since the first covers the message
  // alone.
  const std::string global = GlobalMessage(signature);
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const uint8_t*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return Fail(error, "the trusted comment's signature does not match");
  }
  return true;
}

std::string SignMessage(const SecretKey& key, std::string_view message,
                        std::string_view trusted_comment) {
  Signature signature;
  signature.key_id = key.id;
  // Cut to the length ReadSignature accepts. The loop below swaps byte for byte, so the length
  // stays within it.
  signature.trusted_comment = std::string(trusted_comment.substr(0, kMaxTrustedComment));
  for (char& c : signature.trusted_comment) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const std::array<uint8_t, 64> digest = Blake2b512(message);
  crypto_sign_detached(signature.signature.data(), nullptr, digest.data(), digest.size(),
                       key.key.data());
  // Must come after the first signing, because GlobalMessage reads signature.signature.
  const std::string global = GlobalMessage(signature);
  crypto_sign_detached(signature.global_signature.data(), nullptr,
                       reinterpret_cast<const uint8_t*>(global.data()), global.size(),
                       key.key.data());
  uint8_t bytes[2 + 8 + 64] = {'E', 'D'};
  std::memcpy(bytes + 2, key.id.data(), 8);
  std::memcpy(bytes + 10, signature.signature.data(), 64);
  return "untrusted comment: signature from vellum-defs secret key " + KeyIdText(key.id) +
         "\n" + EncodeBase64(bytes, sizeof bytes) + "\n" + std::string(kTrustedPrefix) +
         signature.trusted_comment + "\n" +
         EncodeBase64(signature.global_signature.data(), 64) + "\n";
}

}  // namespace vellum::release
