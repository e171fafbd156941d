// The object kinds of a detection (ItemRecord::ObjectKind), which are also
// the codes of its discovery event: what was found, and so how it is acted
// on. The scans record them; the remediation and the automatic action read
// them. They cannot fail.
#ifndef VELLUM_RECORDS_OBJECT_KINDS_H_
#define VELLUM_RECORDS_OBJECT_KINDS_H_

#include <cstdint>

namespace vellum {

inline constexpr int32_t kObjectFileByDigest = 0;  // a file whose digest matched
inline constexpr int32_t kObjectFileByRule = 1;    // a file a name rule matched
inline constexpr int32_t kObjectProcessModule = 2; // a module of a running program
inline constexpr int32_t kObjectStartupValue = 3;
inline constexpr int32_t kObjectRegistryKey = 4;
inline constexpr int32_t kObjectClassKey = 5;
inline constexpr int32_t kObjectUninstallEntry = 6;
inline constexpr int32_t kObjectCookie = 7;        // a cookie file or a store's row
inline constexpr int32_t kObjectRegistryValue = 8;

}  // namespace vellum

#endif  // VELLUM_RECORDS_OBJECT_KINDS_H_
