// Fuzz target: the vellum command's detections.state as anyone who can
// write the data folder may leave it. The records read have ids in range,
// and the text written of them reads back to the same records and text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vellum/store/detection_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<vellum::cli::StoredDetection> states =
      vellum::cli::ParseDetectionStates(text);
  for (const vellum::cli::StoredDetection& stored : states) {
    if (stored.detection.id < 1 || stored.detection.auto_status < 0 ||
        stored.detection.auto_status > 2 ||
        (stored.detection.process && *stored.detection.process < 1)) {
      std::abort();
    }
  }
  const std::string written = vellum::cli::DetectionStatesText(states);
  const std::vector<vellum::cli::StoredDetection> again =
      vellum::cli::ParseDetectionStates(written);
  if (again.size() != states.size() ||
      vellum::cli::DetectionStatesText(again) != written) {
    std::abort();
  }
  for (size_t i = 0; i < states.size(); ++i) {
    const vellum::cli::StoredDetection& a = states[i];
    const vellum::cli::StoredDetection& b = again[i];
    if (a.detection.id != b.detection.id || a.action != b.action ||
        a.quarantine_file != b.quarantine_file || a.identity != b.identity ||
        a.detection.process != b.detection.process || a.registry != b.registry) {
      std::abort();
    }
  }
  return 0;
}
