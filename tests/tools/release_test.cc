// Release repositories: the minisign keys and signatures (ours signed and
// checked, every damaged part refused, encrypted secret keys), the strict
// index reader, the trust that follows a key change and refuses revoked
// keys, and vellum-defs publish and verify over an in-memory folder, whose
// deltas the engine's delta chain turns into the newest release.
// tests/tools/minisign_interop_test.sh checks the same against the minisign
// tool itself.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "definitions/definitions_loader.h"
#include "platform/testing/fault_platform.h"
#include "platform/testing/memory_platform.h"
#include "tools/defs/defs_command.h"
#include "tools/defs/release_repository.h"
#include "tools/defs/table_compare.h"
#include "tools/defs/table_file.h"
#include "tools/release/minisign_keys.h"
#include "tools/release/minisign_signature.h"
#include "tools/release/release_check.h"
#include "tools/release/release_index.h"
#include "vellum/build_keys.h"

namespace vellum::release {
namespace {

using platform::testing::MemoryPlatform;

// Also the time the in-memory platform is set to, which lets the tests write out expected expiry
// dates exactly.
constexpr int64_t kNow = 1800000000;  // 2027-01-15T08:00:00Z

struct KeyPair {
  SecretKey secret;
  PublicKey public_key;
};

// The key bytes are random on each run, but the id is one byte repeated, so error texts can be
// compared whole: NewKey(7) is named 0707070707070707. The id is filled in before PublicOf so that
// both halves carry it.
KeyPair NewKey(uint8_t id_byte) {
  EXPECT_TRUE(StartSodium());
  KeyPair pair;
  uint8_t pk[32];
  crypto_sign_keypair(pk, pair.secret.key.data());
  pair.secret.id.fill(id_byte);
  pair.public_key = PublicOf(pair.secret);
  return pair;
}

// A secret key file in minisign's layout; encrypted with `password` under
// small scrypt limits when one is given.
std::string SecretKeyFile(const SecretKey& key, const std::string* password) {
  // The 158 bytes are the algorithm (2), the key derivation (2), the checksum algorithm (2), the
  // salt (32 at 6), the two scrypt limits (8 each at 38 and 46) and, from 54 on, 104 bytes of id
  // (8), key (64) and check (32).
  uint8_t bytes[158] = {'E', 'd', 0, 0, 'B', '2'};
  uint8_t* keynum = bytes + 54;
  std::memcpy(keynum, key.id.data(), 8);
  std::memcpy(keynum + 8, key.key.data(), 64);
  // The check is a 32-byte BLAKE2b hash over the algorithm bytes, the id and the key. It is taken
  // before the encryption and then encrypted along with them, which is how a wrong password shows:
  // the decrypted check no longer matches.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 32);
  crypto_generichash_update(&state, bytes, 2);
  crypto_generichash_update(&state, keynum, 72);
  crypto_generichash_final(&state, keynum + 72, 32);
  // Without a password the key derivation bytes, the salt and both limits stay zero, which is the
  // layout's form for a key that is not encrypted.
  if (password != nullptr) {
    bytes[2] = 'S';
    bytes[3] = 'c';
    randombytes_buf(bytes + 6, 32);
    const uint64_t opslimit = 32768;
    const uint64_t memlimit = 1 << 20;
    // Both limits are stored with their lowest byte first: 32768 is 0x8000, so bytes 38 and 39
    // become 00 and 80 and the six after them 00.
    for (int i = 0; i < 8; ++i) {
      bytes[38 + i] = static_cast<uint8_t>(opslimit >> (8 * i));
      bytes[46 + i] = static_cast<uint8_t>(memlimit >> (8 * i));
    }
    // The stream is as long as the id, key and check together (8 + 64 + 32). Encryption is an XOR
    // with it, so a reader that derives the same stream undoes it with the same step.
    uint8_t stream[104];
    EXPECT_EQ(crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, password->data(),
                                                 password->size(), bytes + 6, opslimit,
                                                 memlimit),
              0);
    for (size_t i = 0; i < sizeof stream; ++i) keynum[i] ^= stream[i];
  }
  // The 158 bytes make 212 base64 characters, the number SecretKeysEncryptedOrNot cuts out again
  // after the comment line.
  return "untrusted comment: test secret key\n" + EncodeBase64(bytes, sizeof bytes) +
         "\n";
}

// The text with its byte at `at` changed.
std::string Flipped(std::string text, size_t at) {
  // An 'A' becomes 'B' and other bytes become 'A', so the result differs whatever stood there and
  // a base64 line stays base64. That way the damage reaches the signature check and is not stopped
  // as unreadable text. `at` must lie inside the text.
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

// Signs once, checks that the untouched signature passes, then damages one part at a time and
// compares the exact error, so a case refused for the wrong reason fails too.
TEST(MinisignSignature, OursChecksAndEveryChangedPartIsRefused) {
  const KeyPair key = NewKey(7);
  const KeyPair other = NewKey(8);
  const std::string message = "vellum release index 1\nsome text\n";
  const std::string signature = SignMessage(key.secret, message, "a trusted comment");
  Signature read;
  std::string error;
  ASSERT_TRUE(ReadSignature(signature, &read, &error)) << error;
  EXPECT_TRUE(read.prehashed);
  EXPECT_EQ(read.trusted_comment, "a trusted comment");
  EXPECT_TRUE(VerifySignature(key.public_key, read, message, &error)) << error;

  // Where each line of the signature file starts.
  std::vector<size_t> line_starts = {0};
  // The loop stops before the last byte, so the line break that ends the file does not count as
  // the start of a fifth line.
  for (size_t i = 0; i + 1 < signature.size(); ++i) {
    if (signature[i] == '\n') line_starts.push_back(i + 1);
  }
  // The cases index line_starts up to 3, so this has to hold before they are built. The four lines
  // are the untrusted comment, the signature, the trusted comment and the global signature.
  ASSERT_EQ(line_starts.size(), 4u);
  struct Case {
    const char* name;
    std::string message;
    std::string signature;
    const PublicKey* key;
    std::string error;  // from the reader, or else the check
  };
  const std::string other_id = KeyIdText(other.public_key.id);
  const std::string id = KeyIdText(key.public_key.id);
  // The offsets pick the part that is hit. Character 30 of line two lies beyond the algorithm and
  // key id, inside the signature; character 18 of line three lies just past the 17 characters of
  // "trusted comment: ". The global signature covers the signature as well as the comment, so the
  // second case would fail both checks, and its expected error shows that the file's signature is
  // checked first.
  const Case cases[] = {
      {"a changed byte of the message", Flipped(message, 3), signature, &key.public_key,
       "the signature does not match the signed file"},
      {"a changed byte of the signature", message,
       Flipped(signature, line_starts[1] + 30), &key.public_key,
       "the signature does not match the signed file"},
      {"a changed trusted comment", message, Flipped(signature, line_starts[2] + 18),
       &key.public_key, "the trusted comment's signature does not match"},
      {"a changed global signature", message, Flipped(signature, line_starts[3] + 5),
       &key.public_key, "the trusted comment's signature does not match"},
      {"another key", message, signature, &other.public_key,
       "signed by key " + id + ", not by key " + other_id},
      {"cut short", message, signature.substr(0, line_starts[3]), &key.public_key,
       "not a minisign signature file: ends after 3 of its 4 lines"},
      {"no comment line", message, signature.substr(line_starts[1]), &key.public_key,
       "not a minisign signature file: ends after 3 of its 4 lines"},
      {"a line too many", message, signature + "x\n", &key.public_key,
       "not a minisign signature file: holds more than 4 lines"},
      {"an unknown algorithm", message,
       signature.substr(0, line_starts[1]) + "Rx" + signature.substr(line_starts[1] + 2),
       &key.public_key,
       "the signature is neither Ed25519 (\"Ed\") nor prehashed (\"ED\")"},
  };
  for (const Case& c : cases) {
    Signature damaged;
    std::string problem;
    // The reader catches damage to the shape of the file, the check the rest. `problem` holds the
    // error of whichever refused, and would stay empty if both accepted, which the comparison
    // below reports.
    if (ReadSignature(c.signature, &damaged, &problem)) {
      EXPECT_FALSE(VerifySignature(*c.key, damaged, c.message, &problem)) << c.name;
    }
    EXPECT_EQ(problem, c.error) << c.name;
  }
}

// Runs the same key through its stored forms. A form that is read must also sign so that the
// original public key accepts it, which shows that the key itself came through and not just that
// the file was accepted.
TEST(MinisignKeys, SecretKeysEncryptedOrNot) {
  const KeyPair key = NewKey(3);
  const std::string password = "correct horse";
  const std::string wrong = "wrong horse";
  const std::string encrypted = SecretKeyFile(key.secret, &password);
  const std::string plain = SecretKeyFile(key.secret, nullptr);
  // minisign -W writes a zero check for a key it does not encrypt.
  std::string zero_check = plain;
  {
    uint8_t bytes[158];
    // Decodes the 212 characters after the comment line, without the line break that follows them.
    ASSERT_TRUE(DecodeBase64(plain.substr(plain.find('\n') + 1, 212), bytes, 158));
    // The check starts 72 bytes into the id, key and check block, at byte 126, and fills the
    // file's last 32 bytes. The "not encrypted, zero check" case needs the reader to accept such
    // zeros in a key that is not encrypted.
    std::memset(bytes + 54 + 72, 0, 32);
    zero_check = "untrusted comment: x\n" + EncodeBase64(bytes, 158) + "\n";
  }
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> password;
    std::string error;  // empty: read, and signs as `key`
  };
  // In the damaged case the changed character is number 99 of the base64, counted from 0. It
  // belongs to byte 74, inside the secret key (bytes 62 to 125), so the text still decodes and
  // only the check can notice.
  const Case cases[] = {
      {"encrypted, right password", encrypted, password, ""},
      {"encrypted, wrong password", encrypted, wrong,
       "wrong password for the secret key"},
      {"encrypted, no password", encrypted, std::nullopt,
       "the secret key is encrypted: give its password in VELLUM_KEY_PASSWORD or with "
       "--password-file"},
      {"not encrypted", plain, std::nullopt, ""},
      {"not encrypted, zero check", zero_check, std::nullopt, ""},
      {"not encrypted, damaged", Flipped(plain, plain.find('\n') + 100), std::nullopt,
       "the secret key is damaged (its check does not match)"},
      {"a public key file", PublicKeyFile(key.public_key), std::nullopt,
       "the secret key is not the base64 of 158 bytes"},
  };
  for (const Case& c : cases) {
    SecretKey read;
    std::string error;
    const bool ok = ParseSecretKeyFile(c.file, c.password, &read, &error);
    // The error must stay empty on success, so the expected text also says whether the file should
    // be read.
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(ok, c.error.empty()) << c.name;
    if (!ok) continue;
    Signature signature;
    ASSERT_TRUE(ReadSignature(SignMessage(read, "m", "c"), &signature, &error));
    EXPECT_TRUE(VerifySignature(key.public_key, signature, "m", &error))
        << c.name << error;
  }
  PublicKey public_key;
  std::string error;
  ASSERT_TRUE(ParsePublicKeyFile(PublicKeyFile(key.public_key), &public_key, &error));
  EXPECT_EQ(public_key.key, key.public_key.key);
  EXPECT_EQ(KeyIdText(public_key.id), "0303030303030303");
}

// --- the index ---------------------------------------------------------------------

const char kIndex[] =
    "vellum release index 1\n"
    "version 2026.01.0003\n"
    "published 2027-01-04T02:10:00Z\n"
    "expires 2027-02-03T02:10:00Z\n"
    "signed-by 402A5FC847F3BC79\n"
    "full 2026.01.0003 Vod-2026.01.0003.DAT 1381 "
    "c5830fa92ecb2e2b686a882216c4a5bddcb14ae50cf417229e3b5c092a4b4c08\n"
    "delta 2026.01.0002 2026.01.0003 Vod-2026.01.0002-to-2026.01.0003.delta 223 "
    "94796c574a9e3336b72a35fe131df3a929e905a363cf24fa5d24b5dfcd229136\n"
    "delta 2026.01.0001 2026.01.0002 Vod-2026.01.0001-to-2026.01.0002.delta 200 "
    "14796c574a9e3336b72a35fe131df3a929e905a363cf24fa5d24b5dfcd229136\n"
    "key-change 1111111111111111 key-change-1111111111111111.txt 900 "
    "24796c574a9e3336b72a35fe131df3a929e905a363cf24fa5d24b5dfcd229136\n"
    "new-key RWR5vPNHyF8qQHFliZODGmzL8Mo5nZUXZ+FBogPQgZwYa/dQsZ+sOVDy\n"
    "revoke 0123456789ABCDEF\n"
    "end\n";

// Replaces the first occurrence only, so `from` has to be long enough to hit the intended line. If
// it is absent the expectation names it, and then replace throws std::out_of_range.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Reads the sample, checks its fields, writes it back, then breaks one thing at a time. Line
// numbers in the expected errors count from 1 and name the line where reading stopped.
TEST(ReleaseIndex, ReadsWhatItWritesAndNamesTheFirstProblem) {
  ReleaseIndex index;
  std::string error;
  ASSERT_TRUE(ParseReleaseIndex(kIndex, &index, &error)) << error;
  EXPECT_EQ(index.version, "2026.01.0003");
  EXPECT_EQ(UtcTimeText(index.published), "2027-01-04T02:10:00Z");
  // 4 January to 3 February is 30 days.
  EXPECT_EQ(index.expires - index.published, 30 * 86400);
  EXPECT_EQ(KeyIdText(index.signed_by), "402A5FC847F3BC79");
  // The full file, the two deltas and the key change are all entries of `files`, in the order of
  // their lines. The new-key and revoke lines are not files and are kept apart.
  ASSERT_EQ(index.files.size(), 4u);
  EXPECT_TRUE(index.files[3].key_change);
  EXPECT_EQ(KeyIdText(index.files[3].announced), "1111111111111111");
  EXPECT_EQ(index.Full()->name, "Vod-2026.01.0003.DAT");
  EXPECT_EQ(index.files[1].from, "2026.01.0002");
  EXPECT_EQ(index.files[2].length, 200u);
  ASSERT_TRUE(index.new_key.has_value());
  EXPECT_EQ(KeyIdText(index.new_key->id), "402A5FC847F3BC79");
  ASSERT_EQ(index.revoked.size(), 1u);
  // Compared byte for byte. The signature covers the text, so reader and writer have to agree on a
  // single spelling of each line.
  EXPECT_EQ(FormatReleaseIndex(index), kIndex);

  // Stops after the length and its space, so the digest stays behind as the last field when the
  // full line is turned into a delta line.
  const std::string full_line = "full 2026.01.0003 Vod-2026.01.0003.DAT 1381 ";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // "sizeof kIndex - 2" leaves out the array's closing zero and the last line break. 4294967297 is
  // 2^32 + 1, the first length beyond the limit but one. The delta to 0001 leads nowhere because
  // the release is 0003 and the one delta before it starts at 0002. The text of 65537 line breaks
  // is also wrong in its first line, so its expected error shows that the size is checked before
  // the lines.
  const Case cases[] = {
      {"another format", Replaced(kIndex, "index 1", "index 2"),
       "line 1: not \"vellum release index 1\""},
      {"no line break at the end", std::string(kIndex, sizeof kIndex - 2),
       "the index does not end with a line break"},
      {"a version without four digits",
       Replaced(kIndex, "version 2026.01.0003", "version 2026.01.x"),
       "line 2: expected \"version VERSION\" (a text ending in four digits)"},
      {"an impossible date", Replaced(kIndex, "2027-01-04T02", "2027-02-30T02"),
       "line 3: expected \"published YYYY-MM-DDTHH:MM:SSZ\""},
      {"expiry before publication", Replaced(kIndex, "2027-02-03", "2027-01-03"),
       "line 4: the index expires before it was published"},
      {"a short key id", Replaced(kIndex, "signed-by 402A5FC847F3BC79", "signed-by 402A"),
       "line 5: expected \"signed-by KEYID\" (16 upper-case hex digits)"},
      {"a path for a name", Replaced(kIndex, "Vod-2026.01.0003.DAT", "../Vod.DAT"),
       "line 6: \"../Vod.DAT\" is no plain file name"},
      {"a name twice",
       Replaced(kIndex, "Vod-2026.01.0002-to-2026.01.0003.delta", "Vod-2026.01.0003.DAT"),
       "line 7: Vod-2026.01.0003.DAT is named twice"},
      {"a length with a leading zero", Replaced(kIndex, " 1381 ", " 01381 "),
       "line 6: the length is not a decimal number up to 2^32"},
      {"a length beyond 2^32", Replaced(kIndex, " 1381 ", " 4294967297 "),
       "line 6: the length is not a decimal number up to 2^32"},
      {"an upper-case digest", Replaced(kIndex, "c5830fa9", "C5830FA9"),
       "line 6: the SHA-256 is not 64 lower-case hex digits"},
      {"a full file of another version",
       Replaced(kIndex, "full 2026.01.0003", "full 2026.01.0002"),
       "line 6: the full file is not of the release's version"},
      {"no full file",
       Replaced(kIndex, full_line, "delta 2026.01.0002 2026.01.0003 x.delta 1381 "),
       "line 6: a delta before the full file"},
      {"a delta back in time",
       Replaced(kIndex, "delta 2026.01.0001 2026.01.0002",
                "delta 2026.01.0004 2026.01.0002"),
       "line 8: the delta does not lead to a newer version"},
      {"a delta that leads nowhere",
       Replaced(kIndex, "delta 2026.01.0001 2026.01.0002",
                "delta 2026.01.0000 2026.01.0001"),
       "line 8: the delta leads neither to the release nor to an earlier delta's start"},
      {"a key change under another name",
       Replaced(kIndex, " key-change-1111111111111111.txt",
                " key-change-2222222222222222.txt"),
       "line 9: the key change to 1111111111111111 must be named "
       "key-change-1111111111111111.txt"},
      {"a bad new key", Replaced(kIndex, "new-key RWR5", "new-key XXX5"),
       "line 10: the public key is not an Ed25519 key (\"Ed\")"},
      {"a line out of order", Replaced(kIndex, "end\n", "version 2026.01.0009\nend\n"),
       "line 12: expected a file, \"key-change\", \"new-key\", \"revoke\" or \"end\""},
      {"text after the end", std::string(kIndex) + "full\n",
       "line 13: text after \"end\""},
      {"a lower-case revoked id",
       Replaced(kIndex, "revoke 0123456789ABCDEF", "revoke 0123456789abcdef"),
       "line 11: expected \"revoke KEYID\" (16 upper-case hex digits)"},
      {"two spaces", Replaced(kIndex, "version 2026", "version  2026"),
       "line 2: expected \"version VERSION\" (a text ending in four digits)"},
      {"too long", std::string(kMaxIndexBytes + 1, '\n'),
       "the index is longer than 65536 bytes"},
  };
  // `index` still holds the sample from the successful read. What a refused text leaves in it is
  // not looked at.
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(ParseReleaseIndex(c.text, &index, &problem)) << c.name;
    EXPECT_EQ(problem, c.error) << c.name;
  }
}

