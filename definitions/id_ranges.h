// The two ranges of threat ids: the publisher's definitions ("Vod.DAT" and
// its deltas) number their threats from 1 to 49151, the local layer of
// imported indicators ("Local.DAT") from 49152 to 65535, so that the two
// never name one threat with one id. KeepIds wraps the handlers a reader is
// given so that every record that carries a definition id outside a range
// (SpywareInfo, ActiveX, AddRemove, CLSID, Cookies, DoNotUnregister,
// Inclusions, MD5, Registry, Startup, FileMD5, FileSHA1, FileSHA256) is
// dropped before it reaches a table; records without a definition id (the
// header, Categories, Threats, CLSIDKey, Extensions, RestrictedIPs,
// RestrictedZones) and the section ends pass unchanged.
#ifndef VELLUM_DEFINITIONS_ID_RANGES_H_
#define VELLUM_DEFINITIONS_ID_RANGES_H_

#include <cstdint>

#include "definitions/definitions_reader.h"

namespace vellum {

inline constexpr int32_t kFirstLocalId = 49152;
inline constexpr int32_t kLastLocalId = 65535;

enum class IdRange {
  kPublisher,  // 1 to kFirstLocalId - 1
  kLocal,      // kFirstLocalId to kLastLocalId
};

// True when `id` belongs to `range`.
bool InIdRange(IdRange range, int32_t id);

// `handlers` with each id-bearing slot dropping the records whose id is
// outside `range`; an empty slot stays empty.
DefinitionsHandlers KeepIds(DefinitionsHandlers handlers, IdRange range);

}  // namespace vellum

#endif  // VELLUM_DEFINITIONS_ID_RANGES_H_
