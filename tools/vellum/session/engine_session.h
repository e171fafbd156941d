// EngineSession: the vellum command's one engine, driven through the public
// C interface only. Open creates the engine on a data folder; the session
// loads the definitions, starts scans, waits for them while the caller
// draws progress, forwards the engine's events to an EventSink, reads the
// detections and the threat descriptions, and disposes of the engine when it
// ends. One session exists at a time (the engine allows one per process and
// its callbacks carry no context).
#ifndef VELLUM_TOOLS_VELLUM_ENGINE_SESSION_H_
#define VELLUM_TOOLS_VELLUM_ENGINE_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellum::cli {

class FolderLock;

// Receives the engine's events; called on the engine's worker thread during
// a load or scan (on the caller's thread for FileCheck).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void OnScanning(const std::string& item) = 0;
  virtual void OnDiscovery(int32_t code, const std::string& item) = 0;
  virtual void OnStatus(int32_t /*code*/) {}
};

// One detection of the engine's list, as GetSpywareObject and the time and
// status queries give it.
struct Detection {
  int32_t id = 0;
  int32_t kind = 0;  // VELLUM_FOUND_*
  std::string name;
  std::string location;  // for a file: its folder with a trailing separator
  std::vector<std::string> threats;
  int64_t discovery_time = 0;  // seconds since 1970 UTC
  int32_t auto_status = 0;     // 0 none, 1 quarantined, 2 removed automatically
  // A process detection's process number (its data text, GetSpywareDataText).
  std::optional<int64_t> process;

  // A row of a browser's cookie store (a cookie detection with a data text
  // BROWSER|PROFILE|HOST|NAME); location + name is then the store.
  struct CookieRow {
    std::string browser, profile, host, name;
  };
  std::optional<CookieRow> cookie_row;

  // location + name: the file path of a file or cookie detection.
  std::string Path() const { return location + name; }
  // True for the kinds that name a file (by digest, by rule, a cookie).
  bool IsFile() const;
};

// What the last directory or memory scan could not read: `count` entries
// in all, the first of them (up to VELLUM_UNREAD_PATHS_KEPT) by path (a
// memory scan's: "process ID (NAME)").
struct UnreadEntries {
  int64_t count = 0;
  std::vector<std::string> paths;
};

// What the folder scans leave out (SetScanFilter).
struct ScanFilter {
  std::vector<std::string> excluded_files;    // --exclude
  std::vector<std::string> excluded_folders;  // --exclude-dir
  std::optional<uint64_t> largest_file;       // --max-filesize, in bytes
  bool one_file_system = false;               // --one-file-system
};

// A threat's description: GetSpywareInfo and GetSpywareInfoEx.
struct ThreatDescription {
  bool known = false;
  std::string description;   // the data text
  std::string kind;          // the threat kind text
  std::string categories;    // the category texts, comma-separated
};

class EngineSession {
 public:
  // Creates the engine on `data_folder` (priority normal, no item delay),
  // holding the folder's lock (folder_lock.h) for the session's life; when
  // another command holds it, calls `waiting` once and waits. nullptr with
  // `*error` when the lock or the engine cannot be had.
  static std::unique_ptr<EngineSession> Open(const std::string& data_folder,
                                             std::string* error,
                                             const std::function<void()>& waiting = {});
  // The same on a folder whose lock the caller has taken already.
  static std::unique_ptr<EngineSession> Open(const std::string& data_folder,
                                             std::unique_ptr<FolderLock> lock,
                                             std::string* error);
  ~EngineSession();  // unregisters the events and disposes of the engine
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // Loads the definitions of the data folder and waits for the load; false
  // with `*error` (naming the folder) when nothing could be loaded.
  bool LoadDefinitions(std::string* error);
  // Releases the loaded definitions (UnloadDat) and loads them again, as
  // LoadDefinitions: what the data folder holds now.
  bool ReloadDefinitions(std::string* error);
  // After a load: true when the data folder's local layer of imported
  // feeds (Local.DAT) was damaged and left out; the publisher's
  // definitions are loaded all the same (SCommand "LOCALLAYER").
  bool LocalLayerRefused();
  // "none", "loaded" or "refused": what the last load did with it.
  std::string LocalLayerState();
  // Lets go of the data folder's lock: a session that runs for long (the
  // watcher) takes it again (FolderLock) only while it reads or writes
  // the folder.
  void ReleaseFolderLock();

  // The events of what follows go to `sink` (nullptr: nowhere).
  void SetEventSink(EventSink* sink);

