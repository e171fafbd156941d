// Fuzz target: a minisign signature file as a download may bring it (and
// the same bytes as a public or an unencrypted secret key file). What the
// signature reader accepts is checked against a fixed key and message,
// which it must never pass, and the reader's result must survive a round
// trip through the key readers' base64.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tools/release/minisign_keys.h"
#include "tools/release/minisign_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellum::release;
  static const bool started = StartSodium();
  if (!started) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;

  // A key made from a fixed seed, whose id is all zero bytes.
  static const SecretKey key = [] {
    SecretKey made;
    uint8_t seed[32] = {1};
    uint8_t pk[32];
    crypto_sign_seed_keypair(pk, made.key.data(), seed);
    return made;
  }();
  Signature signature;
  if (ReadSignature(text, &signature, &error)) {
    if (signature.trusted_comment.size() > 8192) std::abort();
    // No input is a signature of this key over this message.
    if (VerifySignature(PublicOf(key), signature, "vellum fuzz message", &error))
      std::abort();
  } else if (error.empty()) {
    std::abort();
  }

  PublicKey public_key;
  if (ParsePublicKeyFile(text, &public_key, &error)) {
    PublicKey again;
    if (!ParsePublicKeyLine(PublicKeyLine(public_key), &again, &error)) std::abort();
    if (again.id != public_key.id || again.key != public_key.key) std::abort();
  }
  // Without a password an encrypted key stops before any scrypt work.
  SecretKey secret;
  if (ParseSecretKeyFile(text, std::nullopt, &secret, &error)) {
    if (PublicOf(secret).id != secret.id) std::abort();
  }
  return 0;
}
