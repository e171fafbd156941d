// DigestSet against the published digests of MD5, SHA-1 and SHA-256: each
// alone, every choice of them in one pass, input fed in pieces of every size,
// and what a hash that cannot be opened or fails gives.
#include "cipher/digest_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "cipher/md5.h"
#include "platform/hash_backend.h"
#include "support/digest_vectors.h"

namespace vellum {
namespace {

using test_support::Hex;
using test_support::kDigestVectors;

// Byte i of the pattern is (29 i + 3) mod 256.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The cast keeps the low byte, so i = 8 gives 235 and i = 9 gives 264, stored as 8. Because 29
  // is odd, the bytes repeat only after 256 positions, and neighbouring 64-byte hash blocks differ
  // from each other.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 29 + 3);
  return bytes;
}

// Checks with EXPECT, since ASSERT cannot be used in a function that returns a value. After a
// failure the caller still gets a Digests, so its own comparisons fail as well.
Digests Digest(DigestKinds kinds, const std::string& message) {
  DigestSet set;
  EXPECT_EQ(set.Start(kinds), platform::kOk) << kinds;
  // Update hands back nothing to check here; a hash that fails while being fed shows up in the
  // answer of Finish.
  set.Update(message.data(), message.size());
  Digests digests;
  EXPECT_EQ(set.Finish(&digests), platform::kOk) << kinds;
  return digests;
}

TEST(DigestSetTest, EachAloneGivesThePublishedDigests) {
  for (const auto& vector : kDigestVectors) {
    const std::string message = vector.Message();
    const Digests md5 = Digest(kDigestMd5, message);
    const Digests sha1 = Digest(kDigestSha1, message);
    const Digests sha256 = Digest(kDigestSha256, message);
    EXPECT_EQ(Hex(md5.md5), vector.md5) << vector.name;
    EXPECT_EQ(Hex(sha1.sha1), vector.sha1) << vector.name;
    EXPECT_EQ(Hex(sha256.sha256), vector.sha256) << vector.name;
    // The kinds field must name the one digest asked for, so a reader can tell a filled digest
    // from one left at its default.
    EXPECT_EQ(md5.kinds, kDigestMd5) << vector.name;
    EXPECT_EQ(sha1.kinds, kDigestSha1) << vector.name;
    EXPECT_EQ(sha256.kinds, kDigestSha256) << vector.name;
    // The MD5 is the engine's own, the digest its file checks compare.
    std::string text = vector.md5;
    // The vectors hold lower-case hex while DigestBuffer answers in capitals. The cast to unsigned
    // char is needed because toupper is undefined for negative char values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(DigestBuffer(message.data(), message.size()), text) << vector.name;
  }
}

// Every choice of digests, fed once, gives for each chosen digest what that
// digest gives alone, and leaves the others unfilled.
TEST(DigestSetTest, EveryChoiceInOnePassAgreesWithEachAlone) {
  std::vector<std::string> messages;
  for (const auto& vector : kDigestVectors) messages.push_back(vector.Message());
  // 100000 bytes are 1562 blocks of 64 and a rest of 32, so this input covers a long run of blocks
  // with a partial one at the end.
  messages.push_back(Pattern(100000));
  // A digest that was not chosen must read as zero bytes; these three arrays are what it is
  // compared with.
  const std::array<uint8_t, kMd5Size> no_md5{};
  const std::array<uint8_t, platform::kSha1Size> no_sha1{};
  const std::array<uint8_t, platform::kSha256Size> no_sha256{};
  for (const std::string& message : messages) {
    const Digests md5 = Digest(kDigestMd5, message);
    const Digests sha1 = Digest(kDigestSha1, message);
    const Digests sha256 = Digest(kDigestSha256, message);
    // Counting up to the mask of all flags passes through every combination of them, since no
    // combination exceeds the full mask. The round with 0 chooses nothing, and Start and Finish
    // must still answer kOk.
    for (DigestKinds kinds = 0; kinds <= kEveryDigest; ++kinds) {
      const Digests together = Digest(kinds, message);
      const std::string what = std::to_string(message.size()) + " bytes, kinds " +
                               std::to_string(kinds);
      EXPECT_EQ(together.kinds, kinds) << what;
      EXPECT_EQ(together.md5, (kinds & kDigestMd5) ? md5.md5 : no_md5) << what;
      EXPECT_EQ(together.sha1, (kinds & kDigestSha1) ? sha1.sha1 : no_sha1) << what;
      EXPECT_EQ(together.sha256, (kinds & kDigestSha256) ? sha256.sha256 : no_sha256) << what;
    }
  }
}

// Input fed in pieces of any size gives the digests of the whole: the
// published ones for the 896-bit message, and for a longer pattern what one
// piece gives.
TEST(DigestSetTest, PiecesOfEverySizeGiveTheDigestsOfTheWhole) {
  const auto& published = kDigestVectors[3];
  // The vector is picked by position, so its name is checked first; a reordered table stops the
  // test here instead of comparing against the wrong digests.
  ASSERT_STREQ(published.name, "896 bits");
  // 896 bits are 112 bytes, one block of 64 and 48 more. 1531 bytes are 23 blocks and 59 more, too
  // many for the padding and length to fit in the same block, so both ways of ending a message are
  // met.
  const std::string messages[] = {published.Message(), Pattern(1531)};
  const Digests whole = Digest(kEveryDigest, messages[1]);
  // Pieces from 1 to 200 bytes fall below, on and above the 64-byte block, so buffered bytes are
  // joined with new input at many offsets.
  for (size_t piece = 1; piece <= 200; ++piece) {
    for (const std::string& message : messages) {
      DigestSet set;
      ASSERT_EQ(set.Start(kEveryDigest), platform::kOk);
      // The last piece is cut to what remains: 1531 bytes in pieces of 200 are seven full pieces
      // and one of 131. For the 112-byte message a piece of 200 is a single update of 112.
      for (size_t at = 0; at < message.size(); at += piece) {
        set.Update(message.data() + at, std::min(piece, message.size() - at));
      }
      Digests digests;
      ASSERT_EQ(set.Finish(&digests), platform::kOk);
      const std::string what =
          std::to_string(message.size()) + " bytes in pieces of " + std::to_string(piece);
      if (message.size() == messages[0].size()) {
        EXPECT_EQ(Hex(digests.md5), published.md5) << what;
        EXPECT_EQ(Hex(digests.sha1), published.sha1) << what;
        EXPECT_EQ(Hex(digests.sha256), published.sha256) << what;
      } else {
        EXPECT_EQ(digests.md5, whole.md5) << what;
        EXPECT_EQ(digests.sha1, whole.sha1) << what;
        EXPECT_EQ(digests.sha256, whole.sha256) << what;
      }
    }
  }
}

TEST(DigestSetTest, ASetIsUsedUpByFinishAndStartsAgain) {
  DigestSet set;
  Digests digests;
  EXPECT_EQ(set.Finish(&digests), platform::kInvalidHandle) << "never started";
  ASSERT_EQ(set.Start(kEveryDigest), platform::kOk);
  set.Update("ab", 2);
  // Starting again without Finish discards what was fed. If "ab" were kept, the digests below
  // would be those of "ababc" and not of "abc".
  ASSERT_EQ(set.Start(kDigestSha1 | kDigestSha256), platform::kOk);  // drops "ab"
  set.Update("abc", 3);
  ASSERT_EQ(set.Finish(&digests), platform::kOk);
  EXPECT_EQ(digests.kinds, kDigestSha1 | kDigestSha256);
  EXPECT_EQ(Hex(digests.sha1), kDigestVectors[1].sha1);
  EXPECT_EQ(Hex(digests.sha256), kDigestVectors[1].sha256);
  // Feeding a finished set does no harm by itself; the misuse is answered by the next Finish.
  set.Update("abc", 3);
  EXPECT_EQ(set.Finish(&digests), platform::kInvalidHandle) << "used up";
  // The same Digests object still held the earlier success, so a failing Finish has to clear kinds
  // or old digests would pass for new ones.
  EXPECT_EQ(digests.kinds, 0u);
}

// A hash double: fails its Nth update or its finish with kReadFault, and
// otherwise forwards to the machine's own hash.
struct HashScript {
  // Counted by ScriptedOpen, not a setting. It comes first in the struct, which is why the scripts
  // in the case table begin with 0.
  int opens = 0;
  platform::Error open_error = platform::kOk;
  bool open_gives_nothing = false;
  int fail_update = 0;  // 1 = the first update fails; 0 = none
  bool fail_finish = false;
};
// ScriptedOpen and the hashes it makes have no parameter for a script, so they read it here. It
// must be set before Start and stay set until Finish has returned.
HashScript* script = nullptr;

class ScriptedHash final : public platform::Hash {
 public:
  explicit ScriptedHash(std::unique_ptr<platform::Hash> real) : real_(std::move(real)) {}
  platform::Error Update(const void* bytes, size_t count) override {
    // The count belongs to one hash, so when two are open each fails at its own Nth update. It is
    // raised before the comparison and starts at 1, which is why fail_update = 0 never matches.
    if (++updates_ == script->fail_update) return platform::kReadFault;
    return real_->Update(bytes, count);
  }
  platform::Error Finish(uint8_t* digest) override {
    if (script->fail_finish) return platform::kReadFault;
    return real_->Finish(digest);
  }

