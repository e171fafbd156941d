// Registry helpers shared by the registry scan and the registry actions:
// writing a text value, and a holder that owns at most one open key.
#ifndef VELLUM_ENGINE_REGISTRY_HELPERS_H_
#define VELLUM_ENGINE_REGISTRY_HELPERS_H_

#include <string>

#include "platform/platform.h"

namespace vellum {

// Creates or opens root\key_path (read, create-subkey and set-value access),
// writes `text` with its terminating zero as a string value named
// `value_name`, closes the key. Returns the system's error code (0 on
// success); when the key cannot be created or opened nothing is written.
platform::Error WriteRegistryText(platform::Platform& platform,
                                  platform::RegKey root,
                                  const std::string& key_path,
                                  const std::string& text,
                                  const std::string& value_name);

// Holds at most one open key and closes it when destroyed.
class RegistryKeyHolder {
 public:
  explicit RegistryKeyHolder(platform::Platform& platform)
      : platform_(platform) {}
  ~RegistryKeyHolder();
  RegistryKeyHolder(const RegistryKeyHolder&) = delete;
  RegistryKeyHolder& operator=(const RegistryKeyHolder&) = delete;

  // Opens parent\path. On failure returns the system's error and keeps the
  // key it held; on success closes the key held before, holds the new one
  // and returns 0.
  platform::Error Open(platform::RegKey parent, const std::string& path,
                       uint32_t access);
  // Closes the held key (0 when none was held) and holds none.
  platform::Error Close();
  platform::Error SetValue(const std::string& name, uint32_t type,
                           const void* data, uint32_t size);
  bool IsOpen() const { return held_; }
  platform::RegKey Key() const { return key_; }

 private:
  platform::Platform& platform_;
  platform::RegKey key_ = 0;
  bool held_ = false;
};

}  // namespace vellum

#endif  // VELLUM_ENGINE_REGISTRY_HELPERS_H_
