#include "records/digest_cache_file.h"

#include <cstring>

#include "cipher/md5.h"

namespace vellum {

namespace {

// Offsets in the header.
constexpr size_t kVersionAt = 8;
constexpr size_t kEntrySizeAt = 12;
constexpr size_t kCountAt = 16;
constexpr size_t kCheckAt = 24;  // MD5 of bytes [0, 24) and then the entries

void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
void Put64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
uint32_t Get32(const char* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(at[i]);
  return value;
}
uint64_t Get64(const char* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(at[i]);
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The check of a file: the MD5 of its first 24 header bytes and its entries.
DigestBytes CheckOf(std::string_view head, std::string_view body) {
  Md5Context context;
  context.Update(head.data(), head.size());
  context.Update(body.data(), body.size());
  DigestBytes check{};
  DigestBytesOf(context.FinishHex(), &check);
  return check;
}

void PutEntry(std::string& out, const DigestCacheEntry& entry) {
  Put64(out, entry.stamp.volume);
  Put64(out, entry.stamp.index);
  Put64(out, entry.stamp.size);
  Put64(out, static_cast<uint64_t>(entry.stamp.modified));
  Put64(out, static_cast<uint64_t>(entry.stamp.changed));
  out.append(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size());
  Put32(out, entry.last_seen_day);
  Put32(out, 0);  // reserved
}

DigestCacheEntry EntryAt(const char* at) {
  DigestCacheEntry entry;
  entry.stamp.volume = Get64(at);
  entry.stamp.index = Get64(at + 8);
  entry.stamp.size = Get64(at + 16);
  entry.stamp.modified = static_cast<int64_t>(Get64(at + 24));
  entry.stamp.changed = static_cast<int64_t>(Get64(at + 32));
  std::memcpy(entry.digest.data(), at + 40, entry.digest.size());
  entry.last_seen_day = Get32(at + 56);
  return entry;
}

}  // namespace

std::string DigestText(const DigestBytes& digest) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kDigestTextLength);
  for (uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

bool DigestBytesOf(std::string_view text, DigestBytes* digest) {
  if (text.size() != kDigestTextLength) return false;
  for (size_t i = 0; i < digest->size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return true;
}

DigestCacheParse ParseDigestCache(std::string_view bytes,
                                  std::vector<DigestCacheEntry>* entries) {
  entries->clear();
  if (bytes.size() < kVersionAt + 4 ||
      std::memcmp(bytes.data(), kDigestCacheMagic, sizeof(kDigestCacheMagic)) != 0) {
    return DigestCacheParse::kForeign;
  }
  if (Get32(bytes.data() + kVersionAt) != kDigestCacheVersion) return DigestCacheParse::kForeign;
  if (bytes.size() < kDigestCacheHeaderSize) return DigestCacheParse::kDamaged;
  if (Get32(bytes.data() + kEntrySizeAt) != kDigestCacheEntrySize) {
    return DigestCacheParse::kForeign;
  }
  const uint64_t count = Get64(bytes.data() + kCountAt);
  // The count is compared before it is multiplied, so no product wraps.
  if (count > kDigestCacheMaxEntries ||
      bytes.size() != kDigestCacheHeaderSize + count * kDigestCacheEntrySize) {
    return DigestCacheParse::kDamaged;
  }
  const std::string_view body = bytes.substr(kDigestCacheHeaderSize);
  const DigestBytes check = CheckOf(bytes.substr(0, kCheckAt), body);
  if (std::memcmp(check.data(), bytes.data() + kCheckAt, check.size()) != 0) {
    return DigestCacheParse::kDamaged;
  }
  for (uint64_t i = 0; i < count; ++i) {
    // The reserved word is written 0: anything else is not what we wrote.
    if (Get32(body.data() + i * kDigestCacheEntrySize + 60) != 0) return DigestCacheParse::kDamaged;
  }
  entries->reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    entries->push_back(EntryAt(body.data() + i * kDigestCacheEntrySize));
  }
  return DigestCacheParse::kSound;
}

std::string SerializeDigestCache(const std::vector<DigestCacheEntry>& entries) {
  std::string out;
  out.reserve(kDigestCacheHeaderSize + entries.size() * kDigestCacheEntrySize);
  out.append(kDigestCacheMagic, sizeof(kDigestCacheMagic));
  Put32(out, kDigestCacheVersion);
  Put32(out, static_cast<uint32_t>(kDigestCacheEntrySize));
  Put64(out, entries.size());
  out.append(16, '\0');  // the check, filled in below
  for (const DigestCacheEntry& entry : entries) PutEntry(out, entry);
  const std::string_view all(out);
  const DigestBytes check =
      CheckOf(all.substr(0, kCheckAt), all.substr(kDigestCacheHeaderSize));
  std::memcpy(out.data() + kCheckAt, check.data(), check.size());
  return out;
}

}  // namespace vellum