  // Scans; each waits for the scan to end, calling `tick` about every 100 ms
  // meanwhile (a progress display). false with `*error` when the engine
  // refused to start it.
  using Tick = std::function<void()>;
  bool ScanDirectory(const std::string& folder, bool recurse, int threads,
                     const Tick& tick, std::string* error);
  // `mode`: ScanMemory's mode (0 executables, 1 and host processes' modules,
  // 2 every module).
  bool ScanMemory(int mode, const Tick& tick, std::string* error);
  bool ScanCookies(const Tick& tick, std::string* error);
  // The registry scan (its keys, values, class-identifier keys, uninstall
  // entries and start-up values), waited for as the others.
  bool ScanRegistry(const Tick& tick, std::string* error);
  // The entries the last ScanDirectory could not read (folders that could
  // not be listed, files that could not be digested).
  UnreadEntries Unread();
  // The links to folders the last ScanDirectory did not enter.
  UnreadEntries SkippedLinks();
  // Asks a running scan to stop (safe from a signal-handling thread).
  static void CancelScan();

  // Turns the engine's digest cache on (the file digests.cache in the data
  // folder): what follows reads only the files that changed since a scan
  // read them. The engine writes the cache at the end of each scan.
  void UseDigestCache();

  // FileCheck of one file, adding its detection to the list when it is a
  // threat: VELLUM_CHECK_FOUND, VELLUM_CHECK_NOT_FOUND, ...
  int32_t CheckFile(const std::string& path);
  // FileCheckMem of `bytes`: VELLUM_CHECK_FOUND when their digest is a
  // listed one (nothing is added to the list), VELLUM_CHECK_NOT_FOUND, ...
  int32_t CheckBytes(const std::string& bytes);
  // Sets what the following folder scans leave out; false with `*error`
  // naming the option and value the engine refused.
  bool SetScanFilter(const ScanFilter& filter, std::string* error);

  // The remediation exports, on the current detection (SelectDetection) of
  // the engine of the one session; each returns the export's code as it is
  // (VELLUM_ACTION_OK, VELLUM_ACTION_BROWSER_RUNNING, a system error code,
  // ...). `target` is the quarantine file to write, `copy` the one to read
  // back (the working copy of a restore), `path` where a restore puts it.
  static int32_t QuarantineFile(const std::string& target);
  static int32_t RemoveFile();
  static int32_t RestoreFile(const std::string& copy, const std::string& path);
  static int32_t QuarantineCookie(const std::string& target);
  static int32_t RemoveCookie();
  static int32_t RestoreCookie(const std::string& copy, const std::string& path);
  // The process detection's: RemoveMemory answers 1 when the process's file
  // was deleted once it ended and 0 when not.
  static int32_t QuarantineMemory(const std::string& target);
  static int32_t RemoveMemory();
  static int32_t QuarantineRegistry(const std::string& target);
  static int32_t RemoveRegistry();
  static int32_t RestoreRegistry(const std::string& copy);
  // The engine's automatic action (GetAutoAction: 0 report, 1 quarantine,
  // 2 remove), or -1 when it cannot be read.
  static int32_t AutomaticAction();

  // The detection list.
  std::vector<Detection> Detections();
  void ClearDetections();
  // Makes the detection `id` current (for the remediation exports).
  bool SelectDetection(int32_t id);
  bool SaveDetections(const std::string& path);
  bool LoadDetections(const std::string& path);

  ThreatDescription Describe(const std::string& threat);
  std::string DefinitionsVersion();
  // The first file of the engine's registry it could not read or parse
  // (SCommand "REGISTRYUNREAD"); "" when there is none.
  std::string UnreadableRegistryFile();
  std::string DefinitionsDate();
  // The bytes the engine has read from files for their digests since it
  // was made (SCommand "BYTESREAD"); 0 from an engine that does not tell.
  uint64_t BytesRead();
  static std::string EngineVersion();  // no engine needed

  // The definition-table walks.
  std::vector<std::string> Variants();
  std::vector<std::string> RestrictedZones();
  std::vector<std::string> RestrictedAddresses();
  std::vector<std::string> ActiveXNames();
  std::vector<std::string> Trusted();
  // AddTrust and RemoveTrust of one threat name: VELLUM_TRUST_*.
  int32_t TrustThreat(const std::string& threat);
  int32_t UntrustThreat(const std::string& threat);

 private:
  EngineSession(std::string data_folder, std::unique_ptr<FolderLock> lock);
  // Waits for the end of the scan started after `ends_before` status events
  // "ended" (EndsSoFar), then for state 3.
  bool WaitEnd(uint64_t ends_before, const Tick& tick);

  std::string data_folder_;
  std::unique_ptr<FolderLock> lock_;  // released after the engine is disposed of
};

// Converts a BSTR of the engine (UTF-16) to UTF-8.
std::string Utf8FromBstr(const void* bstr);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_ENGINE_SESSION_H_
