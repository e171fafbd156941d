// Fuzz target: a feed read as misp-json by vellum-defs import
// (feed_import_fuzz.h says what every input must give).
#include "feed_import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzFeedImport("misp-json", data, size);
}
