// FileDigestIndex over many records: sealed, it answers every lookup as a
// plain model of its records does (digests that share their first bytes,
// repeated records, several ids and size rules of one digest), walks its
// records in digest order, and counts each record once.
#include "definitions/file_digest_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vellum {
namespace {

// The digest bytes of record n: the first two bytes shared by runs of
// records (so that the sort's runs are long), the rest from n.
template <size_t kWidth>
std::array<uint8_t, kWidth> DigestOf(uint32_t n) {
  std::array<uint8_t, kWidth> digest{};
  digest[0] = static_cast<uint8_t>((n / 97) % 3);
  digest[1] = static_cast<uint8_t>((n / 7) % 5);
  for (size_t i = 2; i < kWidth; ++i) digest[i] = static_cast<uint8_t>((n * 2654435761u) >> (8 * (i % 4)));
  digest[kWidth - 1] = static_cast<uint8_t>(n);
  return digest;
}

template <size_t kWidth>
void CheckAgainstAModel(DigestKinds kind) {
  SCOPED_TRACE(kWidth);
  using Key = std::tuple<std::array<uint8_t, kWidth>, int32_t, bool, uint32_t>;
  FileDigestIndex index;
  std::set<Key> model;
  for (uint32_t n = 0; n < 6000; ++n) {
    // Every record twice over for some, a second id or size rule for others.
    const auto digest = DigestOf<kWidth>(n % 4000);
    const int32_t id = static_cast<int32_t>(n % 13 + 1);
    const bool any_size = n % 3 != 0;
    const uint32_t size = any_size ? 0 : 100 + n % 5;
    ASSERT_TRUE(index.Add(kind, DigestHexText(digest.data(), digest.size()),
                          FileDigestIndex::Record{id, any_size, size}));
    model.insert(Key{digest, id, any_size, size});
  }
  index.Seal();
  EXPECT_EQ(index.Count(kind), model.size()) << "each record once";

  // The walk: in digest order, every record of the model.
  std::vector<Key> walked;
  index.ForEach(kind, [&](std::string_view text, const FileDigestIndex::Record& record) {
    std::array<uint8_t, kWidth> digest{};
    ASSERT_TRUE(DigestHexBytes(text, digest.data(), digest.size()));
    walked.push_back(Key{digest, record.id, record.any_size, record.size});
  });
  EXPECT_EQ(walked, std::vector<Key>(model.begin(), model.end()));

  // Every lookup, of a held digest and of one no record has, at each size.
  for (uint32_t n = 0; n < 4100; n += 7) {
    const auto digest = DigestOf<kWidth>(n);
    for (uint32_t size : {100u, 102u, 5000u}) {
      Digests digests;
      digests.kinds = kind;
      if (kind == kDigestMd5) std::copy(digest.begin(), digest.end(), digests.md5.begin());
      if (kind == kDigestSha1) std::copy(digest.begin(), digest.end(), digests.sha1.begin());
      if (kind == kDigestSha256) std::copy(digest.begin(), digest.end(), digests.sha256.begin());
      std::set<int32_t> expected;
      for (const Key& key : model) {
        if (std::get<0>(key) == digest && (std::get<2>(key) || std::get<3>(key) == size)) {
          expected.insert(std::get<1>(key));
        }
      }
      ThreatIdSet found;
      EXPECT_EQ(index.Find(digests, size, &found), !expected.empty()) << n << " " << size;
      EXPECT_EQ(std::set<int32_t>(found.begin(), found.end()), expected) << n << " " << size;
    }
  }
}

TEST(FileDigestIndex, ManyRecordsAnswerAsAModelOfThemDoes) {
  CheckAgainstAModel<kMd5Size>(kDigestMd5);
  CheckAgainstAModel<platform::kSha1Size>(kDigestSha1);
  CheckAgainstAModel<platform::kSha256Size>(kDigestSha256);
}

}  // namespace
}  // namespace vellum
