/*
 * Builds the path of a quarantine file from a folder, a prefix and a running number, and creates
 * the fallback folder when the settings give none. Preparing and naming both take the folder from
 * one function, so the folder created is the one the names point into. Naming itself creates
 * nothing.
 */
#include "scan/quarantine_name.h"

#include <cstdint>

namespace vellum {

namespace {

std::string NameFor(const std::string& folder, const std::string& prefix,
                    uint32_t number) {
  // The cast turns the upper half of the range negative: 4294967295 gives "-1", and the next
  // number tried gives "0".
  return folder + platform::PathSeparator() + prefix +
         std::to_string(static_cast<int32_t>(number)) + ".qrt";
}

bool Taken(platform::Platform& platform, const std::string& path) {
  uint64_t size = 0;
  return platform.FileSize(path, &size) == platform::kOk;
}

}  // namespace

std::string AutomaticQuarantineFolder(const AutoActionSettings& settings,
                                      const std::string& data_folder) {
  if (!settings.quarantine_folder.empty()) return settings.quarantine_folder;
  return data_folder + platform::PathSeparator() + kDataQuarantineFolderName;
}

platform::Error PrepareAutomaticQuarantineFolder(platform::Platform& platform,
                                                 const AutoActionSettings& settings,
                                                 const std::string& data_folder) {
  if (!settings.quarantine_folder.empty()) return platform::kOk;
  const platform::Error error =
      platform.CreateFolder(AutomaticQuarantineFolder(settings, data_folder));
  // From the second quarantine on, the folder is normally there already, so this error counts as
  // success.
  return error == platform::kAlreadyExists ? platform::kOk : error;
}

std::string MakeQuarantineName(platform::Platform& platform,
                               const AutoActionSettings& settings,
                               const std::string& data_folder) {
  const std::string folder = AutomaticQuarantineFolder(settings, data_folder);
  // Counted unsigned, so that the number wraps as the tick count does and
  // is written signed, as "%d" writes it.
  uint32_t number = platform.TickCount();
  std::string name = NameFor(folder, settings.quarantine_name_prefix, number);
  while (Taken(platform, name)) {
    name = NameFor(folder, settings.quarantine_name_prefix, ++number);
  }
  return name;
}

}  // namespace vellum
