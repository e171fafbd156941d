// Keys in the file formats of the minisign tool, for Ed25519 signatures
// (libsodium). A public key file is an "untrusted comment: " line and the
// base64 of "Ed", the 8-byte key id and the 32-byte public key. A secret key
// file is an "untrusted comment: " line and the base64 of "Ed", the key
// derivation ("Sc": scrypt, or two zero bytes: not encrypted), "B2", a
// 32-byte salt, the scrypt opslimit and memlimit (8 bytes each, little
// endian) and 104 bytes: the key id, the 64-byte secret key and a 32-byte
// BLAKE2b check of "Ed", id and key, XORed with scrypt(password) when
// encrypted.
//
// Every reader takes the file's bytes (a download or a publisher's file),
// bounds what it accepts, and says what is wrong in `error`; nothing here
// touches a file, and no key is built in.
#ifndef VELLUM_TOOLS_RELEASE_MINISIGN_KEYS_H_
#define VELLUM_TOOLS_RELEASE_MINISIGN_KEYS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellum::release {

using KeyId = std::array<uint8_t, 8>;

// The most a key or signature file may hold.
inline constexpr size_t kMaxSignatureBytes = 16384;

struct PublicKey {
  KeyId id{};
  std::array<uint8_t, 32> key{};
};

struct SecretKey {
  KeyId id{};
  std::array<uint8_t, 64> key{};  // libsodium's form: seed, then public key
};

// False when libsodium cannot start (every function below needs it).
bool StartSodium();

// The key id as minisign shows it: 16 upper-case hex digits of the id read
// as a little-endian number ("402A5FC847F3BC79").
std::string KeyIdText(const KeyId& id);
// The reverse, for 1 to 16 hex digits of either case (minisign's own
// display leaves out leading zeros); false for anything else.
bool ParseKeyIdText(std::string_view text, KeyId* id);

// The base64 line of a public key ("RW..."), and the whole file minisign
// writes for it.
std::string PublicKeyLine(const PublicKey& key);
std::string PublicKeyFile(const PublicKey& key);
// Reads a base64 public key line.
bool ParsePublicKeyLine(std::string_view line, PublicKey* key, std::string* error);
// Reads a public key file.
bool ParsePublicKeyFile(std::string_view text, PublicKey* key, std::string* error);

// Reads a secret key file. An encrypted key needs `password` (a wrong one is
// told by the check); a key that is not encrypted takes none.
bool ParseSecretKeyFile(std::string_view text, const std::optional<std::string>& password,
                        SecretKey* key, std::string* error);

PublicKey PublicOf(const SecretKey& key);

// Shared with the signature reader: the lines of a minisign file, a line
// that must start with `prefix`, and base64 of an exact length.
bool SplitMinisignLines(std::string_view text, size_t lines, std::string_view* out,
                        std::string* error);
bool DecodeBase64(std::string_view text, uint8_t* out, size_t length);
std::string EncodeBase64(const uint8_t* data, size_t length);

}  // namespace vellum::release

#endif  // VELLUM_TOOLS_RELEASE_MINISIGN_KEYS_H_
