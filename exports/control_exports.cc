// IsIdle, GetError, Pause, Resume, Cancel, SCommand and the event
// registrations.
#include "exports/engine_pointer.h"
#include "engine/scommand.h"

// A host sizes its buffer by the macro, and the engine zeroes as many bytes as its own constant
// says. If the constant grew alone, the zeroing would run past the host's buffer, so a mismatch
// stops the build.
static_assert(vellum::kRegistryUnreadBuffer == VELLUM_TEXT_BUFFER_SIZE,
              "the header documents the buffer of SCommand(\"REGISTRYUNREAD\")");

using vellum::Shielded;
using vellum::TheEngine;

extern "C" {

vellum_long VELLUM_CALL IsIdle(void) {
  vellum::ScanEngine* engine = TheEngine();
  return engine == nullptr ? VELLUM_CONTROL_NO_ENGINE : engine->IsIdle();
}

vellum_long VELLUM_CALL GetError(void) {
  vellum::ScanEngine* engine = TheEngine();
  return engine == nullptr ? VELLUM_ERROR_NO_ENGINE : engine->GetError();
}

vellum_long VELLUM_CALL Pause(void) {
  vellum::ScanEngine* engine = TheEngine();
  return engine == nullptr ? VELLUM_CONTROL_NO_ENGINE : engine->Pause();
}

vellum_long VELLUM_CALL Resume(void) {
  vellum::ScanEngine* engine = TheEngine();
  return engine == nullptr ? VELLUM_CONTROL_NO_ENGINE : engine->Resume();
}

vellum_long VELLUM_CALL Cancel(void) {
  vellum::ScanEngine* engine = TheEngine();
  return engine == nullptr ? VELLUM_CONTROL_NO_ENGINE : engine->Cancel();
}

vellum_long VELLUM_CALL SCommand(const char* command, vellum_long* length,
                                 char* buffer) {
  // Making the answer texts can fail to allocate, and no exception may cross into a C host, so
  // such a failure comes back as an unknown command.
  return Shielded(VELLUM_COMMAND_UNKNOWN, [&]() -> vellum_long {
    // The engine writes an int32_t, so the length travels through a local of that type. It starts
    // with the host's value because an unknown command writes no length: a host's 64 then comes
    // back as 64.
    int32_t answer_length = length != nullptr ? static_cast<int32_t>(*length) : 0;
    const int32_t result = vellum::SCommand(
        TheEngine(), command, length != nullptr ? &answer_length : nullptr, buffer);
    if (length != nullptr) *length = answer_length;
    return result;
  });
}

// The host's callback types carry BSTR, the engine's char16_t*: the same
// 16-bit code units behind the same calling convention.
void VELLUM_CALL RegisterStatusEvent(VellumStatusEvent callback) {
  // Without an engine the callback is dropped, not kept for later, so a host has to register after
  // creating the engine.
  if (vellum::ScanEngine* engine = TheEngine()) {
    engine->RegisterStatusEvent(
        reinterpret_cast<vellum::StatusCallback>(callback));
  }
}

void VELLUM_CALL UnRegisterStatusEvent(void) {
  // Unregistering is registering null; the other two events do the same.
  if (vellum::ScanEngine* engine = TheEngine()) engine->RegisterStatusEvent(nullptr);
}

void VELLUM_CALL RegisterScanningEvent(VellumScanningEvent callback) {
  if (vellum::ScanEngine* engine = TheEngine()) {
    engine->RegisterScanningEvent(
        reinterpret_cast<vellum::ScanningCallback>(callback));
  }
}

void VELLUM_CALL UnRegisterScanningEvent(void) {
  if (vellum::ScanEngine* engine = TheEngine()) engine->RegisterScanningEvent(nullptr);
}

void VELLUM_CALL RegisterDiscoveryEvent(VellumDiscoveryEvent callback) {
  if (vellum::ScanEngine* engine = TheEngine()) {
    engine->RegisterDiscoveryEvent(
        reinterpret_cast<vellum::DiscoveryCallback>(callback));
  }
}

void VELLUM_CALL UnRegisterDiscoveryEvent(void) {
  if (vellum::ScanEngine* engine = TheEngine()) engine->RegisterDiscoveryEvent(nullptr);
}

}  // extern "C"
