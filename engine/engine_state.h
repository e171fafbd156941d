// The engine's state word and the codes its control exports return.
#ifndef VELLUM_ENGINE_ENGINE_STATE_H_
#define VELLUM_ENGINE_ENGINE_STATE_H_

#include <cstdint>

namespace vellum {

enum EngineState : int32_t {
  kStateCreated = 0,      // no data folder
  kStateFolderSet = 1,    // data folder and load key set, nothing loaded
  kStateBusy = 2,         // a definitions load or a scan runs
  kStateReady = 3,        // the last load has ended; nothing runs
  kStateDeltaFailed = 4,  // the loader goes on after a failed delta file
};

// OS kinds, as the engine's tests on the system use them.
enum OsKind : int32_t {
  kOsUnknown = 0,
  kOsWindows95 = 1,
  kOsWindows98 = 2,
  kOsWindowsMe = 3,
  kOsWindowsNt4 = 4,
  kOsWindows2000 = 5,
  kOsWindowsXp = 6,
  kOsWindows2003 = 7,
  kOsPosix = 8,  // behaves as the newest NT-class system
  // Windows NT 6.0 and later (Vista to 11; what Wine reports): processes are
  // scanned and files move as on XP.
  kOsWindowsNt6 = 9,
};

// What LoadDat answers (vellum.h: VELLUM_OK, VELLUM_LOAD_*).
inline constexpr int32_t kLoadStarted = 0;
inline constexpr int32_t kLoadRefused = 1;   // the state is not kStateFolderSet
inline constexpr int32_t kLoadNoThread = 5;  // the loader thread could not start

// What Pause, Resume and Cancel answer, and IsIdle (vellum.h: control).
inline constexpr int32_t kControlDone = 0;
inline constexpr int32_t kControlRefused = 1;  // no scan runs, or already (not) paused
inline constexpr int32_t kIdle = 0;
inline constexpr int32_t kNotIdle = 1;

// The error word after a definitions load.
inline constexpr int32_t kLoadErrorNone = 0;
inline constexpr int32_t kLoadErrorCipher = 2;
inline constexpr int32_t kLoadErrorRead = 3;

// What a full load did with the local layer "Local.DAT" (SCommand
// "LOCALLAYER" answers "none", "loaded" or "refused").
inline constexpr int32_t kLocalLayerNone = 0;     // no layer, or no full load yet
inline constexpr int32_t kLocalLayerLoaded = 1;   // merged into the definitions
inline constexpr int32_t kLocalLayerRefused = 2;  // present but not whole: left out

// Status event codes.
inline constexpr int32_t kStatusEnded = 2;
inline constexpr int32_t kStatusLoadStarted = 3;

// The file-size window of the digest test, inclusive.
inline constexpr int32_t kMinimumFileSize = 100;
inline constexpr int32_t kMaximumFileSize = 2000000000;

// The engine's own version text.
inline constexpr char kEngineVersionText[] = "v1.02.14";

}  // namespace vellum

#endif  // VELLUM_ENGINE_ENGINE_STATE_H_
