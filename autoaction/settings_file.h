// SettingsFile: the automatic-action settings written to "AutoConfig.dat".
//
// The file is six cipher records (see cipher_records.h), each enciphered
// with the settings key, whose plain bytes are, all numbers 32-bit
// little-endian:
//
//   1  auto start, automatic action, reload detections     (12 bytes)
//   2  n, then the n bytes of the quarantine name prefix   (4 + n bytes)
//   3  the same for the start-up data folder
//   4  the same for the quarantine folder
//   5  the same for the fourth text
//   6  the same for the stored key text
//
// A record holds at most kMaxRecordLength plain bytes, so a text is stored
// with at most kMaxTextLength bytes: a longer one is cut there in the file
// (the settings in memory keep it whole). The engine writes this file and
// never reads it back.
//
// The file is replaced atomically (see platform/atomic_file.h): a failed
// write leaves an old file as it was.
#ifndef VELLUM_AUTOACTION_SETTINGS_FILE_H_
#define VELLUM_AUTOACTION_SETTINGS_FILE_H_

#include <cstddef>
#include <string>

#include "autoaction/auto_action_settings.h"
#include "platform/platform.h"

namespace vellum {

class SettingsFile {
 public:
  // The name of the settings file in its folder. The engine keeps it in the
  // data folder: nothing else names a folder for it.
  static constexpr char kFileName[] = "AutoConfig.dat";
  static constexpr size_t kMaxRecordLength = 512;
  static constexpr size_t kMaxTextLength = kMaxRecordLength - 4;

  explicit SettingsFile(platform::Platform& platform);

  // Replaces the content of `path` with the six records of `settings`.
  // Returns 0 or the error of the write.
  platform::Error Save(const std::string& path, const AutoActionSettings& settings);

 private:
  platform::Platform& platform_;
};

}  // namespace vellum

#endif  // VELLUM_AUTOACTION_SETTINGS_FILE_H_
