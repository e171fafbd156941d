// scan_tree_gen: writes the folder tree and the definitions file of the
// directory-scan benchmark (scan_bench.sh).
//
//   scan_tree_gen TREE DATA FILES BYTES
//
// TREE gets FILES files of random content in 20 x 10 nested folders
// (TREE/dNN/sNN), about BYTES bytes in all: sizes spread evenly on a log
// scale from 1 KiB to 1 MiB (scaled to the total), none below 100 bytes, so
// every file takes the digest test. The extensions cycle through every
// extension the definitions list. One file in a hundred is known by its
// digest and one in a hundred (another) by an inclusion rule naming its file
// name and its folder. DATA gets "Vod.DAT" (a full definitions file keyed
// with the engine's load key) listing the extensions, the planted digests
// among 5,000 decoys, and the rules.
//
// When BYTES gives less than 100 bytes a file (0 for empty files), the tree
// is one of tiny files instead, below the digest window: sizes spread evenly
// from 0 to twice the mean (at most 99 bytes), the extensions alternating
// between listed ones and others (as in a source tree), one file in a
// hundred known by a rule; no file can be known by its digest.
//
// Prints "files F bytes B planted P" on success; exit status 1 on failure.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cipher/md5.h"
#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "platform/platform.h"
#include "vellum/build_keys.h"

namespace {

constexpr const char* kExtensions[] = {"exe", "dll", "ocx", "scr", "sys", "com", "cpl", "bin"};
constexpr int kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);
// Extensions the definitions do not list, for the tiny files.
constexpr const char* kOtherExtensions[] = {"txt", "h", "c", "py", "json", "md", "o", "html"};
constexpr int kOtherCount = sizeof(kOtherExtensions) / sizeof(kOtherExtensions[0]);
constexpr int kTopFolders = 20;
constexpr int kSubFolders = 10;
constexpr int kDecoys = 5000;
constexpr int32_t kDigestThreat = 1;
constexpr int32_t kRuleThreat = 2;

uint64_t Next(uint64_t& state) {  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 2685821657736338717ull;
}

void Fill(std::string& bytes, uint64_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = Next(state);
    std::memcpy(&bytes[i], &word, 8);
  }
  for (; i < bytes.size(); ++i) bytes[i] = static_cast<char>(Next(state));
}

struct Rule {
  std::string name;
  std::string folder;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: scan_tree_gen TREE DATA FILES BYTES\n");
    return 1;
  }
  namespace fs = std::filesystem;
  const fs::path tree = argv[1];
  const fs::path data = argv[2];
  const long files = std::atol(argv[3]);
  const double total = std::atof(argv[4]);
  if (files <= 0 || total < 0) return 1;
  const bool tiny = total < 100.0 * static_cast<double>(files);
  const double tiny_mean = total / static_cast<double>(files);

  // Sizes: log-uniform, then scaled to the total.
  uint64_t state = 12345;
  std::vector<double> raw(static_cast<size_t>(files));
  double sum = 0;
  for (double& size : raw) {
    const double unit = static_cast<double>(Next(state) >> 11) / 9007199254740992.0;
    size = 1024.0 * std::pow(1024.0, unit);
    sum += size;
  }
  const double scale = total / sum;  // unused for tiny files

  std::vector<std::string> digests;
  std::vector<Rule> rules;
  uint64_t bytes_written = 0;
  std::string content;
  for (long i = 0; i < files; ++i) {
    const long folder_index = i * kTopFolders * kSubFolders / files;
    char top[24], sub[24];
    std::snprintf(top, sizeof top, "d%02ld", folder_index / kSubFolders);
    std::snprintf(sub, sizeof sub, "s%02ld", folder_index % kSubFolders);
    const fs::path folder = tree / top / sub;
    fs::create_directories(folder);
    char name[32];
    const bool by_rule = i % 100 == 57;
    const char* extension = !tiny || i % 2 == 0 ? kExtensions[i % kExtensionCount]
                                                : kOtherExtensions[(i / 2) % kOtherCount];
    std::snprintf(name, sizeof name, by_rule ? "planted%06ld.%s" : "f%06ld.%s", i, extension);
    size_t size = static_cast<size_t>(std::max(100.0, raw[static_cast<size_t>(i)] * scale));
    if (tiny) {
      const double unit = static_cast<double>(Next(state) >> 11) / 9007199254740992.0;
      size = static_cast<size_t>(std::min(99.0, unit * 2.0 * tiny_mean));
    }
    content.assign(size, '\0');
    Fill(content, static_cast<uint64_t>(i));
    std::FILE* out = std::fopen((folder / name).c_str(), "wb");
    if (out == nullptr || std::fwrite(content.data(), 1, content.size(), out) != content.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
      return 1;
    }
    bytes_written += content.size();
    if (!tiny && i % 100 == 7) digests.push_back(vellum::DigestBuffer(content.data(), content.size()));
    if (by_rule) rules.push_back({name, sub});
  }
  const size_t planted = digests.size() + rules.size();
  for (int i = 0; i < kDecoys; ++i) {
    std::string decoy(16, '\0');
    Fill(decoy, 1000000007ull + static_cast<uint64_t>(i));
    digests.push_back(vellum::DigestBuffer(decoy.data(), decoy.size()));
  }

  fs::create_directories(data);
  vellum::DefinitionsWriter writer(vellum::platform::DefaultPlatform());
  if (!writer.SetKey(vellum::keys::kLoadKey)) return 1;
  size_t threat = 0, digest = 0, extension = 0, rule = 0;
  vellum::DefinitionsSources sources;
  sources.header = [](int32_t which) { return std::string(which == 1 ? "bench0001" : "2026-01-01"); };
  sources.next_spyware_info = [&](vellum::SpywareInfoEntry* entry) {
    if (threat == 2) return false;
    entry->id = threat == 0 ? kDigestThreat : kRuleThreat;
    entry->name = threat == 0 ? "Bench.ByDigest" : "Bench.ByRule";
    entry->data = "bench";
    entry->code = 1;
    entry->info = "planted by scan_tree_gen";
    ++threat;
    return true;
  };
  sources.next_id_text = [&](int32_t section, vellum::IdTextEntry* entry) {
    if (section != vellum::kSectionMd5 || digest == digests.size()) return false;
    entry->id = kDigestThreat;
    entry->text = digests[digest++];
    return true;
  };
  sources.next_text = [&](int32_t section, std::string* text) {
    if (section != vellum::kSectionExtensions || extension == kExtensionCount) return false;
    *text = kExtensions[extension++];
    return true;
  };
  sources.next_inclusion = [&](vellum::InclusionEntry* entry) {
    if (rule == rules.size()) return false;
    entry->id = kRuleThreat;
    entry->file_name = rules[rule].name;
    entry->sizes = "";
    entry->folder = rules[rule].folder;
    ++rule;
    return true;
  };
  writer.SetSources(std::move(sources));
  if (!writer.Write((data / "Vod.DAT").string(), false)) {
    std::fprintf(stderr, "cannot write %s\n", (data / "Vod.DAT").c_str());
    return 1;
  }
  std::printf("files %ld bytes %llu planted %zu\n", files,
              static_cast<unsigned long long>(bytes_written), planted);
  return 0;
}
