// MakeQuarantineName: the path of one automatic quarantine file, and the
// folder those files go to.
#ifndef VELLUM_SCAN_QUARANTINE_NAME_H_
#define VELLUM_SCAN_QUARANTINE_NAME_H_

#include <string>

#include "autoaction/auto_action_settings.h"
#include "platform/platform.h"

namespace vellum {

// The name of the data folder's own quarantine folder.
inline constexpr char kDataQuarantineFolderName[] = "quarantine";

// The folder of the automatic quarantine files: the settings' quarantine
// folder; when that is empty, the data folder's own quarantine folder (the
// data folder, the path separator and "quarantine"), never the top of the
// file system.
std::string AutomaticQuarantineFolder(const AutoActionSettings& settings,
                                      const std::string& data_folder);

// Creates the data folder's own quarantine folder when the settings name
// none and it is missing; a folder the host names is never created. 0, or
// the error of the creation (183 is no error: the folder, or something
// else at its name, is there; the quarantine's own link-safe move then
// decides).
platform::Error PrepareAutomaticQuarantineFolder(platform::Platform& platform,
                                                 const AutoActionSettings& settings,
                                                 const std::string& data_folder);

// AutomaticQuarantineFolder, the path separator, the quarantine name
// prefix, the tick count as a signed decimal ("%d") and ".qrt": with the
// folder C:\QUAR, the prefix Q and the tick count 4711, C:\QUAR\Q4711.qrt.
// Two quarantines within one tick would get one name and the second would
// replace the first: while the name names an existing file (or folder), the
// number is raised by one until it names none.
std::string MakeQuarantineName(platform::Platform& platform,
                               const AutoActionSettings& settings,
                               const std::string& data_folder);

}  // namespace vellum

#endif  // VELLUM_SCAN_QUARANTINE_NAME_H_
