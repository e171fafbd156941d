#include "text/wide_text.h"

namespace vellum {

Bstr ToWideText(platform::Platform& platform, const char* text, int length) {
  if (text == nullptr || length == 0 || length < -1) return nullptr;
  const int needed = platform.ToWide(text, length, nullptr, 0);
  if (needed <= 0) return nullptr;
  // With length -1 the count includes the terminator, which the BSTR
  // carries by itself.
  const int units = length == -1 ? needed - 1 : needed;
  Bstr result = platform.AllocWideString(nullptr, static_cast<uint32_t>(units));
  if (result == nullptr) return nullptr;
  // Convert into a buffer that also holds the terminator of a -1 conversion:
  // the BSTR has room for units + 1 code units.
  const int written = platform.ToWide(text, length, result, units + 1);
  if (written != needed) {
    platform.FreeWideString(result);
    return nullptr;
  }
  result[units] = 0;
  return result;
}

Bstr ToWideTextOrFail(platform::Platform& platform, const char* text) {
  if (text == nullptr) return nullptr;
  Bstr result = ToWideText(platform, text, -1);
  if (result == nullptr) throw WideTextOutOfMemory{};
  return result;
}

}  // namespace vellum
