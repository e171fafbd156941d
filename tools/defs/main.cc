// vellum-defs: the definitions tools for definitions authors (compile, dump,
// diff, info, import); defs_command.h holds the command line.
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/defs/defs_command.h"
#include "vellum/build_keys.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0),
                                           argv + (argc > 0 ? argc : 0));
  return vellum::defs::RunDefsCommand(arguments, vellum::platform::DefaultPlatform(),
                                      vellum::keys::kLoadKey, std::cout, std::cerr);
}
