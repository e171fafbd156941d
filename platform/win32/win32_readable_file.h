// A file of the Win32 backend open for reading (a file of a folder, or a
// running program's module): owns its handle and closes it. Reads of more than 2 GiB at once are cut to what one ReadFile takes.
#ifndef VELLUM_PLATFORM_WIN32_WIN32_READABLE_FILE_H_
#define VELLUM_PLATFORM_WIN32_WIN32_READABLE_FILE_H_

#include <windows.h>

#include "platform/platform.h"

namespace vellum::platform {

class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE handle) : handle_(handle) {}
  ~Win32ReadableFile() override { CloseHandle(handle_); }
  Win32ReadableFile(const Win32ReadableFile&) = delete;
  Win32ReadableFile& operator=(const Win32ReadableFile&) = delete;

  Error Read(void* buffer, size_t count, size_t* got) override {
    DWORD read = 0;
    const DWORD asked = count > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(count);
    if (!ReadFile(handle_, buffer, asked, &read, nullptr)) {
      *got = 0;
      return GetLastError();
    }
    *got = read;
    return kOk;
  }
  // The volume serial number, file index, size and last-write time of the
  // handle, with the change time of GetFileInformationByHandleEx (looked up
  // at run time; a system without it gives 120, so nothing is taken for
  // unchanged there).
  Error Stamp(FileStamp* stamp) override;
  // Every file of this backend is opened with read sharing only: while it
  // is open no handle can hold it for writing.
  bool StampFollowsContent() override { return true; }

 private:
  HANDLE handle_;
};

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_WIN32_WIN32_READABLE_FILE_H_
