// A tiny module for the unregistration tests, built three times: with a
// DllUnregisterServer that returns VELLUM_TEST_UNREGISTER_RESULT (S_OK or
// E_FAIL), and without one when that is not defined. DllUnregisterServer
// writes the id of the process it runs in to the file that the environment
// variable VELLUM_TEST_UNREGISTER_MARKER names, so that a test sees that it
// ran, and where.
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

#ifdef VELLUM_TEST_UNREGISTER_RESULT
extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
  char marker[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VELLUM_TEST_UNREGISTER_MARKER", marker,
                                               sizeof marker);
  if (length > 0 && length < sizeof marker) {
    HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const std::string id = std::to_string(GetCurrentProcessId());
      DWORD written = 0;
      WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
      CloseHandle(file);
    }
  }
  return VELLUM_TEST_UNREGISTER_RESULT;
}
#endif
