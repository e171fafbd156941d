/*
 * Each string is one malloc block that starts 4 bytes before the pointer handed out, so BstrFree
 * and BstrLength must get a pointer from BstrAlloc, or null.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>

namespace vellum::platform {

char16_t* BstrAlloc(const char16_t* text, uint32_t length) {
  // Keeps the whole block size within 32 bits: 2147483644 units at most, 4294967294 bytes with
  // prefix and terminator.
  if (length > (UINT32_MAX - 6) / 2) return nullptr;
  const size_t bytes = static_cast<size_t>(length) * 2;
  auto* block = static_cast<unsigned char*>(std::malloc(4 + bytes + 2));
  if (block == nullptr) return nullptr;
  const uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block, &prefix, 4);
  auto* units = reinterpret_cast<char16_t*>(block + 4);
  if (text != nullptr) {
    std::memcpy(units, text, bytes);
  } else {
    std::memset(units, 0, bytes);
  }
  units[length] = 0;
  return units;
}

void BstrFree(char16_t* text) {
  if (text == nullptr) return;
  std::free(reinterpret_cast<unsigned char*>(text) - 4);
}

uint32_t BstrLength(const char16_t* text) {
  if (text == nullptr) return 0;
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(text) - 4, 4);
  // The prefix leaves out the terminator: three units store 6 and give 3, embedded zeros included.
  return prefix / 2;
}

}  // namespace vellum::platform
