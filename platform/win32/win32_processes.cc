#include "platform/win32/win32_processes.h"

#include <utility>

#include "platform/win32/win32_readable_file.h"

namespace vellum::platform::win32 {

namespace {

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  // The cast comes before the shift because shifting a 32-bit DWORD by 32 is undefined. High 1 and
  // low 2 give 4294967298.
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Stays in raw file-time units (100 ns since 1601), unlike the Unix nanoseconds of
  // Win32ReadableFile::Stamp, so the two cannot be compared directly.
  identity.modified = static_cast<int64_t>(
      (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  return identity;
}

// The executable of a process whose modules cannot be listed (a 64-bit
// process seen from this 32-bit library): QueryFullProcessImageNameA, which
// systems from Vista on have, looked up at run time.
bool ImagePath(HANDLE process, std::string* path) {
  using QueryImageFn = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
  static const QueryImageFn query = [] {
    FARPROC entry = GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                   "QueryFullProcessImageNameA");
    return reinterpret_cast<QueryImageFn>(reinterpret_cast<void*>(entry));
  }();
  if (query == nullptr) return false;
  // Capacities double from 1024 to 65536, seven tries at most. Only a buffer that was too small
  // earns another try.
  for (DWORD capacity = 1024; capacity <= 65536; capacity *= 2) {
    std::string buffer(capacity, '\0');
    // Goes in as the buffer size and comes back as the length without the terminating null, which
    // the resize below relies on.
    DWORD length = capacity;
    if (query(process, 0, buffer.data(), &length)) {
      buffer.resize(length);
      *path = std::move(buffer);
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  }
  return false;
}

}  // namespace

Error ProcessName(uint32_t id, std::string* name) {
  using SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
  using WalkFn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const auto snapshot = reinterpret_cast<SnapshotFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "CreateToolhelp32Snapshot")));
  const auto first = reinterpret_cast<WalkFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "Process32First")));
  const auto next = reinterpret_cast<WalkFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "Process32Next")));
  if (snapshot == nullptr || first == nullptr || next == nullptr) return kCallNotImplemented;
  HANDLE processes = snapshot(TH32CS_SNAPPROCESS, 0);
  if (processes == INVALID_HANDLE_VALUE) return GetLastError();
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  Error result = kInvalidParameter;
  for (BOOL more = first(processes, &entry); more; more = next(processes, &entry)) {
    if (entry.th32ProcessID == id) {
      name->assign(entry.szExeFile);
      result = kOk;
      break;
    }
  }
  CloseHandle(processes);
  return result;
}

namespace {

class Win32Process final : public ProcessHandle {
 public:
  Win32Process(const ProcessStatusFunctions& psapi, HANDLE handle)
      : psapi_(psapi), handle_(handle) {}
  ~Win32Process() override { CloseHandle(handle_); }

  Error ListModules(std::vector<ProcessModule>* modules) override {
    modules->clear();
    std::vector<std::string> paths;
    const Error error = ListModulePaths(psapi_, handle_, &paths);
    if (error != kOk) {
      // Its executable at least, when the system can name it.
      std::string image;
      // A failed ListModulePaths leaves the list empty, so the executable becomes its only entry.
      // If that has no name either, the caller gets the listing's error, not the name lookup's.
      if (!ImagePath(handle_, &image)) return error;
      paths.push_back(std::move(image));
    }
    for (std::string& path : paths) {
      ProcessModule module;
      module.path = std::move(path);
      module.identity_known = GetFileIdentity(module.path, &module.identity) == kOk;
      modules->push_back(std::move(module));
    }
    return kOk;
  }

