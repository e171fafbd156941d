// The one engine object: what it owns, its state word and life cycle, the
// busy flag that keeps two starts apart, the engine lock, the three event
// callbacks and the control operations (pause, resume, cancel, idle, error).
//
// Threads: the host's threads call in; one worker thread at a time runs a
// definitions load or a scan. The state word (2 while busy) keeps a second
// load or scan from starting; the busy flag serialises the short start; the
// engine lock (recursive) guards the detection list's cursor and appends.
#ifndef VELLUM_ENGINE_SCAN_ENGINE_H_
#define VELLUM_ENGINE_SCAN_ENGINE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "autoaction/auto_action_settings.h"
#include "cipher/blowfish.h"
#include "definitions/definition_tables.h"
#include "detections/unread_entries.h"
#include "engine/directory_filter_settings.h"
#include "engine/engine_state.h"
#include "platform/platform.h"
#include "records/digest_cache_store.h"
#include "records/item_list.h"
#include "records/item_record.h"

namespace vellum {

#if defined(_WIN32)
#define VELLUM_CALLBACK __stdcall
#else
#define VELLUM_CALLBACK
#endif

// The host's callbacks. The engine owns every text it passes and frees it
// when the callback returns.
using ScanningCallback = void(VELLUM_CALLBACK*)(char16_t* item);
using DiscoveryCallback = void(VELLUM_CALLBACK*)(int32_t* code, char16_t* item);
using StatusCallback = void(VELLUM_CALLBACK*)(int32_t* code);

class ScanEngine;

// The file actions behind the automatic actions of the scans (quarantine the
// detected file to `quarantine_path`; remove it). They act on `detection`,
// the detection just appended, and return the action's code, which the scans
// do not use.
using QuarantineFileHook = std::function<int32_t(
    ScanEngine&, const ItemRecord& detection, const std::string& quarantine_path)>;
using RemoveFileHook =
    std::function<int32_t(ScanEngine&, const ItemRecord& detection)>;

// The digest cache's file in the data folder.
inline constexpr char kDigestCacheFileName[] = "digests.cache";

// The threads one directory scan uses: by default the processors, at most
// kDefaultScanThreadLimit; SetScanThreads takes at most kMaxScanThreads.
inline constexpr int32_t kDefaultScanThreadLimit = 16;
inline constexpr int32_t kMaxScanThreads = 64;

class ScanEngine {
 public:
  // The file actions of the automatic actions. Null until the host's
  // remediation is wired in: a scan then marks the detection (auto status,
  // quarantine path) and moves nothing. Set them while nothing runs.
  QuarantineFileHook quarantine_file_hook;
  RemoveFileHook remove_file_hook;

  // Construction: empty texts and lists, state 0, error word 0; the OS kind
  // from the system's version; the process-status functions and the backup
  // and restore privileges (failures ignored).
  ScanEngine(platform::Platform& platform, int32_t priority_choice,
             int32_t item_delay);
  // Waits for a running worker (after asking it to cancel), then releases
  // everything the engine owns.
  ~ScanEngine();
  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  // --- life cycle ---------------------------------------------------------
  // State 0 → 1: stores the data folder and the load key text (each empty
  // when null). 1 when the state is not 0.
  int32_t OpenDataFolder(const char* data_folder, const char* load_key);
  // State 1 → 2 and the loader thread started: 0. 1 when the state is not 1;
  // 5 when the thread could not start (the state goes back to 1).
  int32_t LoadDat(int32_t load_mode, int32_t cookie_flag);
  // Cancels and waits for a running worker, releases the definitions and the
  // cookie-folder list, state 1. Keeps detections, trust, folders and keys.
  int32_t UnloadDat();
  // The disposal's shutdown: waits for a worker, unloads, saves the
  // detections to "spyware.dat" in the data folder when the settings'
  // reload detections is 1, state 0.
  void Shutdown();
  // True when called from the engine's own worker thread (inside one of its
  // callbacks): waiting for the worker there would never end.
  bool OnWorkerThread() const;

  // --- control ------------------------------------------------------------
  int32_t Pause();   // 0 paused; 1 no scan runs or already paused
  int32_t Resume();  // 0 resumed; 1 no scan runs or not paused
  int32_t Cancel();  // 0 cancel requested; 1 no scan runs
  int32_t IsIdle();  // 0 after 55 ms in state 3; 1 at once otherwise
  int32_t GetError() const { return error_word_.load(); }

  // --- events -------------------------------------------------------------
  void RegisterScanningEvent(ScanningCallback callback) { scanning_event_ = callback; }
  void RegisterDiscoveryEvent(DiscoveryCallback callback) { discovery_event_ = callback; }
  void RegisterStatusEvent(StatusCallback callback) { status_event_ = callback; }
  // Raise an event when one is registered. Texts are cut at 1,023 bytes (at a
  // character boundary); a text that cannot be converted raises nothing.
  void RaiseStatus(int32_t code);
  void RaiseScanning(const std::string& text);
  // True when a scanning event is registered (a scan then makes the texts).
  bool ScanningObserved() const { return scanning_event_.load() != nullptr; }
  void RaiseDiscovery(int32_t code, const std::string& text);

