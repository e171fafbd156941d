/*
 * Matches a command against fixed names one after another and turns the engine's answer into text.
 * Each recognised command ends in one helper that fills the caller's length and buffer, so cutting
 * and termination follow one rule. Without an engine, the commands that need one still pass a null
 * text to it: the host gets the preset length and a zeroed buffer along with the error code. A
 * null or unknown command returns before either out is touched.
 */
#include "engine/scommand.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/engine_state.h"
#include "engine/scan_engine.h"

namespace vellum {

namespace {

// Presets the length, zeroes the buffer, then copies the text cut to fit
// the buffer with its terminator.
void Answer(const std::string* text, int32_t preset, size_t buffer_size,
            int32_t* length, char* buffer) {
  if (length != nullptr) *length = preset;
  if (buffer != nullptr) std::memset(buffer, 0, buffer_size);
  if (text == nullptr) return;
  // The last byte is kept for the terminator left by the zeroing, and the length tells what was
  // copied, not what was available: a 12-character text for a 10-byte buffer reports 9.
  const size_t copied = std::min(text->size(), buffer_size - 1);
  if (buffer != nullptr) std::memcpy(buffer, text->data(), copied);
  if (length != nullptr) *length = static_cast<int32_t>(copied);
}

}  // namespace

int32_t SCommand(ScanEngine* engine, const char* command, int32_t* length,
                 char* buffer) {
  if (command == nullptr) return kCommandUnknown;
  if (std::strcmp(command, "VERSION") == 0) {
    const std::string version = kEngineVersionText;
    Answer(&version, 9, 10, length, buffer);
    return 0;
  }
  if (std::strcmp(command, "DEFVERSION") == 0) {
    Answer(engine != nullptr ? &engine->DefinitionsVersion() : nullptr, 13, 14,
           length, buffer);
    return engine != nullptr ? 0 : kCommandNoEngine;
  }
  if (std::strcmp(command, "BYTESREAD") == 0) {
    const std::string count =
        engine != nullptr ? std::to_string(engine->DigestBytesRead()->load()) : std::string();
    // An unsigned 64-bit count needs at most 20 digits, so 21 bytes hold it with its terminator.
    Answer(engine != nullptr ? &count : nullptr, 20, 21, length, buffer);
    return engine != nullptr ? 0 : kCommandNoEngine;
  }
  if (std::strcmp(command, "DEFDATE") == 0) {
    Answer(engine != nullptr ? &engine->DefinitionsDate() : nullptr, 9, 10,
           length, buffer);
    return engine != nullptr ? 0 : kCommandNoEngine;
  }
  if (std::strcmp(command, "LOCALLAYER") == 0) {
    if (engine == nullptr) {
      Answer(nullptr, 0, 10, length, buffer);
      return kCommandNoEngine;
    }
    const int32_t layer = engine->LocalLayer();
    const std::string answer = layer == kLocalLayerLoaded    ? "loaded"
                               : layer == kLocalLayerRefused ? "refused"
                                                             : "none";
    Answer(&answer, 0, 10, length, buffer);
    return 0;
  }
  if (std::strcmp(command, "REGISTRYUNREAD") == 0) {
    if (engine == nullptr) {
      Answer(nullptr, 0, kRegistryUnreadBuffer, length, buffer);
      return kCommandNoEngine;
    }
    const std::string file = engine->Platform().UnreadableRegistryFile();
    Answer(&file, 0, kRegistryUnreadBuffer, length, buffer);
    return 0;
  }
  return kCommandUnknown;
}

}  // namespace vellum
