// definitions_gen: writes a synthetic definitions file for the load
// benchmark (load_bench.sh), streaming every record straight through a
// DefinitionsWriter's sources, so that no table is built and a file of
// millions of entries costs the generator no more memory than one record.
//
//   definitions_gen --md5 N [--file-md5 N] [--file-sha256 N] [--inclusions N]
//                   [--others N] -o FOLDER/Vod.DAT [--hdb FILE] [--seed S]
//                   [--sorted]
//
//   --md5 N         N MD5 records: random digests (from the seed), ids cycling
//                   over the threats (or 1..65535 when there are none)
//   --file-md5 N    N FileMD5 records, and --file-sha256 N FileSHA256
//   --file-sha256 N records: random digests, of any size, ids as for --md5
//   --inclusions N  N inclusion rules, each a distinct file name with one to
//                   three sizes, every other one with a folder
//   --others N      N records in each other section: SpywareInfo (threats,
//                   at most 65535: ids are 16 bits), ActiveX, AddRemove,
//                   CLSID, CLSIDKey, Cookies, DoNotUnregister, Extensions,
//                   Registry, RestrictedIPs, RestrictedZones, Startup; and
//                   min(N, 256) in Categories and Threats (1-byte ids)
//   -o FILE         the definitions file to write (its folder is created)
//   --hdb FILE      also writes the digests as a hash database of
//                   "md5:size:name" lines (lower-case digest, a made-up
//                   size), one per MD5 record, for the reference scanner;
//                   the file digest records as "digest:*:name:73" lines
//                   (any size; the 73 is the level that takes a "*")
//   --seed S        the random seed (default 1)
//   --sorted        the MD5 records in digest order (the order in which the
//                   engine writes its tables back), not in random order
//
// A section whose count is 0 gets no slot and so no marker, except
// SpywareInfo, which every file carries (possibly empty). The file is a
// full file (kind "VOD") with version "bench0001" and date "2026-01-01".
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "definitions/definitions_writer.h"
#include "definitions/section_codes.h"
#include "platform/platform.h"
#include "vellum/build_keys.h"

namespace {

constexpr int64_t kMaxThreats = 65535;
constexpr int64_t kMaxSmallIds = 256;
constexpr char kVersion[] = "bench0001";
constexpr char kDate[] = "2026-01-01";

uint64_t SplitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// 32 lower-case hexadecimal digits from two 64-bit words.
std::string DigestText(uint64_t high, uint64_t low) {
  char text[33];
  std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, high, low);
  return std::string(text, 32);
}

struct Options {
  int64_t md5 = 0;
  int64_t file_md5 = 0;     // FileMD5 records (of any size)
  int64_t file_sha256 = 0;  // FileSHA256 records (of any size)
  int64_t inclusions = 0;
  int64_t others = 0;
  uint64_t seed = 1;
  std::string output;
  std::string hdb;
  bool sorted = false;
};

class Generator {
 public:
  explicit Generator(const Options& options) : options_(options) {
    threats_ = options.others < kMaxThreats ? options.others : kMaxThreats;
    if (options.sorted) {
      sorted_md5_.reserve(static_cast<size_t>(options.md5));
      for (int64_t i = 0; i < options.md5; ++i) {
        sorted_md5_.emplace_back(Random(vellum::kSectionMd5, i, 0),
                                 Random(vellum::kSectionMd5, i, 1));
      }
      // Fixed-width hexadecimal texts sort as the numbers they spell.
      std::sort(sorted_md5_.begin(), sorted_md5_.end());
    }
  }

