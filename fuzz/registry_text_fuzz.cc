// Fuzz target: a registry root file as a crash, a full disk or a hostile
// user may leave it. The parser must refuse it or accept it, never crash,
// and an accepted text must load into a root and save back to a text that
// loads to the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/registry_text.h"
#include "platform/registry_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vellum::platform::RegistryTextKey> keys;
  if (vellum::platform::ParseRegistryText(text, &keys) != vellum::platform::kOk) {
    if (!keys.empty()) std::abort();  // a refused text yields nothing
    return 0;
  }
  vellum::platform::RegistryTreeOptions options;
  options.clock = [] { return int64_t{0}; };
  options.max_value_bytes = uint64_t{16} << 20;
  vellum::platform::RegistryTree tree(options);
  if (tree.LoadRoot(vellum::platform::kLocalMachine, text) != vellum::platform::kOk) {
    return 0;  // parsed, but holds names or sizes the tree refuses
  }
  const std::string saved = tree.SaveRoot(vellum::platform::kLocalMachine);
  vellum::platform::RegistryTree again(options);
  if (again.LoadRoot(vellum::platform::kLocalMachine, saved) != vellum::platform::kOk) {
    std::abort();
  }
  if (again.SaveRoot(vellum::platform::kLocalMachine) != saved) std::abort();
  return 0;
}
