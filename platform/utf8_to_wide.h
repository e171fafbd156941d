// 8-bit text to UTF-16 for the platforms whose 8-bit text is UTF-8: valid
// UTF-8 sequences become their characters, and any byte that does not start
// or continue a valid sequence becomes the character of the same value.
#ifndef VELLUM_PLATFORM_UTF8_TO_WIDE_H_
#define VELLUM_PLATFORM_UTF8_TO_WIDE_H_

namespace vellum::platform {

// The contract of Platform::ToWide.
int Utf8ToWide(const char* text, int length, char16_t* out, int capacity);

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_UTF8_TO_WIDE_H_