  vellum::DefinitionsSources Sources() {
    vellum::DefinitionsSources sources;
    sources.header = [](int32_t which) {
      return std::string(which == 1 ? kVersion : kDate);
    };
    sources.next_spyware_info = [this](vellum::SpywareInfoEntry* entry) {
      return NextSpywareInfo(entry);
    };
    if (options_.md5 > 0 || options_.others > 0) {
      sources.next_id_text = [this](int32_t section, vellum::IdTextEntry* entry) {
        return NextIdText(section, entry);
      };
    }
    if (options_.others > 0) {
      sources.next_small_id_text = [this](int32_t section,
                                          vellum::SmallIdTextEntry* entry) {
        return NextSmallIdText(section, entry);
      };
      sources.next_root_text = [this](vellum::RootTextEntry* entry) {
        return NextRootText(entry);
      };
      sources.next_text = [this](int32_t section, std::string* text) {
        return NextText(section, text);
      };
      sources.next_registry = [this](vellum::RegistryEntry* entry) {
        return NextRegistry(entry);
      };
    }
    if (options_.file_md5 > 0 || options_.file_sha256 > 0) {
      sources.next_file_digest = [this](int32_t section, vellum::FileDigestEntry* entry) {
        return NextFileDigest(section, entry);
      };
    }
    if (options_.inclusions > 0) {
      sources.next_inclusion = [this](vellum::InclusionEntry* entry) {
        return NextInclusion(entry);
      };
    }
    return sources;
  }

  bool hdb_failed() const { return hdb_failed_; }
  int64_t written(int32_t section) const { return done_[section]; }

  void OpenHdb(std::FILE* hdb) { hdb_ = hdb; }

 private:
  // The definition id of the i-th record of a section that refers to threats.
  int32_t ThreatId(int64_t i) const {
    const int64_t span = threats_ > 0 ? threats_ : kMaxThreats;
    return static_cast<int32_t>(i % span + 1);
  }

  // Takes the next index of `section` when fewer than `count` were given.
  bool Take(int32_t section, int64_t count, int64_t* index) {
    if (done_[section] >= count) return false;
    *index = done_[section]++;
    return true;
  }

  uint64_t Random(int32_t section, int64_t i, int part) const {
    return SplitMix(options_.seed * 0x100000001b3ULL ^
                    SplitMix(static_cast<uint64_t>(section) << 56 ^
                             static_cast<uint64_t>(i) << 2 ^
                             static_cast<uint64_t>(part)));
  }

  bool NextSpywareInfo(vellum::SpywareInfoEntry* entry) {
    int64_t i = 0;
    if (!Take(vellum::kSectionSpywareInfo, threats_, &i)) return false;
    entry->id = static_cast<int32_t>(i + 1);
    entry->name = "Bench.Threat." + std::to_string(i + 1);
    entry->data = "Synthetic threat " + std::to_string(i + 1) +
                  " of the definitions load benchmark";
    entry->code = static_cast<int32_t>(i % 7 + 1);
    entry->info = "Adware|" + std::to_string(i % 5 + 1);
    return true;
  }

  bool NextIdText(int32_t section, vellum::IdTextEntry* entry) {
    const bool md5 = section == vellum::kSectionMd5;
    int64_t i = 0;
    if (!Take(section, md5 ? options_.md5 : options_.others, &i)) return false;
    entry->id = ThreatId(i);
    const std::string n = std::to_string(i);
    switch (section) {
      case vellum::kSectionMd5:
      case vellum::kSectionDoNotUnregister: {
        if (md5 && options_.sorted) {
          const auto& digest = sorted_md5_[static_cast<size_t>(i)];
          entry->text = DigestText(digest.first, digest.second);
        } else {
          entry->text = DigestText(Random(section, i, 0), Random(section, i, 1));
        }
        if (md5 && hdb_ != nullptr) {
          const uint32_t size = static_cast<uint32_t>(Random(section, i, 2) % 4000000 + 512);
          if (std::fprintf(hdb_, "%s:%u:Vellum.Bench.%" PRId64 "\n",
                           entry->text.c_str(), size, i) < 0) {
            hdb_failed_ = true;
          }
        }
        return true;
      }
      case vellum::kSectionActiveX:
        entry->text = "Bench.Control." + n;
        return true;
      case vellum::kSectionAddRemove:
        entry->text = "Bench Toolbar " + n;
        return true;
      case vellum::kSectionClsid: {
        char text[40];
        std::snprintf(text, sizeof text, "{%08" PRIX64 "-0000-4000-8000-%012" PRIX64 "}",
                      static_cast<uint64_t>(i), static_cast<uint64_t>(Random(section, i, 0) & 0xFFFFFFFFFFFFULL));
        entry->text = text;
        return true;
      }
      case vellum::kSectionCookies:
        entry->text = "user@tracker" + n + ".example";
        return true;
      case vellum::kSectionStartup:
        entry->text = "BenchStartup" + n;
        return true;
      default:
        return false;
    }
  }

