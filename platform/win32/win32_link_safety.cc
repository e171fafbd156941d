#include "platform/win32/win32_link_safety.h"

#include <windows.h>

namespace vellum::platform::win32 {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the root that needs no test: "X:\", "\\server\share\",
// "\\?\X:\", "\" or nothing for a relative path.
size_t RootLength(const std::string& path) {
  size_t at = 0;
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
    at = 4;  // "\\?\" or "\\.\" before a drive
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\server\share\": two steps past the leading separators.
    at = 2;
    for (int step = 0; step < 2 && at < path.size(); ++step) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  if (path.size() >= at + 2 && path[at + 1] == ':') at += 2;
  if (at < path.size() && IsSeparator(path[at])) ++at;
  return at;
}

}  // namespace

Error RefuseLinks(const std::string& path) {
  for (size_t end = RootLength(path); end <= path.size(); ++end) {
    if (end < path.size() && !IsSeparator(path[end])) continue;
    if (end == 0 || IsSeparator(path[end - 1])) continue;  // an empty step
    const DWORD attributes = GetFileAttributesA(path.substr(0, end).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return kAccessDenied;
    }
  }
  return kOk;
}

}  // namespace vellum::platform::win32
