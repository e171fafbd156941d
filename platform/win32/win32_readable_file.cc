/*
 * Builds a file's stamp from two queries on the same open handle: one for volume, index, size and
 * last write, the other for the change time. The second function is looked up at run time, and
 * without it no stamp is made. Both times are converted to nanoseconds since 1970.
 */
#include "platform/win32/win32_readable_file.h"

namespace vellum::platform {

namespace {

// FILE_BASIC_INFO and its information class, which the headers declare only
// for systems from Vista on.
struct BasicInfo {
  LARGE_INTEGER creation_time;
  LARGE_INTEGER last_access_time;
  LARGE_INTEGER last_write_time;
  LARGE_INTEGER change_time;
  // Four 8-byte times and this DWORD make 36 bytes, padded to 40; the layout must match what the
  // system writes.
  DWORD attributes;
};
constexpr int kFileBasicInfo = 0;

using InformationByHandleFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

InformationByHandleFn InformationByHandle() {
  // A static local, so the lookup runs once, even with several threads; a null result is kept as
  // well.
  static const InformationByHandleFn query = [] {
    FARPROC entry = GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                   "GetFileInformationByHandleEx");
    return reinterpret_cast<InformationByHandleFn>(reinterpret_cast<void*>(entry));
  }();
  return query;
}

int64_t Combined(DWORD high, DWORD low) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// A file time (100 ns units since 1601) in nanoseconds since 1970.
int64_t NanosecondsSince1970(int64_t file_time) {
  constexpr int64_t k1601To1970 = 116444736000000000;
  // The file time 116444736010000000 is 10000000 units past 1970, which gives 1000000000 ns, one
  // second. Earlier dates come out negative.
  return (file_time - k1601To1970) * 100;
}

}  // namespace

Error Win32ReadableFile::Stamp(FileStamp* stamp) {
  const InformationByHandleFn query = InformationByHandle();
  if (query == nullptr) return kCallNotImplemented;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_, &info)) return GetLastError();
  BasicInfo basic;
  // Both queries finish before the first field is written, so a failure leaves the caller's stamp
  // as it was.
  if (!query(handle_, kFileBasicInfo, &basic, sizeof(basic))) return GetLastError();
  stamp->volume = info.dwVolumeSerialNumber;
  stamp->index = static_cast<uint64_t>(Combined(info.nFileIndexHigh, info.nFileIndexLow));
  stamp->size = static_cast<uint64_t>(Combined(info.nFileSizeHigh, info.nFileSizeLow));
  stamp->modified = NanosecondsSince1970(
      Combined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  stamp->changed = NanosecondsSince1970(basic.change_time.QuadPart);
  return kOk;
}

}  // namespace vellum::platform
