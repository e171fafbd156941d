// QuarantineContext: what the quarantine store needs of the engine (the
// platform, the quarantine cipher, the OS kind, whether the engine is
// ready), so that the store works and is tested without an engine; and the
// context of an engine.
#ifndef VELLUM_REMEDY_QUARANTINE_CONTEXT_H_
#define VELLUM_REMEDY_QUARANTINE_CONTEXT_H_

#include <cstdint>

#include "cipher/blowfish.h"
#include "platform/platform.h"

namespace vellum {

class ScanEngine;

struct QuarantineContext {
  platform::Platform& platform;
  const BlowfishCipher* cipher;  // null before a successful definitions load
  int32_t os_kind;               // OsKind: 4 or lower moves in legacy mode
  bool ready;                    // false: every operation refuses with 4
};

// The engine's context. Ready when the engine is in state 3, or when
// `from_scanner`: the automatic actions of a scan run while the scan holds
// state 2, and take effect then (only the loader replaces the cipher, and
// it never runs during a scan).
QuarantineContext QuarantineContextOf(ScanEngine& engine, bool from_scanner);

}  // namespace vellum

#endif  // VELLUM_REMEDY_QUARANTINE_CONTEXT_H_