TEST(ReleaseIndex, VersionsCompareByTheirLastNumber) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // As text x10000 would sort before x9999, so the closing digits have to be compared as a number.
  // That number alone does not decide either: 2026.02.0001 is newer than 2026.01.0009 although 1
  // is less than 9. Equal versions are not newer.
  const Case cases[] = {
      {"2026.01.0002", "2026.01.0001", true},
      {"2026.01.0001", "2026.01.0001", false},
      {"2026.01.0001", "2026.01.0002", false},
      {"x10000", "x9999", true},
      {"2026.02.0001", "2026.01.0009", true},
      {"2026", "2025", true},
      {"v12", "v11", false},  // no version: fewer than four digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.a, c.b), c.newer) << c.a << " " << c.b;
  }
}

// --- the trust -------------------------------------------------------------------

struct SignedIndex {
  std::string text;
  std::string signature;
};

// Builds the smallest index that can be written and read: one full file, with no real length or
// digest, since CheckIndex is given the index and its signature but no files. It is valid from 10
// seconds before kNow until a day after it.
SignedIndex Signed(const KeyPair& by, const std::string& version,
                   std::optional<PublicKey> new_key = std::nullopt,
                   std::vector<KeyId> revoked = {}) {
  ReleaseIndex index;
  index.version = version;
  index.published = kNow - 10;
  index.expires = kNow + 86400;
  index.signed_by = by.secret.id;
  IndexFile full;
  full.to = version;
  full.name = "Vod-" + version + ".DAT";
  index.files.push_back(full);
  index.new_key = new_key;
  index.revoked = std::move(revoked);
  SignedIndex out;
  out.text = FormatReleaseIndex(index);
  out.signature = SignMessage(by.secret, out.text, "c");
  return out;
}

