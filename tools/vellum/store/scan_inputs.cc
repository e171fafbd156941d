/*
 * Reads the bounded inputs of a scan: a size, a list of paths and the data of standard input.
 * PathListReader cuts its stream into entries, with Fill loading the buffer whenever Next has used
 * it up, so an entry may span several loads. SeenPaths is a hash table with open addressing that
 * holds digests instead of the paths themselves.
 */
#include "tools/vellum/store/scan_inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "cipher/md5.h"
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace vellum::cli {

bool ParseSize(const std::string& text, uint64_t* bytes) {
  if (text.empty()) return false;
  size_t digits = text.size();
  uint64_t unit = 1;
  switch (text.back()) {
    case 'K': case 'k': unit = 1024ull; --digits; break;
    case 'M': case 'm': unit = 1024ull * 1024; --digits; break;
    case 'G': case 'g': unit = 1024ull * 1024 * 1024; --digits; break;
    default: break;
  }
  if (digits == 0) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before the multiplication, which would wrap silently. With 1844674407370955161 read
    // so far, a next digit of 5 still fits (2^64 - 1) and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // The same guard for the unit: 17179869183G is the largest size in G that fits. *bytes is
  // written only after this test.
  if (value > UINT64_MAX / unit) return false;
  *bytes = value * unit;
  return true;
}

bool PathListReader::Fill(std::string* error) {
  // Both ends are final: once the stream has ended or failed it is not read again, and later calls
  // of Next give kEnd or kFailed.
  if (done_ || failed_) return false;
  at_ = 0;
  end_ = std::fread(buffer_, 1, sizeof buffer_, stream_);
  if (end_ > 0) return true;
  if (std::ferror(stream_)) {
    failed_ = true;
    *error = std::strerror(errno);
  } else {
    done_ = true;
  }
  return false;
}

PathListReader::Entry PathListReader::Next(std::string* path, std::string* error) {
  for (;;) {
    path->clear();
    bool too_long = false;
    bool ended = false;  // by its separator, not by the end of the stream
    while (!ended && (at_ < end_ || Fill(error))) {
      const char* start = buffer_ + at_;
      const char* found = static_cast<const char*>(std::memchr(start, separator_, end_ - at_));
      const size_t length = found != nullptr ? static_cast<size_t>(found - start) : end_ - at_;
      at_ += length + (found != nullptr ? 1 : 0);
      ended = found != nullptr;
      // At most one byte past the limit is held (a "\r" before a line's
      // end may be it); the rest of a longer entry is passed over.
      const size_t room = path->size() > kLongestListedPath ? 0 : kLongestListedPath + 1 - path->size();
      path->append(start, std::min(length, room));
      if (length > room) too_long = true;
    }
    // A failure in the middle of an entry drops the part already read, since a cut path could name
    // another file.
    if (failed_) return Entry::kFailed;
    if (!nul_ && !too_long && !path->empty() && path->back() == '\r') path->pop_back();
    // The length is tested after the "\r" is gone, so a line of 65536 bytes and a "\r" is still a
    // path.
    if (too_long || path->size() > kLongestListedPath) {
      path->clear();
      ++count_;
      return Entry::kTooLong;
    }
    if (!path->empty()) {
      ++count_;
      return Entry::kPath;
    }
    // An empty entry closed by its separator is skipped by another turn of the loop. A last entry
    // without a separator was returned above, and the call after it finds nothing and ends here.
    if (!ended) return Entry::kEnd;
  }
}

bool SeenPaths::FirstSight(const std::string& path) {
  const std::string digest = DigestBuffer(path.data(), path.size());
  Key key;
  key.high = std::stoull(digest.substr(0, 16), nullptr, 16);
  // The lowest bit is set so that low is never 0, the mark of a free slot.
  key.low = std::stoull(digest.substr(16, 16), nullptr, 16) | 1;
  if (slots_.empty()) slots_.resize(1024);
  // The table starts at 1024 slots and only doubles, so its size stays a power of two and the mask
  // can stand in for a remainder. At least half of it stays free, which ends each probe.
  const size_t mask = slots_.size() - 1;
  for (size_t at = key.high & mask;; at = (at + 1) & mask) {
    Key& slot = slots_[at];
    if (slot.low == 0) {
      if (Full()) return true;
      slot = key;
      if (++count_ * 2 > slots_.size()) Grow();
      return true;
    }
    if (slot.high == key.high && slot.low == key.low) return false;
  }
}

void SeenPaths::Grow() {
  std::vector<Key> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  // Keys are placed anew because the wider mask changes where a probe starts. They are known to
  // differ, so the first free slot will do.
  for (const Key& key : old) {
    if (key.low == 0) continue;
    size_t at = key.high & mask;
    while (slots_[at].low != 0) at = (at + 1) & mask;
    slots_[at] = key;
  }
}

bool ReadStandardInput(uint64_t limit, std::string* data, std::string* error) {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);  // the bytes as they come
#endif
  data->clear();
  char block[65536];
  try {
    for (;;) {
      const size_t read = std::fread(block, 1, sizeof block, stdin);
      if (read > 0) {
        if (data->size() + read > limit) {
          *error = "more than " + std::to_string(limit) +
                   " bytes, the most the engine judges by digest (not checked)";
          return false;
        }
        data->append(block, read);
      }
      // fread gives a short block only at the end of the data or on an error; ferror below tells
      // which.
      if (read < sizeof block) break;
    }
  } catch (const std::bad_alloc&) {
    data->clear();
    *error = "too large to hold in memory (not checked)";
    return false;
  }
  if (std::ferror(stdin)) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vellum::cli
