/*
 * Opens folders by path and then lists, measures and opens what is in them by name. A path is made
 * full once, on opening, and each later call joins a name to it, so a change of the current folder
 * does not affect an open handle. Names cross the interface in the ANSI code page, while the
 * system is called with wide ones; each listing records which wide name belongs to each ANSI name,
 * and the later calls look names up there first.
 */
#include "platform/win32/win32_folders.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/win32_readable_file.h"

namespace vellum::platform::win32 {

namespace {

constexpr Error kDirectoryInvalid = 267;  // ERROR_DIRECTORY

// The first conversion only measures and the second fills a string of that size. Empty text
// returns early because the system treats a zero length as an error.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int count = MultiByteToWideChar(CP_ACP, 0, text.data(),
                                        static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      count);
  return wide;
}

std::string Ansi(const wchar_t* text) {
  // The length of -1 makes the count include the terminator. A count of 1 is therefore empty text
  // and 0 is a failure; both give "". The terminator is cut off again after the conversion.
  const int count =
      WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (count <= 1) return std::string();
  std::string ansi(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), count, nullptr, nullptr);
  ansi.resize(static_cast<size_t>(count - 1));
  return ansi;
}

// The full path of `folder` in its "\\?\" form ("\\?\UNC\server\share" for
// a share), or "" when the system cannot make it full.
std::wstring LongForm(const std::string& folder) {
  std::wstring given = Wide(folder.empty() ? std::string(".") : folder);
  // A bare drive ("C:") names its root, as "C:" + "\*.*" always listed it,
  // not the drive's current folder.
  if (given.size() == 2 && given[1] == L':') given += L'\\';
  // A path already in this form is taken as it stands; the system does not resolve "." or ".." in
  // it later.
  if (given.rfind(L"\\\\?\\", 0) == 0) return given;
  // With no buffer the result counts the terminator; the second call's result does not. A second
  // result that is not smaller means that the path grew in between, for example because the
  // current folder changed, and the buffer was not filled.
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return std::wstring();
  full.resize(written);
  // "\\server\share\a" loses its two leading separators and becomes "\\?\UNC\server\share\a";
  // "C:\a" becomes "\\?\C:\a".
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A root such as "\\?\C:\" already ends in a separator. A second one must not be added, since the
// "\\?\" form turns off the clean-up of doubled separators.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

// The 64-bit volume serial number of the system's file-id information
// (FileIdInfo, Windows 8 and later; the function is looked up at run time,
// since the older systems have none), else the 32-bit one every version
// gives.
struct FileIdInformation {
  ULONGLONG volume_serial;
  BYTE file_id[16];
};
constexpr int kFileIdInfoClass = 18;  // FileIdInfo
using InformationByHandle = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);

Error VolumeSerial(HANDLE handle, uint64_t* volume) {
  // Looked up on the first call and kept for the life of the process.
  static const InformationByHandle by_handle = reinterpret_cast<InformationByHandle>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                             "GetFileInformationByHandleEx")));
  FileIdInformation id = {};
  // A system that has the function but rejects this information class also falls through to the
  // 32-bit number.
  if (by_handle != nullptr && by_handle(handle, kFileIdInfoClass, &id, sizeof id)) {
    *volume = id.volume_serial;
    return kOk;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return GetLastError();
  *volume = info.dwVolumeSerialNumber;
  return kOk;
}

// The path never changes after construction and is read without a lock; the name map is replaced
// by each listing and is touched only under the mutex.
class Win32FolderHandle final : public FolderHandle {
 public:
  explicit Win32FolderHandle(std::wstring path) : path_(std::move(path)) {}

  Error List(std::vector<FolderEntry>* entries) override {
    entries->clear();
    std::map<std::string, std::wstring> names;
    WIN32_FIND_DATAW data;
    // When this fails, the map of the previous listing stays in use.
    HANDLE find = FindFirstFileW(Join(path_, L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError();
    do {
      const std::wstring wide = data.cFileName;
      if (wide == L"." || wide == L"..") continue;
      FolderEntry entry;
      entry.name = Ansi(data.cFileName);
      entry.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      // Two wide names that convert to the same ANSI name share one key, and the later one is
      // kept.
      names[entry.name] = wide;
      entries->push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    // Read before FindClose, which may change it. The loop ends in the same way at the last entry
    // and on a failure, and only this code tells them apart. After a failure the entries read so
    // far remain in the list.
    const DWORD ended = GetLastError();
    FindClose(find);
    {
      // The map is built outside the lock and moved in whole, so a lookup during a listing sees
      // the old names and never half of the new ones.
      std::lock_guard<std::mutex> guard(mutex_);
      names_ = std::move(names);
    }
    return ended == ERROR_NO_MORE_FILES ? kOk : ended;
  }

  Error FileSize(const std::string& name, uint64_t* size) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Join(path_, WideName(name)).c_str(), GetFileExInfoStandard,
                              &data)) {
      const DWORD error = GetLastError();
      // A missing folder on the way is reported just like a missing file.
      return error == ERROR_PATH_NOT_FOUND ? kFileNotFound : error;
    }
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return kOk;
  }

  Error OpenSubfolder(const std::string& name,
                      std::unique_ptr<FolderHandle>* folder) override {
    const std::wstring path = Join(path_, WideName(name));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? kPathNotFound : error;
    }
    // The folder test comes first: a link to a file gives kDirectoryInvalid, while a junction
    // passes it and is refused as a link by the next test.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kDirectoryInvalid;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kAccessDenied;
    *folder = std::make_unique<Win32FolderHandle>(path);
    return kOk;
  }

  Error Volume(const std::string& name, uint64_t* volume) override {
    // An empty name asks about the folder itself. The backup-semantics flag below is what lets
    // CreateFileW open a folder at all.
    const std::wstring path = name.empty() ? path_ : Join(path_, WideName(name));
    // Attributes only, and the link itself rather than what it points to.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? kPathNotFound : error;
    }
    const Error error = VolumeSerial(handle, volume);
    CloseHandle(handle);
    return error;
  }

  Error OpenFile(const std::string& name, std::unique_ptr<ReadableFile>* file) override {
    HANDLE handle =
        CreateFileW(Join(path_, WideName(name)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    *file = std::make_unique<Win32ReadableFile>(handle);
    return kOk;
  }

 private:
  // The wide name the listing gave for `name`, or `name` converted.
  std::wstring WideName(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = names_.find(name);
    // A name that the last listing did not contain, or one used before any listing, is converted
    // from the ANSI code page.
    return it != names_.end() ? it->second : Wide(name);
  }

  const std::wstring path_;
  std::mutex mutex_;
  std::map<std::string, std::wstring> names_;  // of the last listing
};

}  // namespace

// Unlike OpenSubfolder, this accepts a starting folder that is itself a link.
Error OpenFolder(const std::string& folder, std::unique_ptr<FolderHandle>* handle) {
  const std::wstring path = LongForm(folder);
  if (path.empty()) return kPathNotFound;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? kPathNotFound : error;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kDirectoryInvalid;
  *handle = std::make_unique<Win32FolderHandle>(path);
  return kOk;
}

}  // namespace vellum::platform::win32