  // FileMD5 and FileSHA256 records of any size, random digests; each also
  // goes to the hash database as "digest:*:name".
  bool NextFileDigest(int32_t section, vellum::FileDigestEntry* entry) {
    int64_t count = 0;
    int words = 0;
    if (section == vellum::kSectionFileMd5) {
      count = options_.file_md5;
      words = 2;
    } else if (section == vellum::kSectionFileSha256) {
      count = options_.file_sha256;
      words = 4;
    }
    int64_t i = 0;
    if (!Take(section, count, &i)) return false;
    entry->id = ThreatId(i);
    entry->digest.clear();
    for (int w = 0; w < words; ++w) {
      char word[17];
      std::snprintf(word, sizeof word, "%016" PRIx64, Random(section, i, w));
      entry->digest += word;
    }
    entry->any_size = true;
    entry->size = 0;
    if (hdb_ != nullptr && std::fprintf(hdb_, "%s:*:Vellum.Bench.%" PRId64 ":73\n",
                                        entry->digest.c_str(), i) < 0) {
      hdb_failed_ = true;
    }
    return true;
  }

  bool NextSmallIdText(int32_t section, vellum::SmallIdTextEntry* entry) {
    int64_t i = 0;
    const int64_t count = options_.others < kMaxSmallIds ? options_.others : kMaxSmallIds;
    if (!Take(section, count, &i)) return false;
    entry->id = static_cast<uint8_t>(i);
    entry->text = (section == vellum::kSectionThreats ? "Kind " : "Category ") +
                  std::to_string(i);
    return true;
  }

  bool NextRootText(vellum::RootTextEntry* entry) {
    int64_t i = 0;
    if (!Take(vellum::kSectionClsidKey, options_.others, &i)) return false;
    char text[64];
    std::snprintf(text, sizeof text, "CLSID\\{%08" PRIX64 "-0000-4000-8000-%012" PRIX64 "}",
                  static_cast<uint64_t>(i),
                  static_cast<uint64_t>(Random(vellum::kSectionClsidKey, i, 0) & 0xFFFFFFFFFFFFULL));
    entry->root_handle = vellum::kRootBase + 0;  // the classes root
    entry->text = text;
    return true;
  }

  bool NextText(int32_t section, std::string* text) {
    int64_t i = 0;
    if (!Take(section, options_.others, &i)) return false;
    switch (section) {
      case vellum::kSectionExtensions:
        *text = "x" + std::to_string(i);
        return true;
      case vellum::kSectionRestrictedIps: {
        char address[20];
        std::snprintf(address, sizeof address, "010.%03d.%03d.%03d",
                      static_cast<int>((i >> 16) & 0xFF), static_cast<int>((i >> 8) & 0xFF),
                      static_cast<int>(i & 0xFF));
        *text = address;
        return true;
      }
      case vellum::kSectionRestrictedZones:
        *text = "ads" + std::to_string(i) + ".example.com";
        return true;
      default:
        return false;
    }
  }

