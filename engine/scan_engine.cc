#include "engine/scan_engine.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "detections/item_list_file.h"
#include "engine/os_kind.h"
#include "engine/priority.h"
#include "text/caller_text.h"
#include "text/wide_text.h"

namespace vellum {

namespace {

// The detection list file that the disposal writes in the data folder.
constexpr char kDetectionsFileName[] = "spyware.dat";

// Event texts are formatted into a buffer of 1,024 bytes: a longer text is
// cut to 1,023 bytes, never inside a UTF-8 sequence; a text ends at its
// first NUL, as a C string does. Converted from the text itself, uncopied.
Bstr EventText(platform::Platform& platform, const std::string& text) {
  constexpr size_t kLimit = 1023;
  std::string_view cut = CutText(text, kLimit);
  cut = cut.substr(0, cut.find('\0'));
  if (cut.empty()) return ToWideText(platform, "", -1);
  return ToWideText(platform, cut.data(), static_cast<int>(cut.size()));
}

}  // namespace

ScanEngine::ScanEngine(platform::Platform& platform, int32_t priority_choice,
                       int32_t item_delay)
    : platform_(platform),
      priority_choice_(priority_choice),
      item_delay_(item_delay) {
  settings_ = std::make_unique<AutoActionSettings>();
  os_kind_ = OsKindOf(platform_.GetOsVersion());
  detections_ = std::make_unique<ItemList>();
  process_status_loaded_ = platform_.ProcessStatusAvailable();
  if (platform_.EnablePrivilege("SeBackupPrivilege") == platform::kOk) {
    platform_.EnablePrivilege("SeRestorePrivilege");
  }
  state_ = kStateCreated;
}

ScanEngine::~ScanEngine() {
  WaitForWorker();
  trust_list_.reset();
  quarantine_cipher_.reset();
  settings_.reset();
  detections_.reset();
}

int32_t ScanEngine::DefaultScanThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors == 0) return 1;  // not known
  return static_cast<int32_t>(
      std::min<unsigned>(processors, static_cast<unsigned>(kDefaultScanThreadLimit)));
}

int32_t ScanEngine::OpenDataFolder(const char* data_folder,
                                   const char* load_key) {
  if (state_.load() != kStateCreated) return 1;
  TakeBusyFlag();
  data_folder_ = data_folder != nullptr ? data_folder : "";
  load_key_ = load_key != nullptr ? load_key : "";
  state_ = kStateFolderSet;
  ReleaseBusyFlag();
  return 0;
}

DigestCache* ScanEngine::DigestCacheInUse() {
  if (!digest_cache_on_.load()) return nullptr;
  DigestCacheStore* store = digest_cache_made_.load();
  if (store == nullptr) {
    std::lock_guard<std::mutex> guard(digest_cache_mutex_);
    if (data_folder_.empty()) return nullptr;
    if (digest_cache_ == nullptr) {
      digest_cache_ = std::make_unique<DigestCacheStore>(
          platform_, data_folder_ + platform::PathSeparator() + kDigestCacheFileName);
      digest_cache_made_.store(digest_cache_.get());
    }
    store = digest_cache_.get();
  }
  return &store->Use();
}

void ScanEngine::SaveDigestCache() {
  if (DigestCacheStore* store = digest_cache_made_.load()) store->SaveIfChanged();
}

int32_t ScanEngine::LoadDat(int32_t load_mode, int32_t cookie_flag) {
  if (state_.load() != kStateFolderSet) return kLoadRefused;
  TakeBusyFlag();
  // Checked again under the busy flag: of two racing calls only one starts.
  if (state_.load() != kStateFolderSet) {
    ReleaseBusyFlag();
    return kLoadRefused;
  }
  cookie_flag_ = cookie_flag != 0 ? 1 : 0;
  load_mode_ = load_mode;
  // Set before the state says busy, cleared by the loader before it says
  // ready: a check that sees state 2 and no load running sees a scan.
  load_running_ = 1;
  state_ = kStateBusy;
  const platform::Error error = StartWorker([this] { LoadDatWorker(this); });
  if (error != platform::kOk) {
    load_running_ = 0;
    state_ = kStateFolderSet;
    ReleaseBusyFlag();
    return kLoadNoThread;
  }
  ReleaseBusyFlag();
  return kLoadStarted;
}

