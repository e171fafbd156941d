// The Win32 side of folder_lock.h: LockFileEx on the folder's ".lock" file.
#include <windows.h>

#include "tools/vellum/host/folder_lock.h"

namespace vellum::cli {

namespace {

class Win32FolderLock : public FolderLock {
 public:
  explicit Win32FolderLock(HANDLE file) : file_(file) {}
  ~Win32FolderLock() override { ::CloseHandle(file_); }  // closing releases the lock

 private:
  HANDLE file_;
};

// True once the exclusive lock is held. With LOCKFILE_FAIL_IMMEDIATELY it answers at once; with no
// flags it blocks, as the handle is not opened for overlapped use.
bool LockWhole(HANDLE file, DWORD flags) {
  // The zero offset starts the range at the first byte. A range may reach past the end of a file,
  // so an empty one can be locked.
  OVERLAPPED at = {};
  return ::LockFileEx(file, flags | LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::string& folder,
                                                const std::function<void()>& waiting,
                                                std::string* error) {
  const std::string path = folder + "\\.lock";
  // Full sharing lets other processes open the file while it is locked; the lock keeps them apart,
  // not the open.
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = path + ": cannot be opened (system error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  if (!LockWhole(file, LOCKFILE_FAIL_IMMEDIATELY)) {
    if (waiting) waiting();
    if (!LockWhole(file, 0)) {
      *error = path + ": cannot be locked (system error " + std::to_string(::GetLastError()) + ")";
      ::CloseHandle(file);
      return nullptr;
    }
  }
  return std::make_unique<Win32FolderLock>(file);
}

}  // namespace vellum::cli
