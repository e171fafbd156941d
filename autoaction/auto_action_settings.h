// What the engine does on its own with detections (report, quarantine or
// remove), whether it saves its detections when disposed of, the folder and
// name prefix of automatic quarantine files, and three texts it only keeps.
#ifndef VELLUM_AUTOACTION_AUTO_ACTION_SETTINGS_H_
#define VELLUM_AUTOACTION_AUTO_ACTION_SETTINGS_H_

#include <cstdint>
#include <string>

namespace vellum {

// The values of `automatic action`.
inline constexpr int32_t kActionReport = 0;
inline constexpr int32_t kActionQuarantine = 1;
inline constexpr int32_t kActionRemove = 2;

struct AutoActionSettings {
  int32_t auto_start = 0;         // kept and returned, not acted on
  int32_t automatic_action = 0;   // kAction*; any other value: not recorded
  int32_t reload_detections = 0;  // 1: the detections are saved at disposal
  std::string quarantine_name_prefix;
  std::string startup_data_folder;  // kept and returned, not acted on
  std::string quarantine_folder;
  std::string fourth_text;          // kept and returned, not acted on
  std::string stored_key_text;      // empty until the host sets the settings
};

}  // namespace vellum

#endif  // VELLUM_AUTOACTION_AUTO_ACTION_SETTINGS_H_