  // --- state shared with the workers --------------------------------------
  int32_t State() const { return state_.load(); }
  void SetState(int32_t state) { state_.store(state); }
  void SetErrorWord(int32_t value) { error_word_.store(value); }
  // What the last full load did with the local layer "Local.DAT"
  // (kLocalLayer* of engine_state.h).
  int32_t LocalLayer() const { return local_layer_.load(); }
  void SetLocalLayer(int32_t value) { local_layer_.store(value); }
  // Takes the busy flag, looking every 1 ms while another start holds it.
  void TakeBusyFlag();
  void ReleaseBusyFlag() { busy_.store(false); }
  bool PauseRequested() const { return pause_flag_.load() != 0; }
  bool CancelRequested() const { return cancel_flag_.load() != 0; }
  void ClearCancel() { cancel_flag_.store(0); }
  // A pause belongs to one scan: cleared when a scan starts and when it ends.
  void ClearPause() { pause_flag_.store(0); }
  void SetScanRunning(bool running) { scan_running_.store(running ? 1 : 0); }
  bool ScanRunning() const { return scan_running_.load() != 0; }
  // Starts `work` as the engine's worker at the chosen priority. Joins the
  // previous worker (which has ended) first.
  platform::Error StartWorker(std::function<void()> work);
  // True from LoadDat until the loader's end: state 2 then stands for a
  // load, whose tables the checks must not read.
  bool LoadRunning() const { return load_running_.load() != 0; }
  void SetLoadRunning(bool running) { load_running_.store(running ? 1 : 0); }

