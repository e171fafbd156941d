// Fuzz target: a digest cache file as anything may leave it in the data
// folder. The input is read as it stands, and again with its check put
// right (so that the fuzzer reaches the entries behind the check); a file the
// reader takes as sound must write back byte for byte, and the cache loaded
// from it (through the in-memory platform) holds no more than it did.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/memory_platform.h"
#include "records/digest_cache_file.h"
#include "records/digest_cache_store.h"

namespace {

void Check(const std::string& bytes) {
  std::vector<vellum::DigestCacheEntry> entries;
  const vellum::DigestCacheParse parse = vellum::ParseDigestCache(bytes, &entries);
  if (parse != vellum::DigestCacheParse::kSound) {
    if (!entries.empty()) std::abort();
    return;
  }
  if (entries.size() > vellum::kDigestCacheMaxEntries) std::abort();
  if (vellum::SerializeDigestCache(entries) != bytes) std::abort();

  vellum::platform::testing::MemoryPlatform platform;
  const std::string path = "data/digests.cache";
  platform.PutFile(path, bytes);
  vellum::DigestCacheStore store(platform, path);
  vellum::DigestCache& cache = store.Use();
  if (store.LastLoad() != vellum::DigestCacheLoad::kRead) std::abort();
  if (cache.Size() > entries.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  if (size >= vellum::kDigestCacheHeaderSize) {
    const vellum::DigestBytes check = vellum::DigestCacheCheck(bytes);
    bytes.replace(24, check.size(), reinterpret_cast<const char*>(check.data()), check.size());
    Check(bytes);
  }
  return 0;
}
