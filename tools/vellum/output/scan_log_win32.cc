#include <windows.h>

#include "tools/vellum/host/host_files.h"
#include "tools/vellum/output/scan_log.h"

namespace vellum::cli {

bool AppendToLog(const std::string& path, const std::string& record, std::string* error) {
  // As the restore does: a symbolic link or junction as the log or as any
  // folder above it, looked for from the root down, is refused.
  const std::string absolute = host::AbsolutePath(path);
  const std::string link = host::FirstLinkOnPath(absolute);
  if (!link.empty()) {
    *error =
        link == absolute
            ? "is a symbolic link or junction (not followed)"
            : "is reached through a symbolic link or junction (not followed): " + link;
    return false;
  }
  // Appending only: every write goes to the end, whoever else writes.
  HANDLE file =
      CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot be opened (system error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    *error = "is not a regular file";
    return false;
  }
  DWORD written = 0;
  const bool wrote = WriteFile(file, record.data(), static_cast<DWORD>(record.size()),
                               &written, nullptr) != 0 &&
                     written == record.size();
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!wrote) {
    *error = "cannot be written (system error " + std::to_string(code) + ")";
    return false;
  }
  return true;
}

}  // namespace vellum::cli
