// item_list_bench: the time and the peak memory of building a digest table
// (the largest definition table) into an ItemList, against the same build
// into a std::set<std::string> of the digest texts in the same run.
//
//   item list:  per entry an ItemRecord of type 2 with the 32-character
//               digest text as its key text and the threat identifiers {i}
//               (i = 1..n), added with ItemList::Add as the definitions
//               reader does;
//   reference:  std::set<std::string>::emplace of the same digest texts.
//
// The digest texts (random, from a fixed seed) are made before either build.
// Each build runs in a child process of its own, so that neither inherits
// the other's heap: the child resets its peak resident size (VmHWM, through
// /proc/self/clear_refs), reads VmHWM, builds, and reads VmHWM again; the
// difference is the build's peak memory. Each build runs three times, taking
// turns; the program prints the medians, the bytes per entry and the ratios
// (item list / reference). POSIX with /proc only.
//
//   item_list_bench [entries]   (1000000 when not given)
//
// Targets for 1,000,000 entries on a native release build: a peak well
// under 146 MB (about 130 bytes per entry, the reference's own cost) and
// about a second.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/item_list.h"
#include "records/item_record.h"

namespace {

constexpr size_t kDigestLength = 32;
constexpr int kRounds = 3;

// n digest texts of 32 lowercase hexadecimal digits, one after another.
std::string DigestTexts(size_t count) {
  std::mt19937_64 random(0x5eed0f5eedULL);
  std::string texts(count * kDigestLength, '0');
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    for (size_t half = 0; half < 2; ++half) {
      uint64_t bits = random();
      for (size_t digit = 0; digit < 16; ++digit, bits >>= 4) {
        texts[i * kDigestLength + half * 16 + digit] = kHex[bits & 15];
      }
    }
  }
  return texts;
}

// VmHWM of this process in bytes; 0 when it cannot be read.
uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// Lowers VmHWM to the present resident size; false when not allowed.
bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

struct Result {
  double seconds = 0;
  uint64_t peak_bytes = 0;
  uint64_t entries = 0;
  bool reset = false;
};

void BuildItemList(const std::string& texts, size_t count, Result* result) {
  vellum::ItemList list;
  for (size_t i = 0; i < count; ++i) {
    vellum::ItemRecord probe;
    probe.SetType(2);
    probe.SetId(static_cast<int32_t>(i + 1));
    probe.SetKeyText(
        std::string_view(texts.data() + i * kDigestLength, kDigestLength));
    probe.AddThreatId(static_cast<int32_t>(i + 1));
    list.Add(probe);
  }
  result->entries = list.Size();
}

void BuildReference(const std::string& texts, size_t count, Result* result) {
  std::set<std::string> set;
  for (size_t i = 0; i < count; ++i) {
    set.emplace(texts.data() + i * kDigestLength, kDigestLength);
  }
  result->entries = set.size();
}

using Build = void (*)(const std::string&, size_t, Result*);

// Runs `build` in a child process and gives what it measured.
Result Measure(Build build, const std::string& texts, size_t count) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child == 0) {
    close(pipe_ends[0]);
    Result result;
    result.reset = ResetPeakResident();
    const uint64_t before = PeakResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    build(texts, count, &result);
    const auto stop = std::chrono::steady_clock::now();
    const uint64_t after = PeakResidentBytes();
    result.seconds = std::chrono::duration<double>(stop - start).count();
    result.peak_bytes = after > before ? after - before : 0;
    // The built structure is left to the exit, which is not measured.
    const ssize_t wrote = write(pipe_ends[1], &result, sizeof result);
    _exit(wrote == static_cast<ssize_t>(sizeof result) ? 0 : 1);
  }
  close(pipe_ends[1]);
  Result result;
  const ssize_t got = read(pipe_ends[0], &result, sizeof result);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof result) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a measuring child failed\n");
    std::exit(1);
  }
  return result;
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count =
      argc > 1 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 10))
               : 1000000;
  if (count == 0 || count > 0x7fffffff) {
    std::fprintf(stderr, "usage: item_list_bench [entries]\n");
    return 1;
  }
  const std::string texts = DigestTexts(count);

  std::vector<double> list_seconds, reference_seconds;
  std::vector<uint64_t> list_bytes, reference_bytes;
  bool reset = true;
  for (int round = 0; round < kRounds; ++round) {
    const Result list = Measure(BuildItemList, texts, count);
    const Result reference = Measure(BuildReference, texts, count);
    if (list.entries != count || reference.entries != count) {
      std::fprintf(stderr, "built %llu and %llu entries of %zu\n",
                   static_cast<unsigned long long>(list.entries),
                   static_cast<unsigned long long>(reference.entries), count);
      return 1;
    }
    reset = reset && list.reset && reference.reset;
    std::printf("round %d: item list %.3f s %.1f MB, reference %.3f s %.1f MB\n",
                round + 1, list.seconds, static_cast<double>(list.peak_bytes) / 1e6,
                reference.seconds, static_cast<double>(reference.peak_bytes) / 1e6);
    list_seconds.push_back(list.seconds);
    reference_seconds.push_back(reference.seconds);
    list_bytes.push_back(list.peak_bytes);
    reference_bytes.push_back(reference.peak_bytes);
  }
  if (!reset) {
    std::printf("note: VmHWM could not be reset; the peaks may read low\n");
  }

  const double ours_s = Median(list_seconds);
  const double theirs_s = Median(reference_seconds);
  const double ours_b = static_cast<double>(Median(list_bytes));
  const double theirs_b = static_cast<double>(Median(reference_bytes));
  const double n = static_cast<double>(count);
  std::printf("\n%zu digest entries (medians of %d runs)\n", count, kRounds);
  std::printf("%-28s %10s %12s %14s\n", "", "seconds", "peak MB",
              "bytes/entry");
  std::printf("%-28s %10.3f %12.1f %14.1f\n", "item list", ours_s,
              ours_b / 1e6, ours_b / n);
  std::printf("%-28s %10.3f %12.1f %14.1f\n", "std::set<std::string>",
              theirs_s, theirs_b / 1e6, theirs_b / n);
  std::printf("item list/reference time:        %.3f\n",
              theirs_s > 0 ? ours_s / theirs_s : 0.0);
  std::printf("item list/reference peak memory: %.3f\n",
              theirs_b > 0 ? ours_b / theirs_b : 0.0);
  return 0;
}
