// The one table that turns errno values into the Windows system error codes
// the engine speaks on every platform.
#ifndef VELLUM_PLATFORM_POSIX_POSIX_ERROR_H_
#define VELLUM_PLATFORM_POSIX_POSIX_ERROR_H_

#include <string>

#include "platform/platform.h"

namespace vellum::platform {

// `path`, when given, tells "file not found" (2) from "path not found" (3)
// for ENOENT: 3 when the file's folder does not exist either.
Error PosixError(int error_number, const std::string* path = nullptr);

}  // namespace vellum::platform

#endif  // VELLUM_PLATFORM_POSIX_POSIX_ERROR_H_