// Carries one trust through a series of indexes as a machine would: the old key is accepted, hands
// over to the new one, and is refused afterwards. The steps depend on their order because `trust`
// is replaced halfway.
TEST(ReleaseTrust, AKeyChangeMovesTheTrustAndARevokedKeyIsRefusedFromThenOn) {
  const KeyPair old_key = NewKey(1);
  const KeyPair new_key = NewKey(2);
  const KeyPair stranger = NewKey(9);
  Trust trust{old_key.public_key, {}};
  CheckedIndex checked;
  std::string error;

  const SignedIndex first = Signed(old_key, "2026.01.0001");
  ASSERT_TRUE(CheckIndex(trust, first.text, first.signature, kNow, &checked, &error))
      << error;
  // CheckIndex reports the trust to use from now on. An index that announces no key leaves it on
  // the same one.
  EXPECT_EQ(checked.trust.key.id, old_key.public_key.id);

  const SignedIndex by_stranger = Signed(stranger, "2026.01.0002");
  EXPECT_FALSE(
      CheckIndex(trust, by_stranger.text, by_stranger.signature, kNow, &checked, &error));
  EXPECT_EQ(error, "signed by key 0909090909090909, not by key 0101010101010101");

  // The time given is exactly the expiry time, so an index already counts as expired in that
  // second and not just after it.
  EXPECT_FALSE(
      CheckIndex(trust, first.text, first.signature, kNow + 86400, &checked, &error));
  EXPECT_EQ(error, "the index expired at " + UtcTimeText(kNow + 86400));

  // The old key announces the new one and revokes itself.
  const SignedIndex change =
      Signed(old_key, "2026.01.0002", new_key.public_key, {old_key.public_key.id});
  // The old key may revoke itself here because the same index names a successor.
  ASSERT_TRUE(CheckIndex(trust, change.text, change.signature, kNow, &checked, &error))
      << error;
  // Adopting the result is the caller's step. From here on the trusted key is the new one and the
  // old one is on the revoked list.
  trust = checked.trust;
  EXPECT_EQ(trust.key.id, new_key.public_key.id);
  EXPECT_TRUE(trust.Revoked(old_key.public_key.id));

  const SignedIndex next = Signed(new_key, "2026.01.0003");
  ASSERT_TRUE(CheckIndex(trust, next.text, next.signature, kNow, &checked, &error))
      << error;
  const SignedIndex by_old = Signed(old_key, "2026.01.0004");
  EXPECT_FALSE(CheckIndex(trust, by_old.text, by_old.signature, kNow, &checked, &error));
  // The index also comes from a key other than the trusted one, as the stranger's did above, but
  // here the revocation is the reason given, so it is looked at first.
  EXPECT_EQ(error, "signed by key 0101010101010101, which is revoked");
  // Even a trust still on the old key refuses it once the old key is revoked.
  EXPECT_FALSE(CheckIndex(Trust{old_key.public_key, trust.revoked}, by_old.text,
                          by_old.signature, kNow, &checked, &error));
  EXPECT_EQ(error, "the trusted key 0101010101010101 is revoked");

  // Accepting this would leave a machine with no key it could trust, hence a refusal although the
  // signature itself is good.
  const SignedIndex self_revoked =
      Signed(new_key, "2026.01.0005", std::nullopt, {new_key.public_key.id});
  EXPECT_FALSE(CheckIndex(trust, self_revoked.text, self_revoked.signature, kNow,
                          &checked, &error));
  EXPECT_EQ(
      error,
      "the index revokes key 0202020202020202, which signed it, and names no new key");

  // The signer the index names must be the one that signed it.
  SignedIndex misnamed = Signed(new_key, "2026.01.0006");
  misnamed.text =
      Replaced(misnamed.text, "signed-by 0202020202020202", "signed-by 0909090909090909");
  // Signed again after the change, so the signature matches the altered text and the wrong name is
  // the only fault left to find.
  misnamed.signature = SignMessage(new_key.secret, misnamed.text, "c");
  EXPECT_FALSE(
      CheckIndex(trust, misnamed.text, misnamed.signature, kNow, &checked, &error));
  EXPECT_EQ(
      error,
      "the index names key 0909090909090909 as its signer, but key 0202020202020202 "
      "signed it");
}

}  // namespace
}  // namespace vellum::release

