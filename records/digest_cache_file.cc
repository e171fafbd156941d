/*
 * Turns cache entries into a 40-byte header followed by 128-byte records, and turns such bytes
 * back into entries with a verdict on the whole. Writing appends the fields in order, then
 * computes a check over the finished bytes and puts it in the header. Reading goes through
 * DigestCacheReader: Feed gathers the header, then passes on each record once it is whole, and
 * Finish gives the verdict after the last piece. ParseDigestCache is that reader run over one
 * block of memory. Writer and reader share the field offsets and the check, so a change to the
 * layout has to be made on both sides.
 */
#include "records/digest_cache_file.h"

#include <algorithm>
#include <cstring>

#include "cipher/md5.h"  // kDigestTextLength
#include "platform/little_endian.h"

namespace vellum {

namespace {

// Offsets in the header.
constexpr size_t kVersionAt = 8;
constexpr size_t kEntrySizeAt = 12;
constexpr size_t kCountAt = 16;
// The check lies behind all the header fields it covers and ends the header: 24 + 16 = 40.
constexpr size_t kCheckAt = 24;  // MD5 of bytes [0, 24) and then the entries

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The check: four 64-bit lanes, each taking every fourth word of the data
// (zero-padded to whole 32-byte blocks), folded with its length into two
// words. Fast enough to cost little beside reading the file (an MD5 of 64 MB
// would take longer than the rest of the load), and any change of a byte,
// of the order of words or of the length gives another check. It guards
// against damage (a cut, a disk error, a stray write), not against whoever
// can write the data folder, who could as well write the definitions.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

// `bits` must lie in 1 to 63, since a shift by 64 is undefined.
uint64_t Rotate(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }
// Each step can be undone (a shift folded in, a product with an odd number), so two different
// inputs never come out alike.
uint64_t Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

}  // namespace

// A nested class has to be defined in a namespace that encloses its owner, which is why the
// unnamed namespace is closed before it and opened again after.
class DigestCacheReader::Check {
 public:
  void Update(const char* data, size_t count) {
    length_ += count;
    if (held_ > 0) {
      // Tops up a block left part full by the last call, so the result depends on the bytes and
      // not on how they were cut. After the 24 header bytes, a 128-byte entry gives 8 bytes here,
      // three whole blocks below, and leaves 24 held again.
      const size_t take = std::min(count, sizeof(block_) - held_);
      std::memcpy(block_ + held_, data, take);
      held_ += take;
      data += take;
      count -= take;
      if (held_ < sizeof(block_)) return;
      Round(block_);
      held_ = 0;
    }
    for (; count >= sizeof(block_); data += sizeof(block_), count -= sizeof(block_)) Round(data);
    std::memcpy(block_, data, count);
    held_ = count;
  }
  // Pads and mixes in the tail without resetting held_, so it is to be called once, after the last
  // Update.
  DigestBytes Finish() {
    if (held_ > 0) {
      std::memset(block_ + held_, 0, sizeof(block_) - held_);
      Round(block_);
    }
    // The length tells apart data that zero padding makes equal, such as 24 bytes and the same 24
    // followed by a zero byte.
    uint64_t first = length_ * kPrime3;
    uint64_t second = ~length_ * kPrime1;
    for (int i = 0; i < 4; ++i) {
      first = Rotate(first ^ (lanes_[i] * kPrime2), 27) * kPrime1 + kPrime3;
      second = Rotate(second ^ (lanes_[3 - i] * kPrime1), 31) * kPrime2 + kPrime1;
    }
    DigestBytes check{};
    const uint64_t words[2] = {Avalanche(first), Avalanche(second ^ first)};
    for (int w = 0; w < 2; ++w) StoreLittle64(words[w], check.data() + w * 8);
    return check;
  }