  // --- what the scans keep (written by a launcher under the busy flag,
  // read by the worker it starts) -----------------------------------------
  const std::string& ScanFolder() const { return scan_folder_; }
  void SetScanFolder(std::string folder) { scan_folder_ = std::move(folder); }
  // 1 when the last ScanDirectory's recurse argument was exactly 1.
  bool RecursionFlag() const { return recursion_flag_ != 0; }
  void SetRecursionFlag(bool on) { recursion_flag_ = on ? 1 : 0; }
  int32_t MemoryScanMode() const { return memory_scan_mode_; }
  void SetMemoryScanMode(int32_t mode) { memory_scan_mode_ = mode; }
  // The threads of a directory scan: 1 walks strictly sequentially; more
  // add digest helpers. A change applies from the next scan on.
  int32_t ScanThreads() const { return scan_threads_.load(); }
  void SetScanThreads(int32_t threads) { scan_threads_.store(threads); }
  // The processors of the machine, at least 1, at most
  // kDefaultScanThreadLimit.
  static int32_t DefaultScanThreads();
  // What the host asked the directory scans to leave out (SetScanFilter),
  // under the engine lock: a host may change it while a scan runs, which
  // goes on with the copy it started with.
  DirectoryFilterSettings FilterSettings() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return filter_settings_;
  }
  void ReplaceFilterSettings(DirectoryFilterSettings settings) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    filter_settings_ = std::move(settings);
  }
  // The running (or last) directory scan's copy, set by its launcher.
  const DirectoryFilterSettings& ScanFilter() const { return scan_filter_; }
  void SetScanFilter(DirectoryFilterSettings settings) { scan_filter_ = std::move(settings); }

  // --- what the engine owns -----------------------------------------------
  platform::Platform& Platform() { return platform_; }
  std::recursive_mutex& Lock() { return lock_; }
  ItemList& Detections() { return *detections_; }
  // What the last directory or memory scan could not read; only under the engine lock.
  UnreadEntries& Unread() { return unread_; }
  // The links to folders the last directory scan did not enter (kept as
  // the unread entries are, under the engine lock).
  UnreadEntries& SkippedLinks() { return skipped_links_; }
  ItemList* CookieFolders() { return cookie_folders_.get(); }
  ItemList* TrustList() { return trust_list_.get(); }
  // The owning slot of the trust list, which the trust operations replace
  // and drop (trust/trust_list.h).
  std::unique_ptr<ItemList>& TrustListSlot() { return trust_list_; }
  // The threat-name table of the loaded definitions (type-7 records: id =
  // threat id, name = threat name), or null when none is loaded. No load
  // builds definition tables yet: always null for now.
  // The main set's threat-name table, or null before a load created it.
  const ItemList* SpywareNames() const {
    return tables_.Main() != nullptr ? &tables_.Main()->SpywareNameTable() : nullptr;
  }
  // The three definition table sets; written only by the loader (state 2).
  DefinitionTableSets& Tables() { return tables_; }
  const DefinitionTableSets& Tables() const { return tables_; }
  DefinitionsHeaderTexts& Header() { return header_; }
  // The cipher of quarantined files: null until a load succeeds.
  const BlowfishCipher* QuarantineCipher() const { return quarantine_cipher_.get(); }
  std::unique_ptr<BlowfishCipher>& QuarantineCipherSlot() { return quarantine_cipher_; }
  std::unique_ptr<ItemList>& CookieFoldersSlot() { return cookie_folders_; }
  // The automatic-action settings. Settings() gives them in place, for
  // whoever is alone with the engine (setting up, the tests); a host thread
  // and a scan's worker go through these two, which hold the engine lock, so
  // that a host changing the settings during a scan never races it.
  AutoActionSettings& Settings() { return *settings_; }
  AutoActionSettings SettingsSnapshot() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return *settings_;
  }
  void ReplaceSettings(AutoActionSettings settings) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *settings_ = std::move(settings);
  }
  const std::string& DataFolder() const { return data_folder_; }
  const std::string& LoadKey() const { return load_key_; }
  const std::string& DefinitionsVersion() const { return header_.version; }
  const std::string& DefinitionsDate() const { return header_.date; }
  int32_t LoadMode() const { return load_mode_; }
  bool CookieFlag() const { return cookie_flag_; }
  int32_t OsKind() const { return os_kind_; }
  int32_t ItemDelay() const { return item_delay_; }
  int32_t PriorityChoice() const { return priority_choice_; }
  bool ProcessStatusLoaded() const { return process_status_loaded_; }
  int32_t MinimumFileSize() const { return minimum_file_size_; }
  int32_t MaximumFileSize() const { return maximum_file_size_; }

  // --- the digest cache ---------------------------------------------------
  // On, the directory scan, FileCheck and the memory scan's module checks
  // take file digests through the digest cache kept in the data folder
  // (kDigestCacheFileName); off, the default, every file is read. A change
  // applies to the checks that start after it; the cache read stays in
  // memory until the engine ends.
  void SetDigestCacheOn(bool on) { digest_cache_on_.store(on); }
  bool DigestCacheOn() const { return digest_cache_on_.load(); }
  // The cache for a scan or check that starts now: null when it is off or
  // the engine has no data folder; read from its file at its first use.
  DigestCache* DigestCacheInUse();
  // Writes the cache to its file when it changed (the end of every scan,
  // and the disposal); a file that cannot be written is tried again then.
  void SaveDigestCache();

  // --- what the digests read ------------------------------------------------
  // The bytes read from files to take their digests since the engine was
  // made (a digest the cache gave reads nothing), and those of the cookie
  // stores the cookie scans read; the checks on every thread add to it.
  std::atomic<uint64_t>* DigestBytesRead() const { return &digest_bytes_read_; }

 private:
  void ReleaseDefinitions();
  void WaitForWorker();

  platform::Platform& platform_;

  std::atomic<ScanningCallback> scanning_event_{nullptr};
  std::atomic<DiscoveryCallback> discovery_event_{nullptr};
  std::atomic<StatusCallback> status_event_{nullptr};

  int32_t os_kind_ = kOsUnknown;
  std::atomic<int32_t> state_{kStateCreated};
  std::atomic<uint8_t> pause_flag_{0};
  std::atomic<uint8_t> cancel_flag_{0};
  std::atomic<uint8_t> scan_running_{0};
  std::atomic<bool> busy_{false};
  std::atomic<int32_t> error_word_{0};
  std::atomic<int32_t> local_layer_{0};
  std::atomic<uint8_t> load_running_{0};
  std::atomic<int32_t> scan_threads_{DefaultScanThreads()};

  std::unique_ptr<AutoActionSettings> settings_;
  std::unique_ptr<ItemList> cookie_folders_;
  std::unique_ptr<ItemList> detections_;
  std::unique_ptr<ItemList> trust_list_;
  UnreadEntries unread_;
  UnreadEntries skipped_links_;

  DefinitionTableSets tables_;
  DefinitionsHeaderTexts header_;  // version, date and their saved copies
  std::unique_ptr<BlowfishCipher> quarantine_cipher_;
  std::recursive_mutex lock_;
  std::string data_folder_;
  std::string load_key_;
  std::string scan_folder_;
  DirectoryFilterSettings filter_settings_;
  DirectoryFilterSettings scan_filter_;

  uint8_t cookie_flag_ = 0;
  int32_t priority_choice_ = 0;
  int32_t item_delay_ = 0;
  int32_t load_mode_ = 0;
  int32_t memory_scan_mode_ = 0;
  uint8_t recursion_flag_ = 0;
  int32_t minimum_file_size_ = kMinimumFileSize;
  int32_t maximum_file_size_ = kMaximumFileSize;
  bool process_status_loaded_ = false;

  std::atomic<bool> digest_cache_on_{false};
  mutable std::atomic<uint64_t> digest_bytes_read_{0};
  std::mutex digest_cache_mutex_;  // guards the creation of digest_cache_
  std::unique_ptr<DigestCacheStore> digest_cache_;
  std::atomic<DigestCacheStore*> digest_cache_made_{nullptr};

  mutable std::mutex worker_mutex_;  // guards worker_
  std::unique_ptr<platform::Thread> worker_;
};

// The work of the definitions loader thread.
void LoadDatWorker(ScanEngine* engine);

}  // namespace vellum

#endif  // VELLUM_ENGINE_SCAN_ENGINE_H_