// --- publish and verify --------------------------------------------------------------

namespace vellum::defs {
namespace {

using platform::testing::MemoryPlatform;
using release::KeyIdText;

// Goes to the command and to the engine's loader alike, so that ChainedAgainst can read what
// compile and publish wrote.
constexpr std::string_view kDefinitionsKey = keys::kLoadKey;

// The result of one command run. The exit code starts at -1 and is replaced by what RunDefsCommand
// returns.
struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs the command inside the test process. Files stay in `platform` between calls, so one run
// builds on what the last one left. `password` is handed over directly, apart from the
// --password-file option.
Outcome Defs(MemoryPlatform& platform, const std::vector<std::string>& arguments,
             std::optional<std::string> password = std::nullopt) {
  std::ostringstream out;
  std::ostringstream err;
  Outcome run;
  run.exit = RunDefsCommand(arguments, platform, kDefinitionsKey, out, err, password);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// A full definitions file of `version` with the extensions `extensions`.
std::string Release(MemoryPlatform& platform, const std::string& version,
                    const std::string& extensions) {
  // src.defs is overwritten by each call, while the compiled file has the version in its name and
  // stays outside /repo. `extensions` holds one extension per line, each with its line break, as
  // it is appended to the last section.
  const std::string name = "release-" + version + ".dat";
  platform.PutFile("src.defs",
                   "version = " + version + "\ndate = d" + version +
                       "\nkind = full\n[SpywareInfo]\n1|Vellum.One|1|\\x01|one\n"
                       "[Extensions]\n" +
                       extensions);
  const Outcome run = Defs(platform, {"compile", "src.defs", "-o", name});
  EXPECT_EQ(run.exit, kExitOk) << run.err;
  return name;
}

// The ids read 1111111111111111 and 2222222222222222 in the output. NewKey and SecretKeyFile come
// from the unnamed namespace inside vellum::release above, so this part has to stay in the same
// source file.
struct Keys {
  release::KeyPair first = release::NewKey(0x11);
  release::KeyPair second = release::NewKey(0x22);
};

void PutKeys(MemoryPlatform& platform, const Keys& keys) {
  platform.PutFile("first.key", release::SecretKeyFile(keys.first.secret, nullptr));
  platform.PutFile("first.pub", release::PublicKeyFile(keys.first.public_key));
  // The second key is encrypted and the first is not, so signing with the second also takes the
  // password through its option. The password file ends in a line break that the key's password
  // does not have, so the command has to drop it.
  const std::string password = "pw";
  platform.PutFile("second.key", release::SecretKeyFile(keys.second.secret, &password));
  platform.PutFile("second.pub", release::PublicKeyFile(keys.second.public_key));
  platform.PutFile("password", "pw\n");
}

// The tables of `full` (a repository file) after the engine's delta chain
// over the repository's deltas, against those of the file `wanted`.
std::string ChainedAgainst(MemoryPlatform& platform, const std::string& full,
                           const std::vector<std::string>& deltas,
                           const std::string& wanted) {
  // The folder is reused by successive calls, and delta files left from an earlier start would lie
  // where the engine looks for the next step, so it is emptied first.
  platform.MakeFolder("/machine");
  for (const std::string& file : platform.Files()) {
    if (file.rfind("/machine/", 0) == 0) platform.DeleteFile(file);
  }
  platform.PutFile("/machine/Vod.DAT", *platform.GetFile("/repo/" + full));
  LoadedDefinitions loaded;
  EXPECT_EQ(LoadDefinitionsFile(platform, "/machine/Vod.DAT", kDefinitionsKey, &loaded),
            LoadStatus::kLoaded);
  // Each delta goes under its own version, as the engine looks for it.
  std::string version = loaded.header.version;
  for (const std::string& delta : deltas) {
    // The deltas must be given oldest first and without a gap, as each is stored one version
    // further on: from 2026.01.0002 the first goes under 2026.01.0003. After the loop `version` is
    // the one the chain should reach.
    version = VersionStep(version, 1);
    platform.PutFile("/machine/" + version, *platform.GetFile("/repo/" + delta));
  }
  // The saved version and date start at those of the loaded file and move on as deltas are
  // applied, which the comparison with `version` below relies on.
  loaded.header.saved_version = loaded.header.version;
  loaded.header.saved_date = loaded.header.date;
  EXPECT_EQ(
      ApplyDeltaFiles(platform, "/machine", kDefinitionsKey, loaded.sets, loaded.header),
      DeltaResult::kApplied);
  // Runs on the same sets after ApplyDeltaFiles has succeeded and before the tables are compared
  // with the target.
  ApplyDelta(loaded.sets);
  EXPECT_EQ(loaded.header.saved_version, version);
  LoadedDefinitions target;
  EXPECT_EQ(LoadDefinitionsFile(platform, wanted, kDefinitionsKey, &target),
            LoadStatus::kLoaded);
  // One line for each difference, so an empty result means that the main tables agree, and a
  // failure prints where they do not.
  std::string differences;
  for (const TableDifference& d :
       CompareTables(*loaded.sets.Main(), *target.sets.Main())) {
    differences += d.table + " " + d.first + " / " + d.second + "\n";
  }
  return differences;
}

// Publishes five releases into one folder, then checks what verify reports, which files are left,
// and that the published deltas rebuild the newest tables from each starting point still covered.
TEST(DefsPublish, ReleasesInTurnGiveDeltasThatTheEngineChainsToTheNewest) {
  MemoryPlatform platform;
  platform.SetNow(release::kNow);
  Keys keys;
  PutKeys(platform, keys);
  // The extensions both grow and shrink, so the deltas have to add and remove: 0002 adds com, 0003
  // drops exe, 0004 adds scr and pif, 0005 drops com and scr.
  const std::vector<std::pair<std::string, std::string>> releases = {
      {"2026.01.0001", "exe\n"}, {"2026.01.0002", "exe\ncom\n"},
      {"2026.01.0003", "com\n"}, {"2026.01.0004", "com\nscr\npif\n"},
      {"2026.01.0005", "pif\n"},
  };
  std::vector<std::string> files;
  for (const auto& [version, extensions] : releases) {
    files.push_back(Release(platform, version, extensions));
    const Outcome run =
        Defs(platform, {"publish", "/repo", files.back(), "--key", "first.key"});
    ASSERT_EQ(run.exit, kExitOk) << version << run.err;
    // Each version is the one right after the last, so there is no warning about a missing delta.
    EXPECT_EQ(run.err, "");
    // Only the first line of the output is compared; the lines after it describe the release's
    // contents. Without --expires the index runs for 30 days.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "published " + version +
                  " in /repo, signed by key 1111111111111111, expires " +
                  release::UtcTimeText(release::kNow + 30 * 86400));
  }
  // The 4 files are the full file and three deltas. The index and its signature are not counted.
  const Outcome verified = Defs(platform, {"verify", "/repo", "--key", "first.pub"});
  EXPECT_EQ(verified.exit, kExitOk) << verified.err;
  EXPECT_EQ(verified.out,
            "/repo: release 2026.01.0005, signed by key 1111111111111111, published " +
                release::UtcTimeText(release::kNow) + ", expires " +
                release::UtcTimeText(release::kNow + 30 * 86400) + "; 4 files checked\n");

  // The folder holds the newest full file and the three deltas before it,
  // and nothing else.
  std::vector<std::string> held;
  for (const std::string& file : platform.Files()) {
    if (file.rfind("/repo/", 0) == 0) held.push_back(file.substr(6));
  }
  // Sorted so that the order in which the platform lists its files does not matter. Upper-case
  // names come before lower-case ones.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"Vod-2026.01.0002-to-2026.01.0003.delta",
                                            "Vod-2026.01.0003-to-2026.01.0004.delta",
                                            "Vod-2026.01.0004-to-2026.01.0005.delta",
                                            "Vod-2026.01.0005.DAT", "index.txt",
                                            "index.txt.minisig"}));

  // A machine at each of the three releases before reaches the newest by
  // the deltas from its own.
  const std::vector<std::string> deltas = {"Vod-2026.01.0002-to-2026.01.0003.delta",
                                           "Vod-2026.01.0003-to-2026.01.0004.delta",
                                           "Vod-2026.01.0004-to-2026.01.0005.delta"};
  for (size_t start = 0; start < deltas.size(); ++start) {
    // The full file of that release, as it was published.
    platform.PutFile("/repo/old.DAT", *platform.GetFile(files[1 + start]));
    // files[0] is release 0001, which the kept deltas no longer reach, hence the 1 + start. At
    // start 0 the file of 0002 takes three deltas; at start 2 the file of 0004 takes just the
    // last.
    EXPECT_EQ(
        ChainedAgainst(platform, "old.DAT",
                       std::vector<std::string>(deltas.begin() + start, deltas.end()),
                       files.back()),
        "")
        << "from " << releases[1 + start].first;
  }
  // publish copies the full file unchanged under its repository name.
  EXPECT_EQ(*platform.GetFile("/repo/Vod-2026.01.0005.DAT"),
            *platform.GetFile(files.back()));
}

