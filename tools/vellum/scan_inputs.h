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

// The paths of a list read from `stream`: one per line ("\n"; a "\r"
// before it is dropped, as lists written on Windows end their lines), or
// with `nul_separated` one per NUL byte, where a name may hold a newline.
// Empty entries are skipped. False with `*error` when the stream cannot be
// read or an entry is longer than kLongestListedPath.
inline constexpr size_t kLongestListedPath = 65536;
bool ReadPathList(std::FILE* stream, bool nul_separated, std::vector<std::string>* paths,
                  std::string* error);

// Standard input's data, at most `limit` bytes. False with `*error` when it
// cannot be read, holds more than `limit` bytes (what is past the limit is
// not read) or cannot be held in memory.
bool ReadStandardInput(uint64_t limit, std::string* data, std::string* error);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_SCAN_INPUTS_H_
