// Turns the system's version numbers into the engine's OS kind.
#ifndef VELLUM_ENGINE_OS_KIND_H_
#define VELLUM_ENGINE_OS_KIND_H_

#include "engine/engine_state.h"
#include "platform/platform.h"

namespace vellum {

OsKind OsKindOf(const platform::OsVersion& version);

}  // namespace vellum

#endif  // VELLUM_ENGINE_OS_KIND_H_
