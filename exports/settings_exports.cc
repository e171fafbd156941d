// AutoRestore, GetAutoAction, SetAutoAction.
//
// The settings live in memory from the engine's creation. SetAutoAction
// stores them and writes the settings file "AutoConfig.dat" into the data
// folder (nothing else names a folder for it); GetAutoAction returns them.
#include "autoaction/settings_file.h"
#include "exports/engine_pointer.h"
#include "text/wide_text.h"
#include "vellum/build_keys.h"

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

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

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
    const vellum::AutoActionSettings settings = engine->SettingsSnapshot();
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

vellum_long VELLUM_CALL SetAutoAction(vellum_long auto_start, vellum_long action,
                                      vellum_long reload, char* prefix,
                                      char* startup_folder, char* quarantine_folder,
                                      char* fourth_text, char* /*key_text*/) {
  vellum::ScanEngine* engine = TheEngine();
  if (engine == nullptr) return VELLUM_SETTINGS_NO_ENGINE;
  // The result reports nothing of the file: 0 whether or not it was written.
  return vellum::Shielded(VELLUM_OK, [&]() -> vellum_long {
    vellum::AutoActionSettings settings = engine->SettingsSnapshot();
    settings.auto_start = auto_start;
    settings.automatic_action = action;
    settings.reload_detections = reload;
    settings.quarantine_name_prefix = TextOrEmpty(prefix);
    settings.startup_data_folder = TextOrEmpty(startup_folder);
    settings.quarantine_folder = TextOrEmpty(quarantine_folder);
    settings.fourth_text = TextOrEmpty(fourth_text);
    // The fifth text is always the built-in one, whatever the host passed.
    settings.stored_key_text = vellum::keys::kStoredKeyText;
    // A scan running meanwhile sees the old settings or the new, never a mix.
    engine->ReplaceSettings(settings);
    vellum::SettingsFile(engine->Platform())
        .Save(engine->DataFolder() + vellum::platform::PathSeparator() +
                  vellum::SettingsFile::kFileName,
              settings);
    return VELLUM_OK;
  });
}

}  // extern "C"