  Error OpenModule(const ProcessModule& module,
                   std::unique_ptr<ReadableFile>* file) override {
    if (module.replaced) return kFileNotFound;
    // Without FILE_SHARE_WRITE this open fails while another handle has write access, and nobody
    // can open the file for writing until this handle closes.
    HANDLE handle = CreateFileA(module.path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    // The identity is read from the open handle rather than through the path again, so the file
    // compared is the one handed out. Nothing owns the handle yet, so a mismatch has to close it
    // here.
    if (module.identity_known &&
        (!GetFileInformationByHandle(handle, &info) ||
         !IdentityOf(info).SameFile(module.identity))) {
      CloseHandle(handle);
      return kFileNotFound;
    }
    *file = std::make_unique<Win32ReadableFile>(handle);
    return kOk;
  }

  Error Terminate(uint32_t exit_code) override {
    // Needs PROCESS_TERMINATE in the access given to OpenProcess, which does not add it. The
    // process may still be ending when this returns.
    return TerminateProcess(handle_, exit_code) ? kOk : GetLastError();
  }

  Error ExitCode(uint32_t* code) override {
    DWORD exit_code = 0;
    // A process that is still running gives kOk with the code 259 (STILL_ACTIVE).
    if (!GetExitCodeProcess(handle_, &exit_code)) return GetLastError();
    *code = exit_code;
    return kOk;
  }

 private:
  const ProcessStatusFunctions& psapi_;
  HANDLE handle_;
};

}  // namespace

Error ListProcessIds(const ProcessStatusFunctions& psapi, std::vector<uint32_t>* ids) {
  ids->clear();
  if (!psapi.Available()) return kCallNotImplemented;
  std::vector<DWORD> buffer(1024);
  for (;;) {
    DWORD bytes = 0;
    const DWORD capacity = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
    if (!psapi.enum_processes(buffer.data(), capacity, &bytes)) return GetLastError();
    // A full buffer may have cut the list: ask again with a larger one.
    if (bytes < capacity) {
      // The count comes back in bytes: 800 of them are 200 ids.
      ids->assign(buffer.begin(), buffer.begin() + bytes / sizeof(DWORD));
      return kOk;
    }
    buffer.resize(buffer.size() * 2);
  }
}

Error ListModulePaths(const ProcessStatusFunctions& psapi, HANDLE process,
                      std::vector<std::string>* paths) {
  paths->clear();
  if (!psapi.Available()) return kCallNotImplemented;
  std::vector<HMODULE> modules(1024);
  for (;;) {
    DWORD bytes = 0;
    const DWORD capacity = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!psapi.enum_modules(process, modules.data(), capacity, &bytes)) {
      return GetLastError();
    }
    if (bytes <= capacity) {
      modules.resize(bytes / sizeof(HMODULE));
      break;
    }
    // The 16 spare slots leave room for modules loaded between the two calls. With 4-byte handles,
    // 5000 bytes needed give 1250 + 16 slots.
    modules.resize(bytes / sizeof(HMODULE) + 16);  // bytes is the size needed
  }
  for (HMODULE module : modules) {
    std::string path(1024, '\0');
    for (;;) {
      const DWORD length = psapi.module_file_name(process, module, path.data(),
                                                  static_cast<DWORD>(path.size()));
      // A module whose name cannot be read is left out, and the listing still ends in kOk.
      if (length == 0) {
        path.clear();
        break;
      }
      // A path that fills the buffer may have been cut.
      if (length < path.size() - 1) {
        path.resize(length);
        break;
      }
      // The last size tried is 65536; a path that does not fit there is dropped like one without a
      // name.
      if (path.size() >= 65536) {
        path.clear();
        break;
      }
      path.resize(path.size() * 2);
    }
    if (!path.empty()) paths->push_back(std::move(path));
  }
  return kOk;
}

Error OpenProcess(const ProcessStatusFunctions& psapi, uint32_t id, uint32_t access,
                  std::unique_ptr<ProcessHandle>* process) {
  // The leading :: picks the Win32 function instead of this one. It reports failure as null, not
  // as INVALID_HANDLE_VALUE.
  HANDLE handle = ::OpenProcess(access | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                                FALSE, id);
  if (handle == nullptr) return GetLastError();
  *process = std::make_unique<Win32Process>(psapi, handle);
  return kOk;
}

Error GetFileIdentity(const std::string& path, FileIdentity* identity) {
  // Access 0 is enough to query attributes, and sharing everything lets the open succeed beside
  // readers and writers.
  HANDLE handle = CreateFileA(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = GetFileInformationByHandle(handle, &info) != 0;
  // The error is taken before CloseHandle, which could overwrite it.
  const Error error = read ? kOk : GetLastError();
  CloseHandle(handle);
  if (read) *identity = IdentityOf(info);
  return error;
}

}  // namespace vellum::platform::win32