// Puts 0002 in the repository, runs commands that must be refused, damages the repository in
// several places, and ends with a publish that works but can offer no delta.
TEST(DefsPublish, RefusesOlderReleasesOtherKeysAndDamagedRepositories) {
  MemoryPlatform platform;
  platform.SetNow(release::kNow);
  Keys keys;
  PutKeys(platform, keys);
  const std::string one = Release(platform, "2026.01.0001", "exe\n");
  const std::string two = Release(platform, "2026.01.0002", "com\n");
  const std::string older = Release(platform, "2026.01.0000", "exe\n");
  ASSERT_EQ(Defs(platform, {"publish", "/repo", two, "--key", "first.key"}).exit,
            kExitOk);
  // Each refused command is measured against this copy, so a refusal that came after the index had
  // been touched would be caught.
  const std::string index = *platform.GetFile("/repo/index.txt");

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> password;
    std::string err;
  };
  // Many cases publish `one`, version 0001, which is older than the repository's 0002 and would be
  // refused for that too. Their expected errors show that options, passwords and keys are checked
  // before the versions are compared.
  const Case cases[] = {
      {"the same version",
       {"publish", "/repo", two, "--key", "first.key"},
       std::nullopt,
       "vellum-defs: /repo holds release 2026.01.0002; " + two +
           "'s version 2026.01.0002 is not newer\n"},
      {"an older version",
       {"publish", "/repo", older, "--key", "first.key"},
       std::nullopt,
       "vellum-defs: /repo holds release 2026.01.0002; " + older +
           "'s version 2026.01.0000 is not newer\n"},
      {"an encrypted key, wrong password",
       {"publish", "/repo", one, "--key", "second.key"},
       "wrong",
       "vellum-defs: second.key: wrong password for the secret key\n"},
      {"an encrypted key, no password",
       {"publish", "/repo", one, "--key", "second.key"},
       std::nullopt,
       "vellum-defs: second.key: the secret key is encrypted: give its password in "
       "VELLUM_KEY_PASSWORD or with --password-file\n"},
      {"a key the index does not announce",
       {"publish", "/repo", one, "--key", "second.key", "--password-file", "password"},
       std::nullopt,
       "vellum-defs: /repo/index.txt is signed by key 1111111111111111, and announces no "
       "change to key 2222222222222222: publish with that key, with --new-key naming "
       "this "
       "one\n"},
      {"revoking the signer without a successor",
       {"publish", "/repo", one, "--key", "first.key", "--revoke", "1111111111111111"},
       std::nullopt,
       "vellum-defs: --revoke names the signing key; announce its successor with "
       "--new-key\n"},
      {"verify with another key",
       {"verify", "/repo", "--key", "second.pub"},
       std::nullopt,
       "vellum-defs: /repo/index.txt: signed by key 1111111111111111, not by key "
       "2222222222222222\n"},
      {"a release option for compile",
       {"compile", "a.defs", "-o", "a.dat", "--key", "k"},
       std::nullopt,
       "vellum-defs: --key, --expires, --password-file, --new-key and --revoke are for "
       "publish and verify\n"},
      {"verify with a publish option",
       {"verify", "/repo", "--key", "first.pub", "--expires", "3"},
       std::nullopt,
       "vellum-defs: verify takes REPO and --key PUBLIC_KEY\n"},
      {"an expiry that is no number",
       {"publish", "/repo", one, "--key", "first.key", "--expires", "soon"},
       std::nullopt,
       "vellum-defs: --expires takes a number of days, not soon\n"},
      {"no expiry at all",
       {"publish", "/repo", one, "--key", "first.key", "--expires", "0"},
       std::nullopt,
       "vellum-defs: --expires takes 1 to 3660 days\n"},
      {"a revoked id that is none",
       {"publish", "/repo", one, "--key", "first.key", "--revoke", "xyz"},
       std::nullopt,
       "vellum-defs: --revoke takes a key id (up to 16 hex digits), not xyz\n"},
      {"publish without a key",
       {"publish", "/repo", one},
       std::nullopt,
       "vellum-defs: publish takes REPO, FILE and --key SECRET_KEY\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Defs(platform, c.arguments, c.password);
    EXPECT_EQ(run.exit, kExitError) << c.name;
    // Compared as a prefix, so the command may print more after the first error, and a case may
    // give only the start of a long one.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.name;
    EXPECT_EQ(*platform.GetFile("/repo/index.txt"), index) << c.name;
  }

  // A changed byte anywhere the index vouches for is refused by verify, and
  // by the next publish, which builds on the current release.
  const std::string three = Release(platform, "2026.01.0003", "scr\n");
  struct Damage {
    const char* file;
    size_t at;  // the byte changed; past the end: one byte added
    std::string err;
  };
  // Byte 30 of the index is the space after "version", so the changed text is no longer a readable
  // index. The error is still the signature's: the signature is checked before the text is read.
  // The position 1 << 20 is past the end of these files, so an "x" is added, and the longer
  // definitions file is refused by its length before its digest.
  const Damage damages[] = {
      {"index.txt", 30, "vellum-defs: /repo/index.txt: the signature does not match"},
      {"index.txt.minisig", 100,
       "vellum-defs: /repo/index.txt: the signature does not match"},
      {"Vod-2026.01.0002.DAT", 40,
       "vellum-defs: /repo: Vod-2026.01.0002.DAT does not have the SHA-256 the index "
       "gives"},
      {"Vod-2026.01.0002.DAT", 1u << 20, "vellum-defs: /repo: Vod-2026.01.0002.DAT has "},
      {"index.txt.minisig", 1u << 20,
       "vellum-defs: /repo/index.txt: not a minisign signature file: holds more than 4 "
       "lines"},
  };
  for (const Damage& d : damages) {
    const std::string path = std::string("/repo/") + d.file;
    // Kept so that the file can be put back at the end of the round. Otherwise the damage would
    // add up, and later cases would meet the first one again.
    const std::string good = *platform.GetFile(path);
    platform.PutFile(path,
                     d.at < good.size() ? release::Flipped(good, d.at) : good + "x");
    const Outcome verify = Defs(platform, {"verify", "/repo", "--key", "first.pub"});
    EXPECT_EQ(verify.exit, kExitError) << d.file;
    EXPECT_EQ(verify.err.substr(0, d.err.size()), d.err) << d.file << verify.err;
    // Taken after the damage, since in the first case the index itself is the damaged file. The
    // refused publish must leave even that as it found it.
    const std::string index_before = *platform.GetFile("/repo/index.txt");
    // 0003 follows 0002 and the key is right, so without the damage this would be published.
    const Outcome publish =
        Defs(platform, {"publish", "/repo", three, "--key", "first.key"});
    EXPECT_EQ(publish.exit, kExitError) << d.file;
    EXPECT_EQ(*platform.GetFile("/repo/index.txt"), index_before) << d.file;
    platform.PutFile(path, good);
  }
  // Shows that the damaged files were put back whole and that the refused publishes left nothing
  // behind that verify objects to.
  EXPECT_EQ(Defs(platform, {"verify", "/repo", "--key", "first.pub"}).exit, kExitOk);

  // A release whose version skips one gets no delta: published, exit 1.
  const std::string five = Release(platform, "2026.01.0005", "pif\n");
  const Outcome skipped =
      Defs(platform, {"publish", "/repo", five, "--key", "first.key"});
  // The release is out with its full file alone, and the separate exit code lets a script tell
  // that from both success and failure.
  EXPECT_EQ(skipped.exit, kExitInexact);
  EXPECT_EQ(
      skipped.err,
      "vellum-defs: warning: no delta from 2026.01.0002: the engine applies a delta to "
      "the version before it only, and 2026.01.0005 is not the one after "
      "2026.01.0002\n");
  EXPECT_EQ(skipped.out.find("delta"), std::string::npos) << skipped.out;
}