int32_t ScanEngine::UnloadDat() {
  // Under the busy flag, so that no scan starts between the wait for the
  // worker and the release, and a LoadDat that the state 1 admits starts
  // only once the tables are gone. (A worker never takes the flag: its
  // callbacks see state 2 and start nothing.)
  TakeBusyFlag();
  WaitForWorker();
  // The state first: a check that finds the tables gone then finds them
  // unloaded too (4), never loaded and empty.
  state_ = kStateFolderSet;
  ReleaseDefinitions();
  ReleaseBusyFlag();
  return 0;
}

void ScanEngine::Shutdown() {
  ReleaseBusyFlag();
  UnloadDat();
  // Saved after UnloadDat has let a running worker end, so that the file
  // holds every detection made. A file that cannot be written, or memory
  // that runs out while the file is built, does not stop the disposal.
  if (settings_->reload_detections == 1) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    try {
      ItemListFile(platform_).Save(
          *detections_, data_folder_ + platform::PathSeparator() + kDetectionsFileName);
    } catch (const std::bad_alloc&) {
    }
  }
  SaveDigestCache();
  state_ = kStateCreated;
}

bool ScanEngine::OnWorkerThread() const {
  std::lock_guard<std::mutex> guard(worker_mutex_);
  return worker_ != nullptr && worker_->IsCurrent();
}

void ScanEngine::ReleaseDefinitions() {
  tables_.ReleaseTables(DefinitionTableSets::kMainSet);
  tables_.ReleaseTables(DefinitionTableSets::kDeltaSets);
  cookie_folders_.reset();
}

void ScanEngine::WaitForWorker() {
  std::unique_ptr<platform::Thread> worker;
  {
    std::lock_guard<std::mutex> guard(worker_mutex_);
    worker = std::move(worker_);
  }
  if (worker == nullptr) return;
  if (scan_running_.load() != 0) cancel_flag_ = 1;
  worker->Join();
}

platform::Error ScanEngine::StartWorker(std::function<void()> work) {
  std::lock_guard<std::mutex> guard(worker_mutex_);
  if (worker_ != nullptr) {
    // The previous worker has set the state back before this start could
    // pass its state test; it is at most returning.
    worker_->Join();
    worker_.reset();
  }
  return platform_.StartThread(std::move(work),
                               ThreadPriorityOf(priority_choice_), &worker_);
}

void ScanEngine::TakeBusyFlag() {
  while (busy_.exchange(true)) platform_.Sleep(1);
}

int32_t ScanEngine::Pause() {
  if (scan_running_.load() == 0 || pause_flag_.load() != 0) return kControlRefused;
  pause_flag_ = 1;
  return kControlDone;
}

int32_t ScanEngine::Resume() {
  if (scan_running_.load() == 0 || pause_flag_.load() == 0) return kControlRefused;
  pause_flag_ = 0;
  return kControlDone;
}

int32_t ScanEngine::Cancel() {
  if (scan_running_.load() == 0) return kControlRefused;
  cancel_flag_ = 1;
  return kControlDone;
}

int32_t ScanEngine::IsIdle() {
  if (state_.load() != kStateReady) return kNotIdle;
  platform_.Sleep(55);
  return kIdle;
}

void ScanEngine::RaiseStatus(int32_t code) {
  StatusCallback callback = status_event_.load();
  if (callback != nullptr) callback(&code);
}

void ScanEngine::RaiseScanning(const std::string& text) {
  ScanningCallback callback = scanning_event_.load();
  if (callback == nullptr) return;
  Bstr wide = EventText(platform_, text);
  if (wide == nullptr) return;
  callback(wide);
  platform_.FreeWideString(wide);
}

void ScanEngine::RaiseDiscovery(int32_t code, const std::string& text) {
  DiscoveryCallback callback = discovery_event_.load();
  if (callback == nullptr) return;
  Bstr wide = EventText(platform_, text);
  if (wide == nullptr) return;
  callback(&code, wide);
  platform_.FreeWideString(wide);
}

}  // namespace vellum
