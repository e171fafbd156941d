// The version texts a host asks for by command.
#ifndef VELLUM_ENGINE_SCOMMAND_H_
#define VELLUM_ENGINE_SCOMMAND_H_

#include <cstddef>
#include <cstdint>

namespace vellum {

class ScanEngine;

inline constexpr int32_t kCommandUnknown = -1;
inline constexpr int32_t kCommandNoEngine = -2;

// "VERSION": the engine version (needs no engine). "DEFVERSION" and
// "DEFDATE": the loaded definitions' version and date (-2 without an
// engine). "BYTESREAD": in decimal, the bytes the engine has read from
// files to take their digests since it was made (-2 without an engine).
// "REGISTRYUNREAD": the path of the first registry file the engine could
// not read at all (Platform::UnreadableRegistryFile), "" when there is
// none, in a buffer of kRegistryUnreadBuffer bytes (-2 without an engine).
// "LOCALLAYER": what the last full definitions load did with the local
// layer "Local.DAT": "none" (there was none), "loaded" or "refused" (it was
// damaged and left out; the publisher's definitions loaded all the same), in
// a buffer of 10 bytes (-2 without an engine). Anything else: -1. Commands compare case-sensitively. The buffer holds 10
// bytes ("VERSION", "DEFDATE"), 14 ("DEFVERSION") or 21 ("BYTESREAD"); a
// longer text is cut to fit with its terminator. Null length or buffer
// pointers are not written through.
inline constexpr size_t kRegistryUnreadBuffer = 4096;
int32_t SCommand(ScanEngine* engine, const char* command, int32_t* length,
                 char* buffer);

}  // namespace vellum

#endif  // VELLUM_ENGINE_SCOMMAND_H_
