// cache_load_bench: the time to load a digest cache of N entries (1,000,000
// by default) at the first use of the cache, as a scan pays it: the file
// read whole, its check verified and its entries put in the table
// (DigestCacheStore::Use). cache_bench.sh runs it beside the definitions
// load of as many digests (load_bench) and prints the ratio.
//
//   cache_load_bench [--rounds N] [--entries N] FOLDER
//
// Writes FOLDER/digests.cache (random stamps and digests, all seen today),
// then loads it `rounds` times, each into a fresh store, and prints each
// round and a last line "median cache_load_s=S file_bytes=B".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "records/digest_cache_file.h"
#include "records/digest_cache_store.h"

int main(int argc, char** argv) {
  int rounds = 3;
  size_t entries = 1000000;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (argument == "--entries" && i + 1 < argc) {
      entries = static_cast<size_t>(std::atoll(argv[++i]));
    } else {
      folder = argument;
    }
  }
  if (folder.empty() || rounds < 1 || entries > vellum::kDigestCacheDefaultLimit) {
    std::fprintf(stderr, "usage: cache_load_bench [--rounds N] [--entries N<=1000000] FOLDER\n");
    return 1;
  }
  vellum::platform::Platform& platform = vellum::platform::DefaultPlatform();
  const std::string path = folder + "/digests.cache";
  const uint32_t today = static_cast<uint32_t>(platform.Now() / 86400);
  std::mt19937_64 random(1);
  std::vector<vellum::DigestCacheEntry> made(entries);
  for (vellum::DigestCacheEntry& entry : made) {
    entry.stamp = {2049, random(), random() % (1 << 24), static_cast<int64_t>(random() >> 2),
                   static_cast<int64_t>(random() >> 2)};
    for (uint8_t& byte : entry.digest) byte = static_cast<uint8_t>(random());
    entry.last_seen_day = today;
  }
  const std::string bytes = vellum::SerializeDigestCache(made);
  made.clear();
  made.shrink_to_fit();
  if (vellum::platform::WriteFileAtomically(platform, path, bytes) != vellum::platform::kOk) {
    std::fprintf(stderr, "%s could not be written\n", path.c_str());
    return 1;
  }
  std::vector<double> seconds;
  for (int round = 0; round < rounds; ++round) {
    vellum::DigestCacheStore store(platform, path);
    const auto start = std::chrono::steady_clock::now();
    const size_t loaded = store.Use().Size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (store.LastLoad() != vellum::DigestCacheLoad::kRead || loaded != entries) {
      std::fprintf(stderr, "the cache did not load: %zu of %zu entries\n", loaded, entries);
      return 1;
    }
    seconds.push_back(took.count());
    std::printf("round %d: %.3f s, %zu entries\n", round + 1, took.count(), loaded);
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("median cache_load_s=%.3f file_bytes=%zu\n", seconds[seconds.size() / 2], bytes.size());
  return 0;
}
