// MakeQuarantineName: the path of one automatic quarantine file.
#ifndef VELLUM_SCAN_QUARANTINE_NAME_H_
#define VELLUM_SCAN_QUARANTINE_NAME_H_

#include <string>

#include "autoaction/auto_action_settings.h"
#include "platform/platform.h"

namespace vellum {

// The settings' quarantine folder, the path separator, the quarantine name
// prefix, the tick count as a signed decimal ("%d") and ".qrt": with the
// folder C:\QUAR, the prefix Q and the tick count 4711, C:\QUAR\Q4711.qrt.
// Two quarantines within one tick would get one name and the second would
// replace the first: while the name names an existing file (or folder), the
// number is raised by one until it names none.
std::string MakeQuarantineName(platform::Platform& platform,
                               const AutoActionSettings& settings);

}  // namespace vellum

#endif  // VELLUM_SCAN_QUARANTINE_NAME_H_
