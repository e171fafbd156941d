/*
 * Turns a size text, a path list and standard input into bounded values for the scan command. Each
 * function returns false on failure; the two readers also put the reason in `*error`, while
 * ParseSize leaves the wording to its caller. ReadPathList does not close its stream.
 */
#include "tools/vellum/scan_inputs.h"

#include <cerrno>
#include <cstring>
#include <new>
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
  // A bare suffix such as "K" has no number before it.
  if (digits == 0) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently: after
    // 1844674407370955161 a digit 5 still fits, a 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (value > UINT64_MAX / unit) return false;
  *bytes = value * unit;
  return true;
}

bool ReadPathList(std::FILE* stream, bool nul_separated, std::vector<std::string>* paths,
                  std::string* error) {
  const int separator = nul_separated ? '\0' : '\n';
  std::string entry;
  const auto finish = [&]() {
    // In a NUL-separated list a trailing "\r" belongs to the name and stays.
    if (!nul_separated && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) paths->push_back(entry);
    entry.clear();
  };
  for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
    if (c == separator) {
      finish();
      continue;
    }
    // Tested before the byte is added, so an entry of exactly 65536 bytes passes.
    if (entry.size() >= kLongestListedPath) {
      *error = "an entry is longer than " + std::to_string(kLongestListedPath) + " bytes" +
               (nul_separated ? "" : " (a list separated by NUL bytes needs -0)");
      return false;
    }
    entry.push_back(static_cast<char>(c));
  }
  if (std::ferror(stream)) {
    *error = std::strerror(errno);
    return false;
  }
  // The last entry may lack a separator; after a final separator this adds nothing.
  finish();
  return true;
}

bool ReadStandardInput(uint64_t limit, std::string* data, std::string* error) {
#if defined(_WIN32)
  // Text mode would translate line ends and so change the digest.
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
      // A short read means end of data or an error; ferror below tells which.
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
