// The digest cache file: what is written reads back entry for entry, with
// whichever digests each entry holds, and a file cut, lengthened, patched at
// any field, of the earlier version or not ours at all is refused as a
// whole, never half used.
#include "records/digest_cache_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vellum {
namespace {

std::vector<DigestCacheEntry> SomeEntries(size_t count) {
  std::vector<DigestCacheEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    DigestCacheEntry entry;
    entry.stamp = {0x0102030405060708ull + i, 1000 + i, 4096 * i, -5 - static_cast<int64_t>(i),
                   1700000000123456789ll + static_cast<int64_t>(i)};
    for (size_t b = 0; b < entry.digest.size(); ++b) entry.digest[b] = static_cast<uint8_t>(i * 16 + b);
    entry.last_seen_day = static_cast<uint32_t>(20000 + i);
    // Every third entry holds SHA-1 and SHA-256 beside its MD5, every third
    // SHA-256 alone.
    if (i % 3 != 0) {
      for (size_t b = 0; b < entry.sha256.size(); ++b) entry.sha256[b] = static_cast<uint8_t>(i + 3 * b + 1);
      entry.kinds = kDigestSha256;
    }
    if (i % 3 == 1) {
      for (size_t b = 0; b < entry.sha1.size(); ++b) entry.sha1[b] = static_cast<uint8_t>(i + 7 * b + 1);
      entry.kinds |= kDigestSha1 | kDigestMd5;
    } else if (i % 3 == 2) {
      entry.digest = {};
    }
    entries.push_back(entry);
  }
  return entries;
}

TEST(DigestCacheFile, WhatIsWrittenReadsBackInItsOrder) {
  // With 0 entries the file is a bare header and still sound, unlike the file of no bytes at all,
  // which is refused further down.
  for (size_t count : {0u, 1u, 37u}) {
    const std::vector<DigestCacheEntry> entries = SomeEntries(count);
    const std::string bytes = SerializeDigestCache(entries);
    EXPECT_EQ(bytes.size(), kDigestCacheHeaderSize + count * kDigestCacheEntrySize) << count;
    std::vector<DigestCacheEntry> read;
    ASSERT_EQ(ParseDigestCache(bytes, &read), DigestCacheParse::kSound) << count;
    EXPECT_EQ(read, entries) << count;
  }
}

TEST(DigestCacheFile, EachEntryIsAtMost128Bytes) {
  EXPECT_LE(kDigestCacheEntrySize, 128u);
  EXPECT_EQ(SerializeDigestCache(SomeEntries(1000)).size() - SerializeDigestCache({}).size(),
            1000 * kDigestCacheEntrySize);
}

