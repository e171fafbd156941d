// What scan reads besides its options: a size with a K, M or G suffix
// (--max-filesize), the paths of a file list (--file-list, one per line or
// NUL-separated) and the data of standard input (scan -), each bounded.
#ifndef VELLUM_TOOLS_VELLUM_SCAN_INPUTS_H_
#define VELLUM_TOOLS_VELLUM_SCAN_INPUTS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vellum::cli {

// "1500", "10K", "5M", "2G" (also lower case): bytes, K = 1024, M = 1024 K,
// G = 1024 M; at most 2^64 - 1. False for anything else.
bool ParseSize(const std::string& text, uint64_t* bytes);

// The paths of a list read from `stream` as a stream, one entry at a time
// in bounded memory (a buffer of 64 KB and the entry): one per line ("\n";
// a "\r" before it is dropped, as lists written on Windows end their
// lines), or with `nul_separated` one per NUL byte, where a name may hold a
// newline. Empty entries are skipped. An entry longer than
// kLongestListedPath bytes is read past to its end, never held, and given
// as kTooLong.
inline constexpr size_t kLongestListedPath = 65536;
// What is reported, as an entry that could not be read, for a longer one.
inline constexpr const char* kListedPathTooLong =
    "longer than 65536 bytes, not a path (skipped; a list of NUL-separated paths needs -0)";
class PathListReader {
 public:
  PathListReader(std::FILE* stream, bool nul_separated)
      : stream_(stream), separator_(nul_separated ? '\0' : '\n'), nul_(nul_separated) {}
  enum class Entry { kPath, kTooLong, kEnd, kFailed };
  // The next entry: kPath with `*path`; kTooLong (`*path` empty; Count
  // numbers it); kEnd at the end of the stream; kFailed with `*error` when
  // the stream cannot be read (nothing more is read then).
  Entry Next(std::string* path, std::string* error);
  // The entries given so far (kPath and kTooLong; empty ones are skipped).
  uint64_t Count() const { return count_; }

 private:
  bool Fill(std::string* error);  // false at the end or on a failure

  std::FILE* stream_;
  const char separator_;
  const bool nul_;
  char buffer_[65536];
  size_t at_ = 0;
  size_t end_ = 0;
  bool done_ = false;
  bool failed_ = false;
  uint64_t count_ = 0;
};

// The paths already judged, each remembered by the MD5 digest of its text
// (16 bytes) in a table at most half full: at most kMostRememberedPaths of
// them (a table of at most 128 MB; a million paths take 32 MB). Past that
// bound a new path is no longer remembered (Full tells), so a later copy of
// it is judged again.
inline constexpr size_t kMostRememberedPaths = size_t{1} << 22;
class SeenPaths {
 public:
  // True when `path` was not seen before (it is remembered now, unless the
  // table is full); false for a path seen before.
  bool FirstSight(const std::string& path);
  bool Full() const { return count_ >= kMostRememberedPaths; }

 private:
  struct Key {
    uint64_t high = 0;
    uint64_t low = 0;  // never both 0 in a used slot
  };
  void Grow();

  std::vector<Key> slots_;
  size_t count_ = 0;
};

// Standard input's data, at most `limit` bytes. False with `*error` when it
// cannot be read, holds more than `limit` bytes (what is past the limit is
// not read) or cannot be held in memory.
bool ReadStandardInput(uint64_t limit, std::string* data, std::string* error);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_SCAN_INPUTS_H_
