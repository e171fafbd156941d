// vellum-defs: the definitions tools for definitions authors (compile, dump,
// diff, info, import, publish, verify); defs_command.h holds the command line.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/defs/defs_command.h"
#include "vellum/build_keys.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0),
                                           argv + (argc > 0 ? argc : 0));
  // The password of publish's secret key, never an argument (the process
  // list would show it).
  std::optional<std::string> key_password;
  if (const char* password = std::getenv("VELLUM_KEY_PASSWORD")) key_password = password;
  return vellum::defs::RunDefsCommand(arguments, vellum::platform::DefaultPlatform(),
                                      vellum::keys::kLoadKey, std::cout, std::cerr,
                                      key_password);
}
