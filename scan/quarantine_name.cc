#include "scan/quarantine_name.h"

#include <cstdint>

namespace vellum {

namespace {

std::string NameFor(const AutoActionSettings& settings, uint32_t number) {
  return settings.quarantine_folder + platform::PathSeparator() +
         settings.quarantine_name_prefix +
         std::to_string(static_cast<int32_t>(number)) + ".qrt";
}

bool Taken(platform::Platform& platform, const std::string& path) {
  uint64_t size = 0;
  return platform.FileSize(path, &size) == platform::kOk;
}

}  // namespace

std::string MakeQuarantineName(platform::Platform& platform,
                               const AutoActionSettings& settings) {
  // Counted unsigned, so that the number wraps as the tick count does and
  // is written signed, as "%d" writes it.
  uint32_t number = platform.TickCount();
  std::string name = NameFor(settings, number);
  while (Taken(platform, name)) name = NameFor(settings, ++number);
  return name;
}

}  // namespace vellum
