// Fuzz target: a registry root file as a crash, a full disk or a hostile
// user may leave it, in both forms: the engine's own store and a Wine
// prefix's files (#time, #class and #link lines, \x escapes of up to four
// digits, octal escapes, the "relative to" header). The parser must refuse
// it or accept it, never crash, and an accepted text must load into a root
// and save back to a text that loads to the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_text.h"
#include "platform/registry/registry_tree.h"

namespace {

void Check(std::string_view text, vellum::platform::RegistryTextForm form) {
  std::vector<vellum::platform::RegistryTextKey> keys;
  std::vector<std::string> header;
  if (vellum::platform::ParseRegistryText(text, form, &keys, &header) !=
      vellum::platform::kOk) {
    if (!keys.empty() || !header.empty()) std::abort();  // a refused text yields nothing
    return;
  }
  vellum::platform::RegistryTreeOptions options;
  options.clock = [] { return int64_t{0}; };
  options.max_value_bytes = uint64_t{16} << 20;
  options.form = form;
  vellum::platform::RegistryTree tree(options);
  if (tree.LoadKeys(vellum::platform::kLocalMachine, keys) != vellum::platform::kOk) {
    return;  // parsed, but holds names or sizes the tree refuses
  }
  std::string saved;
  if (tree.SaveKeyText(vellum::platform::kLocalMachine, header, &saved) !=
      vellum::platform::kOk) {
    std::abort();
  }
  std::vector<vellum::platform::RegistryTextKey> again_keys;
  std::vector<std::string> again_header;
  if (vellum::platform::ParseRegistryText(saved, form, &again_keys, &again_header) !=
      vellum::platform::kOk) {
    std::abort();
  }
  vellum::platform::RegistryTree again(options);
  if (again.LoadKeys(vellum::platform::kLocalMachine, again_keys) != vellum::platform::kOk) {
    std::abort();
  }
  std::string resaved;
  again.SaveKeyText(vellum::platform::kLocalMachine, again_header, &resaved);
  if (resaved != saved) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text, vellum::platform::RegistryTextForm::kBytes);
  Check(text, vellum::platform::RegistryTextForm::kWine);
  return 0;
}
