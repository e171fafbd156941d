// Fuzz target: a feed read as hash-signatures by vellum-defs import
// (feed_import_fuzz.h says what every input must give).
#include "feed_import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzFeedImport("hash-signatures", data, size);
}
