// The system string functions that Linux hosts lack, exported beside the
// engine so that a host frees what the engine hands it the same way on every
// platform.
#if !defined(_WIN32)
#include "platform/bstr.h"
#include "vellum/vellum.h"

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* text, unsigned int length) {
  return reinterpret_cast<BSTR>(vellum::platform::BstrAlloc(
      reinterpret_cast<const char16_t*>(text), length));
}

void SysFreeString(BSTR text) {
  vellum::platform::BstrFree(reinterpret_cast<char16_t*>(text));
}

unsigned int SysStringLen(BSTR text) {
  return vellum::platform::BstrLength(reinterpret_cast<const char16_t*>(text));
}

}  // extern "C"
#endif
