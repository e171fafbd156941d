// Wide texts for the host: the engine's 8-bit texts turned into system
// length-prefixed wide strings (BSTRs) with the platform's converter.
#ifndef VELLUM_TEXT_WIDE_TEXT_H_
#define VELLUM_TEXT_WIDE_TEXT_H_

#include <cstdint>

#include "platform/platform.h"

namespace vellum {

using Bstr = char16_t*;

// The HRESULT of a wide text that cannot be allocated.
inline constexpr uint32_t kOutOfMemoryResult = 0x8007000E;

// Thrown by ToWideTextOrFail when a non-null text cannot be converted.
struct WideTextOutOfMemory {
  uint32_t code = kOutOfMemoryResult;
};

// A new BSTR holding `length` bytes of `text` converted (or up to its
// terminating zero when length is -1, the terminator not included), or null:
// for a null text, a length of 0, or a failed conversion or allocation. An
// empty text with length -1 gives an empty BSTR.
Bstr ToWideText(platform::Platform& platform, const char* text, int length);

// As ToWideText with length -1; a null text gives null, and a non-null text
// whose conversion fails throws WideTextOutOfMemory.
Bstr ToWideTextOrFail(platform::Platform& platform, const char* text);

}  // namespace vellum

#endif  // VELLUM_TEXT_WIDE_TEXT_H_
