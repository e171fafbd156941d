#include "platform/win32/win32_module_unregistration.h"

#include <windows.h>

#include <vector>

#include "platform/win32/win32_link_safety.h"

namespace vellum::platform::win32 {

namespace {

constexpr DWORD kTimeLimitMilliseconds = 10000;

// A handle closed when its holder goes.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE* Receive() { return &handle_; }

 private:
  HANDLE handle_;
};

// A restricted copy of the process token: every privilege the token holds
// is removed (but change-notify, which the system keeps).
bool MakeRestrictedToken(ScopedHandle* restricted) {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(),
                        TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY,
                        token.Receive())) {
    return false;
  }
  return CreateRestrictedToken(token.Get(), DISABLE_MAX_PRIVILEGE, 0, nullptr, 0,
                               nullptr, 0, nullptr, restricted->Receive()) != 0;
}

}  // namespace

int32_t UnregisterResultOf(uint32_t exit_code) {
  switch (exit_code) {
    case 0: return 0;
    case 3: return -2;
    case 4: return -3;
    default: return -4;
  }
}

int32_t UnregisterModule(const std::string& path) {
  // Nothing of the path may end the quoted argument early; and a path
  // through a link would unregister whatever lies behind it.
  if (path.empty() || path.find('"') != std::string::npos) return -2;
  if (RefuseLinks(path) != kOk) return -2;

  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return -2;
  const std::string tool = std::string(folder, length) + "\\regsvr32.exe";
  const std::string command = "\"" + tool + "\" /u /s \"" + path + "\"";
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');

  // Without a restricted token the tool does not run at all.
  ScopedHandle token;
  if (!MakeRestrictedToken(&token)) return -2;

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessAsUserA(token.Get(), tool.c_str(), line.data(), nullptr, nullptr,
                            FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &process)) {
    return -2;
  }
  ScopedHandle thread(process.hThread);
  ScopedHandle child(process.hProcess);
  if (WaitForSingleObject(child.Get(), kTimeLimitMilliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(child.Get(), 1);
    WaitForSingleObject(child.Get(), kTimeLimitMilliseconds);
    return -4;
  }
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(child.Get(), &exit_code)) return -4;
  return UnregisterResultOf(exit_code);
}

}  // namespace vellum::platform::win32