 private:
  void Round(const char* block) {
    for (int i = 0; i < 4; ++i) {
      // For a given lane value, two different words never give the same result. The rotation and
      // product between additions make the order of the words count.
      lanes_[i] = Rotate(lanes_[i] + LoadLittle64(block + 8 * i) * kPrime2, 31) * kPrime1;
    }
  }
  uint64_t lanes_[4] = {kPrime1, kPrime2, kPrime3, kPrime1 ^ kPrime2};
  char block_[32] = {};
  // Bytes waiting in block_; below 32 whenever Update returns.
  size_t held_ = 0;
  uint64_t length_ = 0;
};

namespace {

// The check of a file: of its first 24 header bytes and its entries.
DigestBytes CheckOf(std::string_view head, std::string_view body) {
  DigestCacheReader::Check check;
  check.Update(head.data(), head.size());
  check.Update(body.data(), body.size());
  return check.Finish();
}

// Offsets in an entry.
constexpr size_t kMd5At = 40;
// Each offset is the one before plus the size of its field: 40 + 16 = 56, 56 + 20 = 76, 76 + 32 =
// 108.
constexpr size_t kSha1At = 56;
constexpr size_t kSha256At = 76;
constexpr size_t kKindsAt = 108;
constexpr size_t kLastSeenAt = 112;
constexpr size_t kReservedAt = 116;  // to the end of the entry, all 0

// Appends without using the offsets above, so the order of these calls is what puts each field
// where EntryAt looks for it.
void PutEntry(std::string& out, const DigestCacheEntry& entry) {
  AppendLittle64(entry.stamp.volume, &out);
  AppendLittle64(entry.stamp.index, &out);
  AppendLittle64(entry.stamp.size, &out);
  AppendLittle64(static_cast<uint64_t>(entry.stamp.modified), &out);
  AppendLittle64(static_cast<uint64_t>(entry.stamp.changed), &out);
  // The digests of kinds the entry does not hold are written 0.
  const Digests digests = DigestsOfEntry(entry);
  out.append(reinterpret_cast<const char*>(digests.md5.data()), digests.md5.size());
  out.append(reinterpret_cast<const char*>(digests.sha1.data()), digests.sha1.size());
  out.append(reinterpret_cast<const char*>(digests.sha256.data()), digests.sha256.size());
  AppendLittle32(digests.kinds, &out);
  AppendLittle32(entry.last_seen_day, &out);
  out.append(kDigestCacheEntrySize - kReservedAt, '\0');
}

// True when the entry at `at` is as the writer writes one: its kinds one or
// more of the three, the digests of the others and the reserved bytes 0.
bool EntrySound(const char* at) {
  const uint32_t kinds = LoadLittle32(at + kKindsAt);
  // A bit outside the three known kinds refuses the entry instead of being masked off.
  if (kinds == 0 || (kinds & ~kEveryDigest) != 0) return false;
  const auto zero = [at](size_t offset, size_t count) {
    return std::all_of(at + offset, at + offset + count, [](char c) { return c == 0; });
  };
  // Each clause asks that a digest be held or its bytes be zero. An entry with MD5 alone must have
  // zeros from 56 to 107 and from 116 to 127.
  return ((kinds & kDigestMd5) != 0 || zero(kMd5At, kMd5Size)) &&
         ((kinds & kDigestSha1) != 0 || zero(kSha1At, platform::kSha1Size)) &&
         ((kinds & kDigestSha256) != 0 || zero(kSha256At, platform::kSha256Size)) &&
         zero(kReservedAt, kDigestCacheEntrySize - kReservedAt);
}

// Reads a full 128 bytes and checks none of them; take_entry calls EntrySound first.
DigestCacheEntry EntryAt(const char* at) {
  DigestCacheEntry entry;
  entry.stamp.volume = LoadLittle64(at);
  entry.stamp.index = LoadLittle64(at + 8);
  entry.stamp.size = LoadLittle64(at + 16);
  entry.stamp.modified = static_cast<int64_t>(LoadLittle64(at + 24));
  entry.stamp.changed = static_cast<int64_t>(LoadLittle64(at + 32));
  std::memcpy(entry.digest.data(), at + kMd5At, entry.digest.size());
  std::memcpy(entry.sha1.data(), at + kSha1At, entry.sha1.size());
  std::memcpy(entry.sha256.data(), at + kSha256At, entry.sha256.size());
  entry.kinds = LoadLittle32(at + kKindsAt);
  entry.last_seen_day = LoadLittle32(at + kLastSeenAt);
  return entry;
}

}  // namespace

// Copies a digest only when its bit is set, so stray bytes in a field the entry does not claim
// never reach the file, where EntrySound would refuse them.
Digests DigestsOfEntry(const DigestCacheEntry& entry) {
  Digests digests;
  digests.kinds = entry.kinds & kEveryDigest;
  if ((digests.kinds & kDigestMd5) != 0) digests.md5 = entry.digest;
  if ((digests.kinds & kDigestSha1) != 0) digests.sha1 = entry.sha1;
  if ((digests.kinds & kDigestSha256) != 0) digests.sha256 = entry.sha256;
  return digests;
}

DigestCacheEntry EntryOfDigests(const platform::FileStamp& stamp, const Digests& digests,
                                uint32_t last_seen_day) {
  DigestCacheEntry entry;
  entry.stamp = stamp;
  entry.last_seen_day = last_seen_day;
  // Set even when it comes out 0, because a new entry starts with the MD5 bit on. Fields of absent
  // kinds stay zero, so equal contents compare equal.
  entry.kinds = digests.kinds & kEveryDigest;
  if ((entry.kinds & kDigestMd5) != 0) entry.digest = digests.md5;
  if ((entry.kinds & kDigestSha1) != 0) entry.sha1 = digests.sha1;
  if ((entry.kinds & kDigestSha256) != 0) entry.sha256 = digests.sha256;
  return entry;
}

DigestBytes DigestCacheCheck(std::string_view bytes) {
  // substr throws when its start is past the end, so fewer than 40 bytes count as having no
  // entries. The first substr merely clips.
  if (bytes.size() < kDigestCacheHeaderSize) return CheckOf(bytes.substr(0, kCheckAt), "");
  return CheckOf(bytes.substr(0, kCheckAt), bytes.substr(kDigestCacheHeaderSize));
}

std::string DigestText(const DigestBytes& digest) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kDigestTextLength);
  for (uint8_t byte : digest) {
    // High half first: 0xA7 becomes "A7".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

// Takes lower-case digits too, though DigestText writes upper case. When a bad digit is met, the
// bytes before it have already been stored, so `*digest` counts only on true.
bool DigestBytesOf(std::string_view text, DigestBytes* digest) {
  if (text.size() != kDigestTextLength) return false;
  for (size_t i = 0; i < digest->size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    // Tested before the shift, as HexValue's -1 would otherwise be merged into a byte.
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return true;
}

DigestCacheReader::DigestCacheReader(Handlers handlers)
    : handlers_(std::move(handlers)), check_(std::make_unique<Check>()) {}

// Defined here, where Check is complete, because the unique_ptr has to delete it.
DigestCacheReader::~DigestCacheReader() = default;

// Records the verdict that Finish will return and makes later Feed calls stop at once, so the
// first reason stands. The constant false lets callers return it directly.
bool DigestCacheReader::Refuse(DigestCacheParse why) {
  refused_ = why;
  pending_.clear();
  return false;
}

// The first 40 bytes are in pending_.
bool DigestCacheReader::TakeHeader() {
  const char* head = pending_.data();
  if (std::memcmp(head, kDigestCacheMagic, sizeof(kDigestCacheMagic)) != 0 ||
      LoadLittle32(head + kVersionAt) != kDigestCacheVersion ||
      LoadLittle32(head + kEntrySizeAt) != kDigestCacheEntrySize) {
    return Refuse(DigestCacheParse::kForeign);
  }
  count_ = LoadLittle64(head + kCountAt);
  // Checked before on_count runs, so a handler that reserves room by this number is asked for at
  // most 1 << 20 entries.
  if (count_ > kDigestCacheMaxEntries) return Refuse(DigestCacheParse::kDamaged);
  // Header bytes go in ahead of any entry, the same order as in CheckOf. `head` points into
  // pending_, so both uses of it must come before the clear.
  check_->Update(head, kCheckAt);
  std::memcpy(expected_check_.data(), head + kCheckAt, expected_check_.size());
  header_taken_ = true;
  pending_.clear();
  if (handlers_.on_count) handlers_.on_count(count_);
  return true;
}

bool DigestCacheReader::Feed(std::string_view bytes) {
  if (refused_) return false;
  if (!header_taken_) {
    const size_t take = std::min(bytes.size(), kDigestCacheHeaderSize - pending_.size());
    pending_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (pending_.size() < kDigestCacheHeaderSize) return true;
    if (!TakeHeader()) return false;
  }
  auto take_entry = [&](const char* at) {
    // Catches a whole entry too many; a surplus shorter than an entry stays in pending_ and is
    // caught by Finish.
    if (entries_ == count_) return Refuse(DigestCacheParse::kDamaged);  // lengthened
    // Anything else than what the writer writes is damage.
    if (!EntrySound(at)) return Refuse(DigestCacheParse::kDamaged);
    check_->Update(at, kDigestCacheEntrySize);
    ++entries_;
    if (handlers_.on_entry) handlers_.on_entry(EntryAt(at));
    return true;
  };
  // Completes an entry split between two pieces; `bytes` then starts at an entry boundary, and the
  // loop below reads straight from it without copying.
  if (!pending_.empty()) {
    const size_t take = std::min(bytes.size(), kDigestCacheEntrySize - pending_.size());
    pending_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (pending_.size() < kDigestCacheEntrySize) return true;
    if (!take_entry(pending_.data())) return false;
    pending_.clear();
  }
  for (; bytes.size() >= kDigestCacheEntrySize; bytes.remove_prefix(kDigestCacheEntrySize)) {
    if (!take_entry(bytes.data())) return false;
  }
  // Keeps the start of a split entry. A first piece of 65536 bytes holds the header and 511
  // entries, leaving 88 bytes here and 40 to come.
  pending_.assign(bytes.data(), bytes.size());
  return true;
}

DigestCacheParse DigestCacheReader::Finish() {
  if (refused_) return *refused_;
  if (!header_taken_) {
    // Too short for a header: ours when its magic and version say so.
    const bool ours = pending_.size() >= kVersionAt + 4 &&
                      std::memcmp(pending_.data(), kDigestCacheMagic, sizeof(kDigestCacheMagic)) == 0 &&
                      LoadLittle32(pending_.data() + kVersionAt) == kDigestCacheVersion;
    // An empty file, or one cut before byte 12, is therefore foreign, while one cut at byte 20 is
    // damaged.
    return ours ? DigestCacheParse::kDamaged : DigestCacheParse::kForeign;
  }
  // Either part of an entry is left over or fewer entries came than the header announced.
  if (!pending_.empty() || entries_ != count_) return DigestCacheParse::kDamaged;  // cut
  const DigestBytes check = check_->Finish();
  return check == expected_check_ ? DigestCacheParse::kSound : DigestCacheParse::kDamaged;
}

DigestCacheParse ParseDigestCache(std::string_view bytes,
                                  std::vector<DigestCacheEntry>* entries) {
  entries->clear();
  DigestCacheReader reader({[&](uint64_t count) { entries->reserve(static_cast<size_t>(count)); },
                            [&](const DigestCacheEntry& entry) { entries->push_back(entry); }});
  // The result can be dropped, since a refusal is remembered and returned by Finish.
  reader.Feed(bytes);
  const DigestCacheParse parse = reader.Finish();
  if (parse != DigestCacheParse::kSound) entries->clear();
  return parse;
}

// Each entry must hold at least one known kind, or the reader will refuse the whole file.
std::string SerializeDigestCache(const std::vector<DigestCacheEntry>& entries) {
  std::string out;
  out.reserve(kDigestCacheHeaderSize + entries.size() * kDigestCacheEntrySize);
  out.append(kDigestCacheMagic, sizeof(kDigestCacheMagic));
  AppendLittle32(kDigestCacheVersion, &out);
  AppendLittle32(static_cast<uint32_t>(kDigestCacheEntrySize), &out);
  AppendLittle64(entries.size(), &out);
  // Holds the place so that the entries start at offset 40; CheckOf skips these 16 bytes, so their
  // value does not matter to it.
  out.append(16, '\0');  // the check, filled in below
  for (const DigestCacheEntry& entry : entries) PutEntry(out, entry);
  const std::string_view all(out);
  const DigestBytes check =
      CheckOf(all.substr(0, kCheckAt), all.substr(kDigestCacheHeaderSize));
  std::memcpy(out.data() + kCheckAt, check.data(), check.size());
  return out;
}

}  // namespace vellum
