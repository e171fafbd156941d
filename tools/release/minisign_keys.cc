/*
 * Reads minisign key files and writes public ones, using libsodium for base64, scrypt, BLAKE2b and
 * Ed25519. A file is cut into its two lines by SplitMinisignLines, the second goes through
 * DecodeBase64 to a byte block of fixed size, and the fields are copied out by offset only after
 * the checks pass. A failing parser returns false and leaves the key it was to fill untouched.
 * StartSodium comes before the rest, as libsodium asks for its initialisation first.
 */
#include "tools/release/minisign_keys.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "platform/little_endian.h"

namespace vellum::release {

namespace {

constexpr std::string_view kCommentPrefix = "untrusted comment: ";
constexpr size_t kPublicKeyBytes = 2 + 8 + 32;
// 158 bytes: the names of algorithm, key derivation and check at 2 each, salt, the two scrypt
// limits, then 104 that may be encrypted: key id 8, key pair 64, check 32.
constexpr size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 104;
// scrypt limits beyond minisign's "sensitive" ones are refused, so a key
// file cannot ask for unbounded work or memory.
constexpr uint64_t kMaxOpsLimit = uint64_t{1} << 32;
constexpr uint64_t kMaxMemLimit = uint64_t{1} << 31;

bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

}  // namespace

// sodium_init gives 1 when it has already run, so repeated calls count as success too.
bool StartSodium() { return sodium_init() >= 0; }

std::string KeyIdText(const KeyId& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The id is a little-endian number, printed from its highest byte: bytes 1F 00 ... 00 read as
  // 000000000000001F.
  for (int i = 7; i >= 0; --i) {
    text += kHex[id[i] >> 4];
    text += kHex[id[i] & 15];
  }
  return text;
}

bool ParseKeyIdText(std::string_view text, KeyId* id) {
  // Sixteen digits fill the 64 bits exactly, so the shifts below lose nothing. Fewer are taken as
  // if zeros stood in front.
  if (text.empty() || text.size() > 16) return false;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  StoreLittle64(value, id->data());
  return true;
}

// The lines in `out` are views into `text`, valid only as long as it is. `lines` must be at least
// 1, since the first is checked for the comment prefix.
bool SplitMinisignLines(std::string_view text, size_t lines, std::string_view* out,
                        std::string* error) {
  if (text.size() > kMaxSignatureBytes)
    return Fail(error, "longer than a minisign file can be");
  size_t start = 0;
  for (size_t i = 0; i < lines; ++i) {
    if (start >= text.size()) {
      return Fail(error, "ends after " + std::to_string(i) + " of its " +
                             std::to_string(lines) + " lines");
    }
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out[i] = line;
    start = next;
  }
  // Trailing line breaks are let through; any other byte, even a blank, counts as an extra line.
  if (text.substr(start).find_first_not_of("\r\n") != std::string_view::npos) {
    return Fail(error, "holds more than " + std::to_string(lines) + " lines");
  }
  if (out[0].substr(0, kCommentPrefix.size()) != kCommentPrefix) {
    return Fail(error, "does not start with \"untrusted comment: \"");
  }
  return true;
}

bool DecodeBase64(std::string_view text, uint8_t* out, size_t length) {
  // Only the padded length fits: 42 bytes need 56 characters, 158 need 212.
  if (text.size() != (length + 2) / 3 * 4) return false;
  size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, length, text.data(), text.size(), nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // With an end pointer given, libsodium stops at a foreign character without failing, and 56
  // characters ending in "==" hold just 40 bytes; both cases are caught here.
  return decoded == length && end == text.data() + text.size();
}

std::string EncodeBase64(const uint8_t* data, size_t length) {
  std::vector<char> text(
      sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(text.data(), text.size(), data, length,
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating zero, which this constructor stops at and leaves out.
  return std::string(text.data());
}

std::string PublicKeyLine(const PublicKey& key) {
  uint8_t bytes[kPublicKeyBytes] = {'E', 'd'};
  std::memcpy(bytes + 2, key.id.data(), 8);
  std::memcpy(bytes + 10, key.key.data(), 32);
  return EncodeBase64(bytes, sizeof bytes);
}

std::string PublicKeyFile(const PublicKey& key) {
  return std::string(kCommentPrefix) + "minisign public key " + KeyIdText(key.id) + "\n" +
         PublicKeyLine(key) + "\n";
}

bool ParsePublicKeyLine(std::string_view line, PublicKey* key, std::string* error) {
  uint8_t bytes[kPublicKeyBytes];
  if (!DecodeBase64(line, bytes, sizeof bytes)) {
    return Fail(error, "the public key is not the base64 of 42 bytes");
  }
  if (bytes[0] != 'E' || bytes[1] != 'd') {
    return Fail(error, "the public key is not an Ed25519 key (\"Ed\")");
  }
  std::memcpy(key->id.data(), bytes + 2, 8);
  std::memcpy(key->key.data(), bytes + 10, 32);
  return true;
}

bool ParsePublicKeyFile(std::string_view text, PublicKey* key, std::string* error) {
  std::string_view lines[2];
  if (!SplitMinisignLines(text, 2, lines, error)) {
    *error = "not a minisign public key file: " + *error;
    return false;
  }
  return ParsePublicKeyLine(lines[1], key, error);
}

bool ParseSecretKeyFile(std::string_view text, const std::optional<std::string>& password,
                        SecretKey* key, std::string* error) {
  std::string_view lines[2];
  if (!SplitMinisignLines(text, 2, lines, error)) {
    *error = "not a minisign secret key file: " + *error;
    return false;
  }
  uint8_t bytes[kSecretKeyBytes];
  if (!DecodeBase64(lines[1], bytes, sizeof bytes)) {
    return Fail(error, "the secret key is not the base64 of 158 bytes");
  }
  if (std::memcmp(bytes, "Ed", 2) != 0 || std::memcmp(bytes + 4, "B2", 2) != 0) {
    return Fail(error, "the secret key is not an Ed25519 key with a BLAKE2b check");
  }
  // "Sc" marks scrypt and two zero bytes a key stored in the clear; a password given for the
  // latter is ignored.
  const bool encrypted = std::memcmp(bytes + 2, "Sc", 2) == 0;
  if (!encrypted && (bytes[2] != 0 || bytes[3] != 0)) {
    return Fail(error, "the secret key is encrypted in a way other than scrypt");
  }
  // The 104 bytes start at 54. Counted from here, the id is at 0, the seed at 8, the public key at
  // 40 and the check at 72.
  uint8_t* const keynum = bytes + 54;
  if (encrypted) {
    if (!password) {
      return Fail(error,
                  "the secret key is encrypted: give its password in VELLUM_KEY_PASSWORD "
                  "or with --password-file");
    }
    const uint64_t opslimit = LoadLittle64(bytes + 38);
    const uint64_t memlimit = LoadLittle64(bytes + 46);
    if (opslimit > kMaxOpsLimit || memlimit > kMaxMemLimit) {
      return Fail(error,
                  "the secret key asks for more scrypt work than any minisign key");
    }
    uint8_t stream[104];
    if (crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, password->data(),
                                           password->size(), bytes + 6, opslimit,
                                           static_cast<size_t>(memlimit)) != 0) {
      return Fail(error,
                  "the secret key's password could not be derived (out of memory?)");
    }
    // XOR with the derived stream decrypts in place; a wrong password is not noticed here but
    // gives bytes that fail the check below.
    for (size_t i = 0; i < sizeof stream; ++i) keynum[i] ^= stream[i];
    sodium_memzero(stream, sizeof stream);
  }
  uint8_t check[32];
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof check);
  // The check covers the algorithm name and the 72 bytes of id and key pair, not the salt or
  // limits.
  crypto_generichash_update(&state, bytes, 2);
  crypto_generichash_update(&state, keynum, 72);
  crypto_generichash_final(&state, check, sizeof check);
  // minisign -W leaves the check of a key it does not encrypt zero; the key
  // pair must still be whole (its public half derived from its seed).
  static const uint8_t kZero[32] = {};
  const bool checked = std::memcmp(check, keynum + 72, 32) == 0 ||
                       (!encrypted && std::memcmp(kZero, keynum + 72, 32) == 0);
  uint8_t derived_public[32];
  uint8_t derived_secret[64];
  crypto_sign_seed_keypair(derived_public, derived_secret, keynum + 8);
  const bool whole = std::memcmp(derived_public, keynum + 8 + 32, 32) == 0;
  sodium_memzero(derived_secret, sizeof derived_secret);
  if (!checked || !whole) {
    // Wiped with sodium_memzero because a compiler may drop a plain memset on memory that is not
    // read again.
    sodium_memzero(bytes, sizeof bytes);
    return Fail(error, encrypted
                           ? "wrong password for the secret key"
                           : "the secret key is damaged (its check does not match)");
  }
  std::memcpy(key->id.data(), keynum, 8);
  std::memcpy(key->key.data(), keynum + 8, 64);
  sodium_memzero(bytes, sizeof bytes);
  return true;
}

// libsodium keeps the public key as the last 32 of the 64 secret key bytes, so nothing has to be
// computed.
PublicKey PublicOf(const SecretKey& key) {
  PublicKey pub;
  pub.id = key.id;
  std::memcpy(pub.key.data(), key.key.data() + 32, 32);
  return pub;
}

}  // namespace vellum::release
