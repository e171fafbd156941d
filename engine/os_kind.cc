/*
 * Sorts a system version by platform first, then by major and minor number; combinations that
 * match no case give kOsUnknown.
 */
#include "engine/os_kind.h"

namespace vellum {

OsKind OsKindOf(const platform::OsVersion& version) {
  using platform::OsVersion;
  switch (version.platform) {
    case OsVersion::kWindows9x:
      if (version.major != 4) return kOsUnknown;
      if (version.minor == 0) return kOsWindows95;
      if (version.minor == 10) return kOsWindows98;
      if (version.minor == 90) return kOsWindowsMe;
      return kOsUnknown;
    case OsVersion::kWindowsNt:
      // Older NT majors count as NT 4 too, so 3.51 gives kOsWindowsNt4.
      if (version.major <= 4) return kOsWindowsNt4;
      if (version.major == 5) {
        if (version.minor == 0) return kOsWindows2000;
        if (version.minor == 1) return kOsWindowsXp;
        if (version.minor == 2) return kOsWindows2003;
      }
      // Open upwards: 6.1 and 10.0 both give kOsWindowsNt6.
      if (version.major >= 6) return kOsWindowsNt6;
      return kOsUnknown;  // 5.x beyond 5.2
    case OsVersion::kPosix:
      return kOsPosix;
    default:
      return kOsUnknown;
  }
}

}  // namespace vellum