// The release the repository's index names, when the index is whole, its
// signature matches and every file it names is there as it says; otherwise
// what is wrong.
std::string Served(MemoryPlatform& platform, const release::Trust& trust) {
  // Returns either a version or an error text in one string, so the fault test can compare the
  // state of the repository in a single step.
  const VerifyResult verified = VerifyRepository(platform, "/repo", trust);
  return verified.verified ? verified.checked.index.version : verified.error;
}

// Repeats the second publish with its first, second, third and later change to the platform
// failing, until a run gets through without reaching the fault. After each run the repository is
// read as a machine would read it.
TEST(DefsPublish, AFailedOrStoppedPublishLeavesTheOldReleaseOrTheNew) {
  // Made once, outside the loops, because `trust` is built from the first key and has to match the
  // key files put on each new platform.
  Keys keys;
  const release::Trust trust{keys.first.public_key, {}};
  bool stopped_in_the_window = false;
  // In the first round the chosen change fails and the command can react and clean up. In the
  // second the run is stopped at that point, so nothing is tidied afterwards.
  for (const bool crash : {false, true}) {
    // There is no upper bound because the number of changes a publish makes is not written down
    // here. The loop ends at the first nth that is larger than that number.
    for (int nth = 1;; ++nth) {
      // A new platform for each run, so that what one interrupted publish left does not reach the
      // next.
      MemoryPlatform platform;
      platform.SetNow(release::kNow);
      PutKeys(platform, keys);
      Release(platform, "2026.01.0001", "exe\n");
      const std::string two = Release(platform, "2026.01.0002", "com\n");
      // The first release is published before the fault wrapper exists, so only changes made by
      // the second publish are counted.
      ASSERT_EQ(Defs(platform, {"publish", "/repo", "release-2026.01.0001.dat", "--key",
                                "first.key"})
                    .exit,
                kExitOk);
      platform::testing::FaultPlatform faulty(platform);
      faulty.FailAt(platform::testing::FaultKind::kAnyChange, nth, platform::kWriteFault,
                    crash);
      std::ostringstream out;
      std::ostringstream err;
      const int exit = RunDefsCommand({"publish", "/repo", two, "--key", "first.key"},
                                      faulty, kDefinitionsKey, out, err);
      // Read before Reset. It tells whether the run got as far as its nth change; if not, this was
      // an undisturbed publish.
      const bool hit = faulty.Count(platform::testing::FaultKind::kAnyChange) >= nth;
      faulty.Reset();
      const std::string served = Served(platform, trust);
      if (!hit) {
        // The undisturbed run must succeed and serve the new release, which also shows that the
        // setup itself is sound.
        EXPECT_EQ(exit, kExitOk);
        EXPECT_EQ(served, "2026.01.0002");
        break;
      }
      const std::string at = (crash ? "stop at change " : "fault at change ") +
                             std::to_string(nth) + ": " + err.str();
      // Between the two renames a stop leaves the new signature beside the
      // old index: refused, never an index naming a missing file.
      if (crash &&
          served == "/repo/index.txt: the signature does not match the signed file") {
        // Noted so that the last expectation can tell that this branch was taken at least once.
        stopped_in_the_window = true;
        release::ReleaseIndex index;
        std::string error;
        ASSERT_TRUE(release::ParseReleaseIndex(*platform.GetFile("/repo/index.txt"),
                                               &index, &error));
        // Each file the old index names must still be there with its length and digest. Old files
        // may therefore be removed only once the new index is in place.
        for (const release::IndexFile& file : index.files) {
          const std::optional<std::string> bytes = platform.GetFile("/repo/" + file.name);
          ASSERT_TRUE(bytes.has_value()) << at << file.name;
          EXPECT_TRUE(release::CheckFile(file, *bytes, &error)) << at << error;
        }
        // The repository serves neither version in this state, so the check below does not apply.
        continue;
      }
      EXPECT_TRUE(served == "2026.01.0001" || served == "2026.01.0002") << at << served;
      // kExitError promises that the old release is still the one served. Other exit codes may
      // leave either release, as long as it is a whole one.
      if (exit == kExitError) EXPECT_EQ(served, "2026.01.0001") << at;
    }
  }
  // Without this the checks inside the window branch could be passed over without notice, for
  // instance if the expected error text changed.
  EXPECT_TRUE(stopped_in_the_window);
}

