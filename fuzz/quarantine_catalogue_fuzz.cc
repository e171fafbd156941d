// Fuzz target: the vellum command's quarantine catalogue
// (<data folder>/quarantine/catalogue) as anyone who can write the data
// folder may leave it. The entries read are well formed, the next id is
// past each of them, and the text the catalogue writes reads back to the
// same text (entries and the records it keeps as they are alike).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/vellum/store/quarantine_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vellum::cli::QuarantineCatalogue catalogue("/nowhere");
  catalogue.Parse(text);
  for (const vellum::cli::CatalogueEntry& entry : catalogue.Entries()) {
    if (entry.id < 1 || entry.id >= catalogue.NextId() || entry.quarantine_file.empty() ||
        entry.original_path.empty() || (entry.registry && entry.cookie) ||
        catalogue.Find(entry.id) == nullptr) {
      std::abort();
    }
  }
  const std::string written = catalogue.Text();
  vellum::cli::QuarantineCatalogue again("/nowhere");
  again.Parse(written);
  if (again.Text() != written || again.Entries().size() != catalogue.Entries().size() ||
      again.NextId() != catalogue.NextId()) {
    std::abort();
  }
  return 0;
}
