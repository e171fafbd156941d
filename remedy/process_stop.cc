/*
 * Reads a process number from a detection's text and ends that process once its module list shows
 * the expected file. One handle serves the check, the termination and the wait, so all three
 * concern the same process. Any failure before the termination gives kStopNotOpened and leaves the
 * process running.
 */
#include "remedy/process_stop.h"

#include <memory>
#include <vector>

namespace vellum {

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SamePath(std::string_view a, std::string_view b, bool fold_case) {
  // Equal lengths keep b[i] in range below; bytes outside a to z are never folded.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold_case ? UpperAscii(a[i]) != UpperAscii(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// True when the process has the file `path` (whose identity is `file`) as
// a module.
bool RunsFile(platform::ProcessHandle& process,
              const std::string& path, const platform::FileIdentity& file) {
  std::vector<platform::ProcessModule> modules;
  // An unreadable module list counts as no match, so the process is not stopped.
  if (process.ListModules(&modules) != platform::kOk) return false;
  const bool fold_case = platform::PathSeparator() == '\\';
  for (const platform::ProcessModule& module : modules) {
    // Identity and path must both agree: a new file at the old path fails the first, another path
    // to the same file the second.
    if (!module.replaced && module.identity_known && module.identity.SameFile(file) &&
        SamePath(module.path, path, fold_case)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<uint32_t> ProcessIdOfText(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint64_t value = 0;
  bool digits = false;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    digits = true;
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap; "4294967296" gives none.
    if (value > UINT32_MAX) return std::nullopt;
    ++at;
  }
  // " +12x" gives 12, while "-5", "0" and "x" give none.
  if (!digits || negative || value == 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

int32_t StopProcessOf(platform::Platform& platform, uint32_t id, const std::string& path) {
  std::unique_ptr<platform::ProcessHandle> process;
  if (platform.OpenProcess(id, platform::kProcessTerminate | platform::kProcessQueryInformation,
                           &process) != platform::kOk ||
      !process) {
    return kStopNotOpened;
  }
  platform::FileIdentity file;
  if (platform.GetFileIdentity(path, &file) != platform::kOk ||
      !RunsFile(*process, path, file)) {
    return kStopNotOpened;
  }
  process->Terminate(0);  // its own result does not matter: the wait tells
  uint32_t code = platform::kStillActive;
  // A failed read counts as still running, so the process is never reported ended without proof.
  if (process->ExitCode(&code) != platform::kOk) code = platform::kStillActive;
  // The sleeps add up to at most 36 * 55 = 1980 ms.
  for (int poll = 0; poll < kStopPolls && code == platform::kStillActive; ++poll) {
    if (process->ExitCode(&code) != platform::kOk) code = platform::kStillActive;
    if (code != platform::kStillActive) break;
    platform.Sleep(kStopPollMilliseconds);
  }
  return code == platform::kStillActive ? kStopStillRunning : kStopDone;
}

}  // namespace vellum