  bool NextInclusion(vellum::InclusionEntry* entry) {
    int64_t i = 0;
    if (!Take(vellum::kSectionInclusions, options_.inclusions, &i)) return false;
    entry->id = ThreatId(i);
    entry->file_name = "bench" + std::to_string(i) + ".exe";
    const uint64_t r = Random(vellum::kSectionInclusions, i, 0);
    const int sizes = static_cast<int>(r % 3) + 1;
    for (int s = 0; s < sizes; ++s) {
      if (s != 0) entry->sizes += '*';
      entry->sizes += std::to_string((r >> (8 + 16 * s)) % 5000000 + 1024);
    }
    if (i % 2 == 1) {
      entry->folder = "C:\\Program Files\\Bench" + std::to_string(i % 1000);
    }
    return true;
  }

  bool NextRegistry(vellum::RegistryEntry* entry) {
    int64_t i = 0;
    if (!Take(vellum::kSectionRegistry, options_.others, &i)) return false;
    entry->id = ThreatId(i);
    entry->root_handle = vellum::kRootBase + 2;  // the local machine
    entry->key = "SOFTWARE\\Bench\\Vendor" + std::to_string(i % 100) + "\\Key" +
                 std::to_string(i);
    entry->value = "Value" + std::to_string(i);
    return true;
  }

  const Options& options_;
  int64_t threats_ = 0;
  int64_t done_[vellum::kLastSection + 1] = {};
  std::FILE* hdb_ = nullptr;
  bool hdb_failed_ = false;
  std::vector<std::pair<uint64_t, uint64_t>> sorted_md5_;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: definitions_gen --md5 N [--file-md5 N] [--file-sha256 N] "
               "[--inclusions N] [--others N] -o FOLDER/Vod.DAT [--hdb FILE] [--seed S] [--sorted]\n");
  std::exit(2);
}

int64_t Count(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) Usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--sorted") {
      options.sorted = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (arg == "--md5") {
      options.md5 = Count(value);
    } else if (arg == "--file-md5") {
      options.file_md5 = Count(value);
    } else if (arg == "--file-sha256") {
      options.file_sha256 = Count(value);
    } else if (arg == "--inclusions") {
      options.inclusions = Count(value);
    } else if (arg == "--others") {
      options.others = Count(value);
    } else if (arg == "-o") {
      options.output = value;
    } else if (arg == "--hdb") {
      options.hdb = value;
    } else if (arg == "--seed") {
      options.seed = static_cast<uint64_t>(Count(value));
    } else {
      Usage();
    }
  }
  if (options.output.empty()) Usage();

  const std::filesystem::path folder = std::filesystem::path(options.output).parent_path();
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder, error);

  Generator generator(options);
  std::FILE* hdb = nullptr;
  if (!options.hdb.empty()) {
    hdb = std::fopen(options.hdb.c_str(), "w");
    if (hdb == nullptr) {
      std::perror(options.hdb.c_str());
      return 1;
    }
    generator.OpenHdb(hdb);
  }

  vellum::DefinitionsWriter writer(vellum::platform::DefaultPlatform());
  if (!writer.SetKey(vellum::keys::kLoadKey)) {
    std::fprintf(stderr, "definitions_gen: the cipher could not be keyed\n");
    return 1;
  }
  writer.SetSources(generator.Sources());
  if (!writer.Write(options.output, false)) {
    std::fprintf(stderr, "definitions_gen: writing %s failed\n", options.output.c_str());
    return 1;
  }
  if (hdb != nullptr && (std::fclose(hdb) != 0 || generator.hdb_failed())) {
    std::fprintf(stderr, "definitions_gen: writing %s failed\n", options.hdb.c_str());
    return 1;
  }

  std::printf("%s:", options.output.c_str());
  for (int32_t section = 0; section <= vellum::kLastSection; ++section) {
    if (generator.written(section) == 0) continue;
    std::string_view marker = vellum::MarkerText(section);
    marker.remove_prefix(3);
    marker.remove_suffix(1);
    std::printf(" %.*s=%" PRId64, static_cast<int>(marker.size()), marker.data(),
                generator.written(section));
  }
  std::printf("\n");
  return 0;
}
