// The pieces of the engine that the detection queries read
// (detections/detection_queries.h): its lock, its ready state, its
// detection list, its definition tables and its platform.
#ifndef VELLUM_ENGINE_DETECTION_SOURCES_H_
#define VELLUM_ENGINE_DETECTION_SOURCES_H_

#include "detections/detection_queries.h"
#include "engine/engine_state.h"
#include "engine/scan_engine.h"

namespace vellum {

inline DetectionSources DetectionSourcesOf(ScanEngine& engine) {
  return DetectionSources{engine.Lock(),
                          [&engine] { return engine.State() == kStateReady; },
                          engine.Detections(), engine.Tables(), engine.Platform()};
}

}  // namespace vellum

#endif  // VELLUM_ENGINE_DETECTION_SOURCES_H_