// Follows a key change from both ends: the repository goes from the first key to the second, and a
// machine follows it either by seeing the release that announces it or later from the copy kept
// for that.
TEST(DefsPublish, AKeyChangeIsAnnouncedByTheOldKeyAndTheRevokedKeyRefused) {
  MemoryPlatform platform;
  platform.SetNow(release::kNow);
  Keys keys;
  PutKeys(platform, keys);
  const std::string one = Release(platform, "2026.01.0001", "exe\n");
  const std::string two = Release(platform, "2026.01.0002", "com\n");
  const std::string three = Release(platform, "2026.01.0003", "scr\n");
  ASSERT_EQ(Defs(platform, {"publish", "/repo", one, "--key", "first.key"}).exit,
            kExitOk);
  // Announces the successor and revokes the signing key in one release. Without --new-key the
  // command refuses a revocation of its own signer.
  const Outcome change =
      Defs(platform, {"publish", "/repo", two, "--key", "first.key", "--new-key",
                      "second.pub", "--revoke", "1111111111111111"});
  ASSERT_EQ(change.exit, kExitOk) << change.err;
  // Kept to compare with the copy that the next release stores as the key change file.
  const std::string change_index = *platform.GetFile("/repo/index.txt");
  EXPECT_NE(change.out.find("  announces key 2222222222222222\n  revokes key "
                            "1111111111111111\n"),
            std::string::npos)
      << change.out;
  // A machine trusting the first key follows the change.
  release::Trust trust{keys.first.public_key, {}};
  VerifyResult verified = VerifyRepository(platform, "/repo", trust);
  ASSERT_TRUE(verified.verified) << verified.error;
  // From here the machine trusts the second key, so the next index, signed by that key, can be
  // checked.
  trust = verified.checked.trust;
  EXPECT_EQ(trust.key.id, keys.second.public_key.id);

  // The old key can publish no more; the new one can, and its index keeps
  // the revocation.
  const Outcome by_old =
      Defs(platform, {"publish", "/repo", three, "--key", "first.key"});
  // Refused although 0003 is a newer version and the first key signed the current index: the index
  // itself revokes it.
  EXPECT_EQ(by_old.exit, kExitError);
  EXPECT_EQ(by_old.err,
            "vellum-defs: key 1111111111111111 is revoked by /repo/index.txt\n");
  const Outcome by_new = Defs(platform, {"publish", "/repo", three, "--key", "second.key",
                                         "--password-file", "password"});
  ASSERT_EQ(by_new.exit, kExitOk) << by_new.err;
  verified = VerifyRepository(platform, "/repo", trust);
  ASSERT_TRUE(verified.verified) << verified.error;
  EXPECT_TRUE(verified.checked.trust.Revoked(keys.first.public_key.id));
  // A machine that trusts the first key and missed the change follows it
  // from the copy the repository keeps, however old that copy is.
  EXPECT_NE(by_new.out.find("  key-change-2222222222222222.txt ("), std::string::npos)
      << by_new.out;
  // The announcing index expired 30 days after kNow and the clock is now at 100 days.
  // FollowKeyChange is given no time, so the expiry does not stop it.
  platform.SetNow(release::kNow + 100 * 86400);
  const std::string announcement =
      *platform.GetFile("/repo/key-change-2222222222222222.txt");
  // The copy has to be identical to the announcing index, since the signature stored beside it
  // covers exactly those bytes.
  EXPECT_EQ(announcement, change_index);
  release::Trust missed{keys.first.public_key, {}};
  release::Trust moved;
  std::string error;
  ASSERT_TRUE(release::FollowKeyChange(
      missed, announcement,
      *platform.GetFile("/repo/key-change-2222222222222222.txt.minisig"), &moved, &error))
      << error;
  EXPECT_EQ(moved.key.id, keys.second.public_key.id);
  EXPECT_TRUE(moved.Revoked(keys.first.public_key.id));
  // Following the same change twice is refused: `moved` already has the first key on its revoked
  // list, and that key signed the announcement.
  EXPECT_FALSE(release::FollowKeyChange(
      moved, announcement,
      *platform.GetFile("/repo/key-change-2222222222222222.txt.minisig"), &moved,
      &error));
  EXPECT_EQ(error, "signed by key 1111111111111111, which is revoked");
  // Back to the time of the releases, as the current index would have expired by day 100.
  platform.SetNow(release::kNow);
  // The next release keeps the key change.
  const std::string four = Release(platform, "2026.01.0004", "pif\n");
  ASSERT_EQ(Defs(platform, {"publish", "/repo", four, "--key", "second.key",
                            "--password-file", "password"})
                .exit,
            kExitOk);
  // The line break in front and the space behind make this match a key-change line with the full
  // id, and not a mention elsewhere in the index.
  EXPECT_NE(platform.GetFile("/repo/index.txt")->find("\nkey-change 2222222222222222 "),
            std::string::npos);
  // verify holds the repository to the one key it is given and does not follow the kept key change
  // by itself, so the first key no longer verifies it.
  const Outcome old_trust = Defs(platform, {"verify", "/repo", "--key", "first.pub"});
  EXPECT_EQ(old_trust.err,
            "vellum-defs: /repo/index.txt: signed by key 2222222222222222, not by key "
            "1111111111111111\n");
}

}  // namespace
}  // namespace vellum::defs
