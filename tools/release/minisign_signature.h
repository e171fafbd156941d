// Signatures in the file format of the minisign tool. A signature file has
// four lines: "untrusted comment: ...", the base64 of the algorithm ("Ed":
// Ed25519 over the message itself; "ED": over its BLAKE2b-512 digest, what
// minisign writes by default), the signer's 8-byte key id and the 64-byte
// signature; "trusted comment: " and a one-line text; the base64 of a
// 64-byte signature of the signature bytes followed by that text.
//
// ReadSignature bounds the file (a download) and says what is wrong;
// VerifySignature checks both signatures against a key; SignMessage writes
// the prehashed form, which `minisign -V` accepts.
#ifndef VELLUM_TOOLS_RELEASE_MINISIGN_SIGNATURE_H_
#define VELLUM_TOOLS_RELEASE_MINISIGN_SIGNATURE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/release/minisign_keys.h"

namespace vellum::release {

struct Signature {
  bool prehashed = true;  // "ED"; false for "Ed"
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

bool ReadSignature(std::string_view text, Signature* signature, std::string* error);

// True when `signature` is `key`'s over `message`, trusted comment included.
// A signature of another key id is refused before any check.
bool VerifySignature(const PublicKey& key, const Signature& signature,
                     std::string_view message, std::string* error);

// The signature file of `message` by `key` ("ED"), with `trusted_comment`
// (one line; its line breaks become spaces).
std::string SignMessage(const SecretKey& key, std::string_view message,
                        std::string_view trusted_comment);

}  // namespace vellum::release

#endif  // VELLUM_TOOLS_RELEASE_MINISIGN_SIGNATURE_H_
