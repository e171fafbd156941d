// DigestsOf: the digests of `kinds` of a buffer, made in memory with a
// DigestSet (the machine's hashing library for SHA-1 and SHA-256), to
// compare with what a read of a file gave. A failure fails the test.
#ifndef VELLUM_TESTS_SUPPORT_DIGESTS_OF_H_
#define VELLUM_TESTS_SUPPORT_DIGESTS_OF_H_

#include <gtest/gtest.h>

#include <string>

#include "cipher/digest_set.h"

namespace vellum::test_support {

inline Digests DigestsOf(DigestKinds kinds, const std::string& content) {
  DigestSet set;
  EXPECT_EQ(set.Start(kinds), platform::kOk);
  set.Update(content.data(), content.size());
  Digests digests;
  EXPECT_EQ(set.Finish(&digests), platform::kOk);
  return digests;
}

}  // namespace vellum::test_support

#endif  // VELLUM_TESTS_SUPPORT_DIGESTS_OF_H_
