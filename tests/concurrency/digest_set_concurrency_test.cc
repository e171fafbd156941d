// DigestSets on several threads at once, each opening its own hashes of the
// machine's library and reading its own copy of a file through one shared
// platform double (run under ThreadSanitizer in CI): every thread gets the
// published digests.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cipher/digest_set.h"
#include "cipher/file_digest.h"
#include "platform/testing/memory_platform.h"
#include "support/digest_vectors.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;
using test_support::Hex;
using test_support::kDigestVectors;

TEST(DigestSetConcurrency, ThreadsDigestAtOnceAndEachGetsThePublishedDigests) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  MemoryPlatform memory;
  for (int t = 0; t < kThreads; ++t) {
    memory.PutFile("file" + std::to_string(t), kDigestVectors[3].Message());
  }
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        Digests digests;
        const platform::Error error = DigestsOfFile(memory, "file" + std::to_string(t),
                                                    kEveryDigest, &digests, nullptr);
        seen[t].push_back(std::to_string(error) + " " + Hex(digests.md5) + " " +
                          Hex(digests.sha1) + " " + Hex(digests.sha256));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto& vector = kDigestVectors[3];
  const std::string expected = std::string("0 ") + vector.md5 + " " + vector.sha1 + " " +
                               vector.sha256;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t{kRounds}) << "thread " << t;
    for (const std::string& digests : seen[t]) EXPECT_EQ(digests, expected) << "thread " << t;
  }
}

}  // namespace
}  // namespace vellum