 private:
  std::unique_ptr<platform::Hash> real_;
  int updates_ = 0;
};

platform::Error ScriptedOpen(platform::HashAlgorithm algorithm,
                             std::unique_ptr<platform::Hash>* hash) {
  // Counted before any failure is returned, so a refused open shows in the total too.
  ++script->opens;
  if (script->open_error != platform::kOk) return script->open_error;
  if (script->open_gives_nothing) return platform::kOk;
  std::unique_ptr<platform::Hash> real;
  const platform::Error error = platform::OpenHash(algorithm, &real);
  if (error != platform::kOk) return error;
  *hash = std::make_unique<ScriptedHash>(std::move(real));
  return platform::kOk;
}

TEST(DigestSetTest, FailuresOfTheHashesAreAnswered) {
  // MD5 needs no open, while SHA-1 and SHA-256 take one each, so kEveryDigest opens 2. When the
  // first open is refused Start stops there, giving 1. An open that reports kOk but hands over no
  // hash is answered as kCallNotImplemented.
  const struct {
    const char* what;
    DigestKinds kinds;
    HashScript script;
    platform::Error start;   // what Start answers
    platform::Error finish;  // what Finish answers
    int opens;
  } kCases[] = {
      {"MD5 alone opens nothing", kDigestMd5, {0, platform::kCallNotImplemented}, platform::kOk,
       platform::kOk, 0},
      {"nothing chosen opens nothing", 0, {0, platform::kCallNotImplemented}, platform::kOk,
       platform::kOk, 0},
      {"a provider that cannot be opened", kEveryDigest, {0, platform::kCallNotImplemented},
       platform::kCallNotImplemented, platform::kCallNotImplemented, 1},
      {"an open that gives no hash", kDigestSha256, {0, platform::kOk, true},
       platform::kCallNotImplemented, platform::kCallNotImplemented, 1},
      {"a failed update", kEveryDigest, {0, platform::kOk, false, 2}, platform::kOk,
       platform::kReadFault, 2},
      {"a failed finish", kDigestSha1, {0, platform::kOk, false, 0, true}, platform::kOk,
       platform::kReadFault, 1},
      {"no failure", kEveryDigest, {}, platform::kOk, platform::kOk, 2},
  };
  for (const auto& c : kCases) {
    // The table is const and opens is written during the run, so each case works on its own copy.
    HashScript current = c.script;
    script = &current;
    DigestSet set;
    EXPECT_EQ(set.Start(c.kinds, ScriptedOpen), c.start) << c.what;
    // Two updates, so that fail_update = 2 lets "ab" through and fails on "c". They are also made
    // after a failed Start, where Finish must repeat the error of Start.
    set.Update("ab", 2);
    set.Update("c", 1);
    Digests digests;
    EXPECT_EQ(set.Finish(&digests), c.finish) << c.what;
    EXPECT_EQ(current.opens, c.opens) << c.what;
    if (c.finish == platform::kOk) {
      EXPECT_EQ(digests.kinds, c.kinds) << c.what;
      if (c.kinds & kDigestMd5) {
        EXPECT_EQ(Hex(digests.md5), kDigestVectors[1].md5) << c.what;
      }
      if (c.kinds & kDigestSha1) {
        EXPECT_EQ(Hex(digests.sha1), kDigestVectors[1].sha1) << c.what;
      }
      if (c.kinds & kDigestSha256) {
        EXPECT_EQ(Hex(digests.sha256), kDigestVectors[1].sha256) << c.what;
      }
    } else {
      EXPECT_EQ(digests.kinds, 0u) << c.what;
      // 32 zeros are the 16 bytes of an unfilled MD5. In the failed update case the MD5 itself met
      // no error, yet it is withheld with the rest.
      EXPECT_EQ(Hex(digests.md5), std::string(32, '0')) << c.what;
    }
    script = nullptr;
  }
}

}  // namespace
}  // namespace vellum
