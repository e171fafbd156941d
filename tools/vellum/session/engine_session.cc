/*
 * Drives the process's one scan engine through its C interface and turns its codes, buffers and
 * cursors into C++ values. Open takes the folder lock, creates the engine and registers the
 * callbacks; then definitions are loaded, a scan is started and waited for, and its detections are
 * read. Callbacks reach the caller through the global event_sink, while the global ends counter
 * wakes the waiting thread. The destructor undoes Open in reverse.
 */
#include "tools/vellum/session/engine_session.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "tools/vellum/host/folder_lock.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/fields/number_text.h"
#include "tools/vellum/fields/record_fields.h"
#include "vellum/vellum.h"

namespace vellum::cli {

namespace {

// The engine's callbacks carry no context: the session's sink lives here,
// beside the engine that the one-per-process rule allows.
std::atomic<EventSink*> event_sink{nullptr};

// Texts of the interface carry no buffer sizes: the engine writes at most
// this much, terminator included, into each buffer of a query.
constexpr size_t kTextBuffer = VELLUM_TEXT_BUFFER_SIZE;

// The sink is loaded once into a local, so a SetEventSink(nullptr) between the test and the call
// cannot turn the pointer null.
void VELLUM_CALL ScanningCallback(BSTR item) {
  if (EventSink* sink = event_sink.load()) sink->OnScanning(Utf8FromBstr(item));
}

void VELLUM_CALL DiscoveryCallback(vellum_long* code, BSTR item) {
  if (EventSink* sink = event_sink.load()) {
    sink->OnDiscovery(code != nullptr ? static_cast<int32_t>(*code) : -1, Utf8FromBstr(item));
  }
}

// The ends the engine has announced (status events "ended"), counted so
// that a wait starting before an end and one starting after it both see it.
struct Ends {
  std::mutex mutex;
  std::condition_variable changed;
  // Never reset, not even for a new session: a wait compares it with the value noted before its
  // own start, so earlier ends do no harm.
  uint64_t count = 0;
};
Ends ends;

void VELLUM_CALL StatusCallback(vellum_long* code) {
  const int32_t value = code != nullptr ? static_cast<int32_t>(*code) : -1;
  // The sink hears of the status first, before the count wakes a waiting thread.
  if (EventSink* sink = event_sink.load()) sink->OnStatus(value);
  if (value != VELLUM_STATUS_ENDED) return;
  {
    std::lock_guard<std::mutex> guard(ends.mutex);
    ++ends.count;
  }
  ends.changed.notify_all();
}

// Call it before the engine is asked to start. If the count is 4 then and the work ends before
// WaitForEnd begins, the wait finds 5 and returns at once; read after the start, it could already
// include that end.
uint64_t EndsSoFar() {
  std::lock_guard<std::mutex> guard(ends.mutex);
  return ends.count;
}

// Whether the engine is in state 3, asked without IsIdle's pause: the
// remediation exports refuse with VELLUM_ACTION_NOT_READY outside state 3
// before they look at their arguments, and QuarantineFile refuses a null
// destination next, without acting.
bool Ready() { return QuarantineFile(nullptr) != VELLUM_ACTION_NOT_READY; }

// Waits until the engine has announced an end since `ends_before` ends, or
// until `stop`, asked every `period` meanwhile, answers true. The end wakes
// the wait at once.
void WaitForEnd(uint64_t ends_before, std::chrono::milliseconds period,
                const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> lock(ends.mutex);
  // Testing the count on each round covers an end that came before the wait, and wake-ups without
  // one.
  while (ends.count == ends_before) {
    if (ends.changed.wait_for(lock, period) == std::cv_status::timeout) {
      // stop runs the caller's tick and asks the engine, so the mutex is let go meanwhile:
      // StatusCallback needs it to count an end. An end counted during stop is seen by the loop's
      // test.
      lock.unlock();
      const bool stopped = stop();
      lock.lock();
      if (stopped) return;
    }
  }
}

// Waits for state 3 once the end of a scan was announced: the worker sets
// it right after the status event returns. Yields at first, then naps of
// 1 ms should the worker be held off the processor.
void AwaitReady() {
  // There is no limit on the rounds, so call it only when state 3 is sure to come; if it is
  // already set, the loop body does not run.
  for (int round = 0; !Ready(); ++round) {
    if (round < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// Walks one of the engine's single-text cursors.
template <typename First, typename Next>
std::vector<std::string> Walk(First first, Next next) {
  std::vector<std::string> texts;
  // One buffer serves the whole walk, as each text is copied out up to its NUL.
  std::string buffer(kTextBuffer, '\0');
  vellum_long length = 0;
  for (vellum_long result = first(&length, buffer.data()); result == VELLUM_QUERY_OK;
       result = next(&length, buffer.data())) {
    texts.emplace_back(buffer.c_str());
    if (texts.size() > 10'000'000) break;  // a table never holds so many
  }
  return texts;
}

}  // namespace

bool Detection::IsFile() const {
  return kind == VELLUM_FOUND_FILE_BY_DIGEST || kind == VELLUM_FOUND_FILE_BY_RULE ||
         kind == VELLUM_FOUND_COOKIE;
}

std::string Utf8FromBstr(const void* bstr) {
  std::string text;
  if (bstr == nullptr) return text;
  const auto* units = static_cast<const uint16_t*>(bstr);
  // The length comes from the BSTR itself, not from a search for a terminator, so a NUL inside the
  // text is kept.
  const size_t count = SysStringLen(static_cast<BSTR>(const_cast<void*>(bstr)));
  text.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t code = units[i];
    if (code < 0x80) {
      // A run of ASCII (most paths are ASCII throughout), copied in one loop.
      size_t end = i + 1;
      while (end < count && units[end] < 0x80) ++end;
      const size_t at = text.size();
      text.resize(at + (end - i));
      for (size_t k = i; k < end; ++k) text[at + (k - i)] = static_cast<char>(units[k]);
      // The loop's own ++i then moves on to end, the first unit not copied.
      i = end - 1;
      continue;
    }
    // A high surrogate is joined with the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600, written below as F0 9F 98 80. The extra ++i skips the low half, which
    // would otherwise count as a lone one.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      // UTF-8 has no valid form for a surrogate, hence U+FFFD. A high one that ends the text comes
      // here too, as the pair test does not read past count.
      code = 0xFFFD;  // a lone surrogate
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

EngineSession::EngineSession(std::string data_folder, std::unique_ptr<FolderLock> lock)
    : data_folder_(std::move(data_folder)), lock_(std::move(lock)) {}

// Takes the folder lock first, so that no engine is created for a folder whose lock was not
// obtained, and hands it to the overload below.
std::unique_ptr<EngineSession> EngineSession::Open(const std::string& data_folder,
                                                   std::string* error,
                                                   const std::function<void()>& waiting) {
  std::unique_ptr<FolderLock> lock = FolderLock::Acquire(data_folder, waiting, error);
  if (lock == nullptr) return nullptr;
  return Open(data_folder, std::move(lock), error);
}

// For a caller that already holds the lock. It is taken by value, so it is destroyed when the
// engine cannot be created; on success the session keeps it.
std::unique_ptr<EngineSession> EngineSession::Open(const std::string& data_folder,
                                                   std::unique_ptr<FolderLock> lock,
                                                   std::string* error) {
  // Priority 3: normal; no delay after each item.
  const vellum_long result = CreateScanEngine(data_folder.c_str(), 0, 3, 0);
  if (result != VELLUM_OK) {
    *error = "the scan engine could not be created for " + data_folder + " (code " +
             std::to_string(result) + ")";
    return nullptr;
  }
  RegisterScanningEvent(&ScanningCallback);
  RegisterDiscoveryEvent(&DiscoveryCallback);
  RegisterStatusEvent(&StatusCallback);
  return std::unique_ptr<EngineSession>(new EngineSession(data_folder, std::move(lock)));
}

EngineSession::~EngineSession() {
  // The callbacks go before the engine they are registered with. lock_ is a member, destroyed
  // after this body, so the lock outlasts the engine unless ReleaseFolderLock gave it up earlier.
  UnRegisterScanningEvent();
  UnRegisterDiscoveryEvent();
  UnRegisterStatusEvent();
  event_sink.store(nullptr);
  DisposeScanEngine();
}

// The session does not own the sink. A callback may still be using the old one while it is
// replaced, so a sink has to outlive a running scan.
void EngineSession::SetEventSink(EventSink* sink) { event_sink.store(sink); }

// The second half of the four scans. Their start has succeeded, so there is no failing path, and
// true means just that the scan is over. tick runs on the waiting thread, and only when a period
// passes without an end.
bool EngineSession::WaitEnd(uint64_t ends_before, const Tick& tick) {
  // A tick about every 100 ms. A scan sets state 3 only after its status
  // event, so state 3 seen without the event (none came) ends the wait too.
  WaitForEnd(ends_before, std::chrono::milliseconds(100), [&] {
    if (tick) tick();
    return Ready();
  });
  // The event comes before state 3, and the engine refuses remediation until then; without this a
  // caller could not act on the detections at once.
  AwaitReady();
  return true;
}

void EngineSession::ReleaseFolderLock() { lock_.reset(); }

bool EngineSession::ReloadDefinitions(std::string* error) {
  // The old definitions go first, and a load that then fails does not bring them back.
  UnloadDat();
  return LoadDefinitions(error);
}

bool EngineSession::LoadDefinitions(std::string* error) {
  const uint64_t ends_before = EndsSoFar();
  const vellum_long started = LoadDat(0, 1);
  if (started != VELLUM_OK) {
    *error = "the definitions in " + data_folder_ + " could not be loaded (code " +
             std::to_string(started) + ")";
    return false;
  }
  // A load that succeeds sets state 3 and then announces its end; one that
  // fails sets its error word and state 3 and announces nothing, so the
  // wait also looks for a failed end every few milliseconds.
  WaitForEnd(ends_before, std::chrono::milliseconds(5),
             [] { return Ready() && GetError() != 0; });
  const vellum_long failure = GetError();
  if (failure != 0) {
    const std::string file = data_folder_ + host::Separator() + "Vod.DAT";
    // The error word alone does not name the cause, so the file itself is looked at: missing
    // first, then unreadable or damaged, and last undecipherable.
    if (!host::Exists(file)) {
      *error = "no definitions file could be read in " + data_folder_ +
               " (expected Vod.DAT there; use --defs DIR)";
    } else if (failure == VELLUM_LOAD_ERROR_READ) {
      // The file is read again just to tell two causes apart: if that works, the contents are at
      // fault, not the access. The content is thrown away.
      std::string content;
      *error = host::ReadWholeFile(file, &content)
                   ? file + " is damaged: it cannot be read as definitions (put good definitions "
                            "there; vellum-defs compile makes them)"
                   : file + " cannot be read (" + host::LastErrorText() +
                         "); check its permissions";
    } else {
      *error = file + " could not be deciphered (definitions of another build, or damaged)";
    }
    return false;
  }
  return true;
}

bool EngineSession::ScanDirectory(const std::string& folder, bool recurse, int threads,
                                  const Tick& tick, std::string* error) {
  // A count of 0 or less leaves whatever was set before. The call comes before the start so that
  // this scan runs with it.
  if (threads > 0 && SetScanThreads(threads) != VELLUM_THREADS_OK) {
    *error = "the engine refused " + std::to_string(threads) + " scan threads";
    return false;
  }
  const uint64_t ends_before = EndsSoFar();
  // The :: is needed: inside the class the plain name finds this method, which hides the engine's
  // function. The same holds for the later methods that share an export's name.
  const vellum_long result = ::ScanDirectory(folder.c_str(), recurse ? 1 : 0);
  if (result != VELLUM_SCAN_STARTED) {
    *error = "the scan of " + folder + " could not start (code " + std::to_string(result) + ")";
    return false;
  }
  return WaitEnd(ends_before, tick);
}

bool EngineSession::ScanMemory(int mode, const Tick& tick, std::string* error) {
  const uint64_t ends_before = EndsSoFar();
  const vellum_long result = ::ScanMemory(mode);
  if (result != VELLUM_SCAN_STARTED) {
    *error = "the memory scan could not start (code " + std::to_string(result) + ")";
    return false;
  }
  return WaitEnd(ends_before, tick);
}

bool EngineSession::ScanCookies(const Tick& tick, std::string* error) {
  const uint64_t ends_before = EndsSoFar();
  const vellum_long result = ::ScanCookies();
  if (result != VELLUM_SCAN_STARTED) {
    *error = "the cookie scan could not start (code " + std::to_string(result) + ")";
    return false;
  }
  return WaitEnd(ends_before, tick);
}

bool EngineSession::ScanRegistry(const Tick& tick, std::string* error) {
  const uint64_t ends_before = EndsSoFar();
  const vellum_long result = ::ScanRegistry();
  if (result != VELLUM_SCAN_STARTED) {
    *error = "the registry scan could not start (code " + std::to_string(result) + ")";
    return false;
  }
  return WaitEnd(ends_before, tick);
}

namespace {

// The entries of a kept list of paths (GetUnreadEntry, GetSkippedLink).
UnreadEntries KeptPaths(vellum_long (VELLUM_CALL *entry)(vellum_long, char*, vellum_long*)) {
  UnreadEntries unread;
  vellum_long count = 0;
  // With a null path the call reports the number of entries through its last argument; with a
  // buffer, the same argument takes a length.
  if (entry(0, nullptr, &count) != VELLUM_QUERY_OK || count <= 0) return unread;
  unread.count = count;
  std::string path(VELLUM_UNREAD_PATH_MAX, '\0');
  // count is the full number, but at most VELLUM_UNREAD_PATHS_KEPT paths are fetched, so paths may
  // hold fewer than count says; an entry that fails ends the list too.
  for (vellum_long index = 0; index < count && index < VELLUM_UNREAD_PATHS_KEPT; ++index) {
    vellum_long length = 0;
    if (entry(index, path.data(), &length) != VELLUM_QUERY_OK) break;
    unread.paths.emplace_back(path.c_str());
  }
  return unread;
}

}  // namespace

std::string EngineSession::LocalLayerState() {
  char answer[16] = {};
  vellum_long length = 0;
  if (SCommand("LOCALLAYER", &length, answer) != 0) return "none";  // an older engine
  return answer;
}

bool EngineSession::LocalLayerRefused() { return LocalLayerState() == "refused"; }

std::string EngineSession::UnreadableRegistryFile() {
  std::string file(VELLUM_TEXT_BUFFER_SIZE, '\0');
  vellum_long length = 0;
  if (SCommand("REGISTRYUNREAD", &length, file.data()) != 0) return "";
  // c_str() cuts the text at its NUL; returning file itself would hand over the whole padded
  // buffer.
  return file.c_str();
}

UnreadEntries EngineSession::Unread() { return KeptPaths(&GetUnreadEntry); }

UnreadEntries EngineSession::SkippedLinks() { return KeptPaths(&GetSkippedLink); }

void EngineSession::CancelScan() { Cancel(); }

// The remediation methods from here to RestoreRegistry pass the engine's code on unjudged,
// VELLUM_ACTION_NOT_READY among them outside state 3. The quarantine and remove calls take no
// detection as an argument: the engine keeps a current one, which SelectDetection and Detections
// move.
int32_t EngineSession::QuarantineFile(const std::string& target) {
  return static_cast<int32_t>(::QuarantineFile(target.c_str()));
}
int32_t EngineSession::RemoveFile() { return static_cast<int32_t>(::RemoveFile()); }
int32_t EngineSession::RestoreFile(const std::string& copy, const std::string& path) {
  return static_cast<int32_t>(::RestoreFile(copy.c_str(), path.c_str()));
}
int32_t EngineSession::QuarantineCookie(const std::string& target) {
  return static_cast<int32_t>(::QuarantineCookie(target.c_str()));
}
int32_t EngineSession::RemoveCookie() { return static_cast<int32_t>(::RemoveCookie()); }
int32_t EngineSession::RestoreCookie(const std::string& copy, const std::string& path) {
  return static_cast<int32_t>(::RestoreCookie(copy.c_str(), path.c_str()));
}
int32_t EngineSession::QuarantineMemory(const std::string& target) {
  return static_cast<int32_t>(::QuarantineMemory(target.c_str()));
}
int32_t EngineSession::RemoveMemory() { return static_cast<int32_t>(::RemoveMemory()); }
int32_t EngineSession::QuarantineRegistry(const std::string& target) {
  return static_cast<int32_t>(::QuarantineRegistry(target.c_str()));
}
int32_t EngineSession::RemoveRegistry() { return static_cast<int32_t>(::RemoveRegistry()); }
int32_t EngineSession::RestoreRegistry(const std::string& copy) {
  return static_cast<int32_t>(::RestoreRegistry(copy.c_str()));
}

int32_t EngineSession::AutomaticAction() {
  vellum_long action = -1;
  if (GetAutoAction(nullptr, &action, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
      VELLUM_QUERY_OK) {
    return -1;
  }
  return static_cast<int32_t>(action);
}

void EngineSession::UseDigestCache() { SetDigestCache(1); }

int32_t EngineSession::CheckFile(const std::string& path) {
  return static_cast<int32_t>(FileCheck(0, path.c_str(), 0));
}

// Pointer and size are passed, so NUL bytes count as data. The size is narrowed to vellum_long and
// must fit that type.
int32_t EngineSession::CheckBytes(const std::string& bytes) {
  return static_cast<int32_t>(FileCheckMem(bytes.data(), static_cast<vellum_long>(bytes.size())));
}

// The old filter is cleared first, so a call replaces it rather than adding to it. The first
// refused setting ends the call and the ones accepted before it stay, so after false the filter is
// only partly set.
bool EngineSession::SetScanFilter(const ScanFilter& filter, std::string* error) {
  ::SetScanFilter(VELLUM_FILTER_CLEAR, nullptr);
  // Passes one setting as text and words a refusal with the user's option. Codes other than OK and
  // FULL are taken for a bad pattern, except that a value such as "build/" for --exclude gets the
  // hint about --exclude-dir.
  const auto set = [&](vellum_long setting, const std::string& value, const char* option) {
    const vellum_long result = ::SetScanFilter(setting, value.c_str());
    if (result == VELLUM_FILTER_OK) return true;
    if (result == VELLUM_FILTER_FULL) {
      *error = std::string(option) + ": at most " +
               std::to_string(VELLUM_FILTER_PATTERNS_KEPT) + " patterns";
    } else if (setting == VELLUM_FILTER_EXCLUDE_FILE && !value.empty() &&
               (value.back() == '/' || value.back() == '\\')) {
      *error = std::string(option) + " \"" + value + "\" names a folder: use --exclude-dir";
    } else {
      *error = std::string(option) + " \"" + value +
               "\" is not a pattern (an empty one, a \"[\" without its \"]\", an empty " +
               "component such as \"a//b\", or more than " +
               std::to_string(VELLUM_FILTER_PATTERN_MAX) + " bytes)";
    }
    return false;
  };
  for (const std::string& pattern : filter.excluded_files) {
    if (!set(VELLUM_FILTER_EXCLUDE_FILE, pattern, "--exclude")) return false;
  }
  for (const std::string& pattern : filter.excluded_folders) {
    if (!set(VELLUM_FILTER_EXCLUDE_FOLDER, pattern, "--exclude-dir")) return false;
  }
  // Tests whether a limit was given, not its value, so a limit of 0 is passed on as "0".
  if (filter.largest_file &&
      !set(VELLUM_FILTER_LARGEST_FILE, std::to_string(*filter.largest_file), "--max-filesize")) {
    return false;
  }
  return !filter.one_file_system ||
         set(VELLUM_FILTER_ONE_FILE_SYSTEM, "1", "--one-file-system");
}

namespace {

// The current detection's data text as a process number; none when it is
// not a decimal number.
std::optional<int64_t> ProcessNumber() {
  std::string text(kTextBuffer, '\0');
  vellum_long length = 0;
  if (GetSpywareDataText(&length, text.data()) != VELLUM_QUERY_OK) return std::nullopt;
  long long number = 0;
  if (!ParseNumber(text.c_str(), 1, INT32_MAX, &number)) return std::nullopt;
  return number;
}

// The current detection's data text as a cookie store's row; none for a
// cookie file (an empty data text).
std::optional<Detection::CookieRow> CookieRowOf() {
  std::string text(kTextBuffer, '\0');
  vellum_long length = 0;
  if (GetSpywareDataText(&length, text.data()) != VELLUM_QUERY_OK) return std::nullopt;
  std::string_view rest = text.c_str();
  std::string parts[3];
  // Cuts at the first three bars and leaves later ones in the last field: "a|b|c|d|e" gives a, b,
  // c and "d|e". With fewer than three bars, as in an empty text, there is no row.
  for (std::string& part : parts) {
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    part = rest.substr(0, bar);
    rest.remove_prefix(bar + 1);
  }
  return Detection::CookieRow{parts[0], parts[1], parts[2], std::string(rest)};
}

}  // namespace

// Moves the engine's cursor over the whole list, so a detection selected before the call has to be
// selected again before it is acted on.
std::vector<Detection> EngineSession::Detections() {
  std::vector<Detection> detections;
  std::string name(kTextBuffer, '\0'), location(kTextBuffer, '\0'), threats(kTextBuffer, '\0');
  for (vellum_long moved = GetSpywareFirst(); moved == VELLUM_QUERY_OK; moved = GetSpywareNext()) {
    vellum_long id = 0, kind = 0, name_length = 0, location_length = 0, threats_length = 0;
    // Emptied on each round, so a text the engine does not write stays empty instead of repeating
    // the last detection's.
    name[0] = location[0] = threats[0] = '\0';
    GetSpywareObject(&id, &kind, &name_length, &location_length, &threats_length, name.data(),
                     location.data(), threats.data());
    Detection detection;
    detection.id = static_cast<int32_t>(id);
    detection.kind = static_cast<int32_t>(kind);
    detection.name = name.c_str();
    detection.location = location.c_str();
    detection.threats = SplitList(threats.c_str());
    detection.discovery_time = static_cast<int64_t>(GetSpywareDiscoveryTimeT());
    vellum_long status = 0;
    GetSpywareAutoStatus(&status);
    detection.auto_status = static_cast<int32_t>(status);
    // Both helpers read the detection under the cursor, so they have to run before GetSpywareNext
    // moves it.
    if (detection.kind == VELLUM_FOUND_PROCESS) detection.process = ProcessNumber();
    if (detection.kind == VELLUM_FOUND_COOKIE) detection.cookie_row = CookieRowOf();
    detections.push_back(std::move(detection));
  }
  return detections;
}

void EngineSession::ClearDetections() { ClearSpywareList(); }

bool EngineSession::SelectDetection(int32_t id) { return GetSpywareByID(id) == VELLUM_QUERY_OK; }

bool EngineSession::SaveDetections(const std::string& path) {
  return SaveSpywareList(path.c_str()) == 1;
}

bool EngineSession::LoadDetections(const std::string& path) {
  return LoadSpywareList(path.c_str()) == 1;
}

ThreatDescription EngineSession::Describe(const std::string& threat) {
  ThreatDescription description;
  std::string data(kTextBuffer, '\0'), kind(kTextBuffer, '\0'), categories(kTextBuffer, '\0');
  vellum_long data_length = 0, kind_length = 0, categories_length = 0;
  if (GetSpywareInfoEx(threat.c_str(), &data_length, &kind_length, &categories_length,
                       data.data(), kind.data(), categories.data()) != VELLUM_QUERY_OK) {
    return description;
  }
  description.description = data.c_str();
  description.kind = kind.c_str();
  description.categories = categories.c_str();
  // The query answers for any name; a threat of the definitions has texts.
  description.known = !description.description.empty() || !description.kind.empty() ||
                      !description.categories.empty();
  return description;
}

std::string EngineSession::DefinitionsVersion() {
  char buffer[16] = {0};
  vellum_long length = 0;
  // An answer from 0 up counts as success here, in DefinitionsDate and in EngineVersion, while
  // LocalLayerState and BytesRead accept 0 alone. The zeroed buffer reads as an empty string if
  // nothing is written.
  return SCommand("DEFVERSION", &length, buffer) >= 0 ? std::string(buffer) : std::string();
}

std::string EngineSession::DefinitionsDate() {
  char buffer[16] = {0};
  vellum_long length = 0;
  return SCommand("DEFDATE", &length, buffer) >= 0 ? std::string(buffer) : std::string();
}

uint64_t EngineSession::BytesRead() {
  char buffer[32] = {0};
  vellum_long length = 0;
  if (SCommand("BYTESREAD", &length, buffer) != 0) return 0;
  uint64_t count = 0;
  // The count comes as decimal text, read up to the first character that is not a digit: "1536"
  // goes 1, 15, 153, 1536.
  for (const char* digit = buffer; *digit >= '0' && *digit <= '9'; ++digit) {
    count = count * 10 + static_cast<uint64_t>(*digit - '0');
  }
  return count;
}

std::string EngineSession::EngineVersion() {
  char buffer[16] = {0};
  vellum_long length = 0;
  return SCommand("VERSION", &length, buffer) >= 0 ? std::string(buffer) : std::string();
}

std::vector<std::string> EngineSession::Variants() { return Walk(GetVariantFirst, GetVariantNext); }

std::vector<std::string> EngineSession::RestrictedZones() {
  return Walk(GetRZoneFirst, GetRZoneNext);
}

std::vector<std::string> EngineSession::RestrictedAddresses() {
  return Walk(GetRIPRangeFirst, GetRIPRangeNext);
}

std::vector<std::string> EngineSession::ActiveXNames() {
  std::vector<std::string> names;
  // Walk does not fit here, as this cursor fills two texts; the threats are fetched but not
  // returned.
  std::string threats(kTextBuffer, '\0'), name(kTextBuffer, '\0');
  vellum_long threats_length = 0, name_length = 0;
  for (vellum_long result =
           GetActiveXFirst(&threats_length, threats.data(), &name_length, name.data());
       result == VELLUM_QUERY_OK;
       result = GetActiveXNext(&threats_length, threats.data(), &name_length, name.data())) {
    names.emplace_back(name.c_str());
    if (names.size() > 10'000'000) break;
  }
  return names;
}

std::vector<std::string> EngineSession::Trusted() { return Walk(GetTrustedFirst, GetTrustedNext); }

int32_t EngineSession::TrustThreat(const std::string& threat) {
  return static_cast<int32_t>(AddTrust(threat.c_str()));
}

int32_t EngineSession::UntrustThreat(const std::string& threat) {
  return static_cast<int32_t>(RemoveTrust(threat.c_str()));
}

}  // namespace vellum::cli
