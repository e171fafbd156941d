// P({"a", "b", "c"}): the parts joined with the platform's separator, as the
// engine's own paths are written on the system the tests run on.
#ifndef VELLUM_TESTS_SUPPORT_JOINED_PATH_H_
#define VELLUM_TESTS_SUPPORT_JOINED_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vellum::test_support {

inline std::string P(std::initializer_list<std::string_view> parts) {
  std::string path;
  for (std::string_view part : parts) {
    if (!path.empty()) path += platform::PathSeparator();
    path += part;
  }
  return path;
}

}  // namespace vellum::test_support

#endif  // VELLUM_TESTS_SUPPORT_JOINED_PATH_H_
