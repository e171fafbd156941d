// DigestSet and DigestsOfFile on the system's own hashing (the Win32 backend,
// under Wine): the published digests of each algorithm, every choice of them
// in one pass, input in pieces of every size, and a file written and read
// back through the platform.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "cipher/digest_set.h"
#include "cipher/file_digest.h"
#include "platform/hash_backend.h"
#include "platform/platform.h"
#include "support/digest_vectors.h"

namespace vellum {
namespace {

using test_support::Hex;
using test_support::kDigestVectors;

// Feeds the message in steps of `piece` bytes, the last one shortened to what is left. `piece`
// must not be 0, or the loop would never advance. An empty message makes no Update call at all, so
// Finish then follows Start directly.
Digests Digest(DigestKinds kinds, const std::string& message, size_t piece) {
  DigestSet set;
  EXPECT_EQ(set.Start(kinds), platform::kOk) << kinds;
  for (size_t at = 0; at < message.size(); at += piece) {
    set.Update(message.data() + at, std::min(piece, message.size() - at));
  }
  Digests digests;
  EXPECT_EQ(set.Finish(&digests), platform::kOk) << kinds;
  return digests;
}

TEST(DigestSetCoreTest, TheSystemHashesGiveThePublishedDigests) {
  std::unique_ptr<platform::Hash> hash;
  // Opened once beforehand, so a system without the algorithm gives one clear failure instead of
  // one for each vector and choice.
  ASSERT_EQ(platform::OpenHash(platform::HashAlgorithm::kSha256, &hash), platform::kOk)
      << "the system offers no SHA-256";
  for (const auto& vector : kDigestVectors) {
    const std::string message = vector.Message();
    for (DigestKinds kinds = 1; kinds <= kEveryDigest; ++kinds) {
      // One more than the length passes the message in a single piece and keeps the step above 0
      // for an empty message.
      const Digests digests = Digest(kinds, message, message.size() + 1);
      const std::string what = std::string(vector.name) + ", kinds " + std::to_string(kinds);
      EXPECT_EQ(digests.kinds, kinds) << what;
      if (kinds & kDigestMd5) {
        EXPECT_EQ(Hex(digests.md5), vector.md5) << what;
      }
      if (kinds & kDigestSha1) {
        EXPECT_EQ(Hex(digests.sha1), vector.sha1) << what;
      }
      if (kinds & kDigestSha256) {
        EXPECT_EQ(Hex(digests.sha256), vector.sha256) << what;
      }
    }
  }
}

TEST(DigestSetCoreTest, PiecesOfEverySizeGiveThePublishedDigests) {
  const auto& vector = kDigestVectors[3];
  // The vector is picked by its index, so a reordered table fails here and not with puzzling
  // digests.
  ASSERT_STREQ(vector.name, "896 bits");
  const std::string message = vector.Message();
  // The message is 112 bytes and these algorithms work on blocks of 64. The sizes thus fall below,
  // on and above a block, and from 112 on the message goes in whole.
  for (size_t piece = 1; piece <= 200; ++piece) {
    const Digests digests = Digest(kEveryDigest, message, piece);
    EXPECT_EQ(Hex(digests.md5), vector.md5) << "pieces of " << piece;
    EXPECT_EQ(Hex(digests.sha1), vector.sha1) << "pieces of " << piece;
    EXPECT_EQ(Hex(digests.sha256), vector.sha256) << "pieces of " << piece;
  }
}

TEST(DigestSetCoreTest, AFileReadOnceGivesTheDigestsOfItsContent) {
  char folder[MAX_PATH] = {};
  ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
  // The process number keeps test programs that run at the same time from sharing a file.
  const std::string path = std::string(folder) + "vellum-digests-" +
                           std::to_string(GetCurrentProcessId()) + ".bin";
  const auto& vector = kDigestVectors[4];
  ASSERT_STREQ(vector.name, "a million a");
  {
    // The inner scope closes the stream, so its buffered bytes are in the file before it is read
    // back.
    std::ofstream out(path, std::ios::binary);
    out << vector.Message();
  }
  Digests digests;
  uint64_t count = 0;
  const platform::Error error =
      DigestsOfFile(platform::DefaultPlatform(), path, kEveryDigest, &digests, &count);
  // Deleted before the assertion, which would otherwise leave the file behind when it fails.
  DeleteFileA(path.c_str());
  ASSERT_EQ(error, platform::kOk);
  EXPECT_EQ(count, 1000000u);
  EXPECT_EQ(Hex(digests.md5), vector.md5);
  EXPECT_EQ(Hex(digests.sha1), vector.sha1);
  EXPECT_EQ(Hex(digests.sha256), vector.sha256);
}

}  // namespace
}  // namespace vellum
