// Fuzz target: the update.state of vellum update as anyone who can write
// the data folder may leave it. The state written of what was read reads
// back to the same state and text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/vellum/store/update_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vellum::cli::UpdateState state = vellum::cli::ParseUpdateState(text);
  const std::string written = vellum::cli::UpdateStateText(state);
  const vellum::cli::UpdateState again = vellum::cli::ParseUpdateState(written);
  if (vellum::cli::UpdateStateText(again) != written || again.version != state.version ||
      again.expires != state.expires || again.installed != state.installed ||
      again.mirror != state.mirror || again.etag != state.etag ||
      again.last_modified != state.last_modified || again.revoked != state.revoked ||
      again.retry_after != state.retry_after) {
    std::abort();
  }
  return 0;
}
