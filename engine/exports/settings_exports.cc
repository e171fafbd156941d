// AutoRestore, GetAutoAction, SetAutoAction.
//
// The settings live in memory from the engine's creation; the host can read
// them. Setting them also writes the settings file, which is not yet part of
// the engine, so SetAutoAction refuses and changes nothing.
#include "engine/exports/engine_pointer.h"
#include "engine/wide_text.h"

using vellum::TheEngine;

namespace {

// Converts `text` into a new BSTR through `out` (when not null); false when
// it cannot be allocated.
bool GiveText(vellum::platform::Platform& platform, const std::string& text,
              unsigned short** out) {
  if (out == nullptr) return true;
  vellum::Bstr wide = vellum::ToWideText(platform, text.c_str(), -1);
  *out = reinterpret_cast<unsigned short*>(wide);
  return wide != nullptr;
}

}  // namespace

extern "C" {

vellum_long VELLUM_CALL AutoRestore(void) { return 1; }

vellum_long VELLUM_CALL GetAutoAction(vellum_long* auto_start, vellum_long* action,
                                      vellum_long* reload, unsigned short** prefix,
                                      unsigned short** startup_folder,
                                      unsigned short** quarantine_folder,
                                      unsigned short** fourth_text,
                                      unsigned short** key_text) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_QUERY_NONE;
  return vellum::Shielded(VELLUM_QUERY_NONE, [&]() -> vellum_long {
    const vellum::AutoActionSettings& settings = engine->Settings();
    if (auto_start != nullptr) *auto_start = settings.auto_start;
    if (action != nullptr) *action = settings.automatic_action;
    if (reload != nullptr) *reload = settings.reload_detections;
    vellum::platform::Platform& platform = engine->Platform();
    const bool given =
        GiveText(platform, settings.quarantine_name_prefix, prefix) &&
        GiveText(platform, settings.startup_data_folder, startup_folder) &&
        GiveText(platform, settings.quarantine_folder, quarantine_folder) &&
        GiveText(platform, settings.fourth_text, fourth_text) &&
        GiveText(platform, settings.stored_key_text, key_text);
    return given ? VELLUM_QUERY_OK : VELLUM_QUERY_NONE;
  });
}

vellum_long VELLUM_CALL SetAutoAction(vellum_long, vellum_long, vellum_long, char*,
                                      char*, char*, char*, char*) {
  return VELLUM_SETTINGS_NO_ENGINE;
}

}  // extern "C"