// Sets the little-endian number of `width` bytes at `offset`.
std::string Patched(std::string bytes, size_t offset, uint64_t value, size_t width) {
  // The string comes in by value, so the caller's copy stays sound for the next case. Value 48
  // with width 4 gives the bytes 0x30, 0, 0, 0; offset + width must lie within the string.
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// The bytes with the check they would carry if written so.
std::string Rechecked(std::string bytes) {
  const DigestBytes check = DigestCacheCheck(bytes);
  std::memcpy(bytes.data() + 24, check.data(), check.size());
  return bytes;
}

TEST(DigestCacheFile, ADamagedOrForeignFileIsRefusedWhole) {
  const std::string sound = SerializeDigestCache(SomeEntries(3));
  // Offsets in the entries: the second holds all three digests, the third
  // SHA-256 alone.
  const size_t second = kDigestCacheHeaderSize + kDigestCacheEntrySize;
  const size_t third = second + kDigestCacheEntrySize;
  std::string flipped_entry = sound;
  flipped_entry[second + 40] ^= 0x01;  // an MD5 byte of the second
  std::string flipped_sha1 = sound;
  flipped_sha1[second + 56 + 19] ^= 0x01;  // the last SHA-1 byte of the second
  std::string flipped_sha256 = sound;
  flipped_sha256[third + 76] ^= 0x01;  // the first SHA-256 byte of the third
  std::string flipped_day = sound;
  flipped_day[second + 112] ^= 0x40;
  std::string flipped_check = sound;
  flipped_check[30] ^= 0x01;
  const struct {
    const char* label;
    std::string bytes;
    DigestCacheParse expected;
  } cases[] = {
      {"empty", "", DigestCacheParse::kForeign},
      {"another format", "WINE REGISTRY Version 2\n" + std::string(100, 'x'), DigestCacheParse::kForeign},
      {"magic", Patched(sound, 0, 'X', 1), DigestCacheParse::kForeign},
      {"an earlier version", Patched(sound, 8, kDigestCacheVersion - 1, 4), DigestCacheParse::kForeign},
      {"a later version", Patched(sound, 8, kDigestCacheVersion + 1, 4), DigestCacheParse::kForeign},
      {"entry size", Patched(sound, 12, 48, 4), DigestCacheParse::kForeign},
      {"cut in the header", sound.substr(0, 30), DigestCacheParse::kDamaged},
      {"cut in an entry", sound.substr(0, sound.size() - 1), DigestCacheParse::kDamaged},
      {"cut at an entry", sound.substr(0, sound.size() - kDigestCacheEntrySize), DigestCacheParse::kDamaged},
      {"a byte more", sound + "x", DigestCacheParse::kDamaged},
      {"an entry more", sound + sound.substr(kDigestCacheHeaderSize, kDigestCacheEntrySize),
       DigestCacheParse::kDamaged},
      {"entry size of the earlier version", Patched(sound, 12, 64, 4), DigestCacheParse::kForeign},
      {"count one less", Patched(sound, 16, 2, 8), DigestCacheParse::kDamaged},
      {"count one more", Patched(sound, 16, 4, 8), DigestCacheParse::kDamaged},
      {"count past the bound", Patched(sound, 16, kDigestCacheMaxEntries + 1, 8), DigestCacheParse::kDamaged},
      {"count that wraps", Patched(sound, 16, 0x0400000000000000ull, 8), DigestCacheParse::kDamaged},
      {"a digest byte", flipped_entry, DigestCacheParse::kDamaged},
      {"a SHA-1 byte", flipped_sha1, DigestCacheParse::kDamaged},
      {"a SHA-256 byte", flipped_sha256, DigestCacheParse::kDamaged},
      // Fields the writer never writes so, the check made again to match:
      // refused all the same.
      {"no kind", Rechecked(Patched(sound, second + 108, 0, 4)), DigestCacheParse::kDamaged},
      {"a kind past the three", Rechecked(Patched(sound, second + 108, 8 | kDigestMd5, 4)),
       DigestCacheParse::kDamaged},
      {"an MD5 where the kinds hold none", Rechecked(Patched(sound, third + 40, 1, 1)),
       DigestCacheParse::kDamaged},
      {"a reserved byte", Rechecked(Patched(sound, third + 127, 1, 1)), DigestCacheParse::kDamaged},
      {"all sound once checked again", Rechecked(sound), DigestCacheParse::kSound},
      {"a last-seen day", flipped_day, DigestCacheParse::kDamaged},
      {"the check", flipped_check, DigestCacheParse::kDamaged},
  };
  for (const auto& c : cases) {
    std::vector<DigestCacheEntry> entries = SomeEntries(1);
    EXPECT_EQ(ParseDigestCache(c.bytes, &entries), c.expected) << c.label;
    if (c.expected == DigestCacheParse::kSound) {
      EXPECT_EQ(entries, SomeEntries(3)) << c.label;
    } else {
      EXPECT_TRUE(entries.empty()) << c.label << ": nothing of it is used";
    }
  }
}

TEST(DigestCacheFile, DigestTextsGoToBytesAndBack) {
  const std::string text = "0E38D44BEB63ADE422835E778C85F77A";
  DigestBytes bytes{};
  ASSERT_TRUE(DigestBytesOf(text, &bytes));
  // Each byte takes two digits, the high one first: "0E" is byte 0 and "7A" byte 15.
  EXPECT_EQ(bytes[0], 0x0E);
  EXPECT_EQ(bytes[15], 0x7A);
  EXPECT_EQ(DigestText(bytes), text);
  ASSERT_TRUE(DigestBytesOf("0e38d44beb63ade422835e778c85f77a", &bytes));
  EXPECT_EQ(DigestText(bytes), text) << "the engine's upper case";
  // The last two come close to a digest: one has 31 digits, the other 32 with a G that is not
  // hexadecimal.
  for (const char* bad : {"", "ERROR_OPEN", "0E38D44BEB63ADE422835E778C85F77", "0E38D44BEB63ADE422835E778C85F77G"}) {
    EXPECT_FALSE(DigestBytesOf(bad, &bytes)) << bad;
  }
}

}  // namespace
}  // namespace vellum
