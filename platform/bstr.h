// System length-prefixed wide strings for platforms that have none: a 4-byte
// byte-length prefix, UTF-16 code units, a 2-byte terminator; the pointer
// handed out points at the first code unit.
#ifndef VELLUM_PLATFORM_BSTR_H_
#define VELLUM_PLATFORM_BSTR_H_

#include <cstdint>

namespace vellum::platform {

// A new string of `length` units copied from `text` (zeroed when null), or
// null when it cannot be allocated.
char16_t* BstrAlloc(const char16_t* text, uint32_t length);
void BstrFree(char16_t* text);  // null is ignored
uint32_t BstrLength(const char16_t* text);  // units; 0 for null

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_BSTR_H_
