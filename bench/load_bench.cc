// load_bench: the time and the peak memory of a definitions load, as a host
// sees it through the C interface of libvellum.so, and of reading the same
// file without filling any table. load_bench.sh runs it beside the reference
// scanner's load of the same digests and prints the ratios.
//
//   full:    CreateScanEngine(folder, 0, 3, 0), RegisterStatusEvent,
//            LoadDat(0, 0), IsIdle polled every millisecond until it says
//            idle, GetError() must be 0 and DEFVERSION the generator's
//            version. Timed from before CreateScanEngine to the return of
//            the IsIdle that says idle (which itself sleeps 55 ms); the
//            moment of the "ended" status event is reported beside it, and
//            DisposeScanEngine is timed on its own afterwards.
//   read:    a DefinitionsReader (the core's, linked statically) keyed with
//            the load key and given no handlers: every record is read and
//            deciphered, nothing is decoded.
//   decode:  the same with handlers that only count what they receive: the
//            records are also decoded into the texts the tables would get
//            (the MD5 digests formatted as text), but nothing is stored.
//
// Each measurement runs in a child process of its own: the child lowers its
// peak resident size (VmHWM, through /proc/self/clear_refs), runs, and reads
// VmHWM again. The peak is reported as the process's whole VmHWM (what
// /usr/bin/time reports as the maximum resident set size of a process) and
// as its rise during the measurement. Each measurement runs `rounds` times,
// taking turns; the medians are printed last, on one "median" line of
// name=value pairs that load_bench.sh reads. POSIX with /proc only.
//
//   judge:   (with --judge FILE, besides the others) the full load, then
//            FileCheck(1, FILE, 0) made 3 times untimed and then timed in
//            batches of 200, reporting the median time of one check of a
//            batch: the time to judge one file against the loaded tables
//            (the file is read and digested each time; no digest cache).
//
//   load_bench [--rounds N] [--only full|read|decode|judge] [--judge FILE] FOLDER
//
// The file is FOLDER/Vod.DAT, written by definitions_gen.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/definitions_reader.h"
#include "definitions/section_codes.h"
#include "platform/platform.h"
#include "vellum/build_keys.h"
#include "vellum/vellum.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kExpectedVersion[] = "bench0001";

enum class Kind { kFull, kRead, kDecode, kJudge };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFull:
      return "full";
    case Kind::kRead:
      return "read";
    case Kind::kDecode:
      return "decode";
    case Kind::kJudge:
      return "judge";
  }
  return "?";
}

struct Result {
  double seconds = 0;          // the measured run
  double ended_seconds = 0;    // full: to the "ended" status event
  double dispose_seconds = 0;  // full: DisposeScanEngine
  uint64_t peak_bytes = 0;     // VmHWM after the run
  uint64_t rise_bytes = 0;     // VmHWM after minus VmHWM before
  uint64_t records = 0;        // decode: records handed over
  uint64_t md5_records = 0;    // decode: MD5 records handed over
  int32_t error = 0;           // full: GetError(); read: 1 when Read failed
  bool reset = false;
  char message[128] = {};
};

uint64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) {
      return std::strtoull(line.c_str() + length, nullptr, 10) * 1024;
    }
  }
  return 0;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::atomic<int64_t> g_ended_ns{0};

void VELLUM_CALL OnStatus(vellum_long* code) {
  if (code != nullptr && *code == VELLUM_STATUS_ENDED) {
    g_ended_ns.store(Clock::now().time_since_epoch().count());
  }
}

std::string g_judged_file;  // --judge

// Loaded: the median time of one FileCheck of the judged file, over batches.
void RunJudge(Result* result) {
  constexpr int kBatches = 15;
  constexpr int kChecksPerBatch = 200;
  for (int i = 0; i < 3; ++i) FileCheck(1, g_judged_file.c_str(), 0);
  std::vector<double> per_check;
  for (int batch = 0; batch < kBatches; ++batch) {
    const auto start = Clock::now();
    for (int i = 0; i < kChecksPerBatch; ++i) {
      if (FileCheck(1, g_judged_file.c_str(), 0) < 0) {
        std::snprintf(result->message, sizeof result->message, "FileCheck failed");
        result->error = -1;
        return;
      }
    }
    per_check.push_back(std::chrono::duration<double>(Clock::now() - start).count() /
                        kChecksPerBatch);
  }
  std::sort(per_check.begin(), per_check.end());
  result->seconds = per_check[per_check.size() / 2];
}

void RunFull(const std::string& folder, Result* result, bool judge = false) {
  const auto start = Clock::now();
  if (CreateScanEngine(folder.c_str(), 0, 3, 0) != VELLUM_OK) {
    std::snprintf(result->message, sizeof result->message, "CreateScanEngine failed");
    result->error = -1;
    return;
  }
  RegisterStatusEvent(OnStatus);
  if (LoadDat(0, 0) != VELLUM_OK) {
    std::snprintf(result->message, sizeof result->message, "LoadDat refused");
    result->error = -1;
    return;
  }
  while (IsIdle() != VELLUM_IDLE) usleep(1000);
  const auto idle = Clock::now();
  result->seconds = std::chrono::duration<double>(idle - start).count();
  const int64_t ended = g_ended_ns.load();
  if (ended != 0) {
    result->ended_seconds =
        std::chrono::duration<double>(Clock::duration(ended) - start.time_since_epoch())
            .count();
  }
  result->error = GetError();
  char version[16] = {};
  vellum_long length = 0;
  SCommand("DEFVERSION", &length, version);
  if (result->error == 0 && std::string_view(version) != kExpectedVersion) {
    std::snprintf(result->message, sizeof result->message,
                  "loaded version \"%s\", expected \"%s\"", version, kExpectedVersion);
    result->error = -1;
  }
  result->peak_bytes = StatusBytes("VmHWM:");
  if (judge && result->error == 0) RunJudge(result);
  UnRegisterStatusEvent();
  const auto dispose = Clock::now();
  DisposeScanEngine();
  result->dispose_seconds = std::chrono::duration<double>(Clock::now() - dispose).count();
}

void RunRead(const std::string& folder, bool decode, Result* result) {
  const std::string file = folder + "/Vod.DAT";
  const auto start = Clock::now();
  vellum::DefinitionsReader reader(vellum::platform::DefaultPlatform());
  if (!reader.SetKey(vellum::keys::kLoadKey)) {
    result->error = 1;
    return;
  }
  uint64_t records = 0;
  uint64_t md5 = 0;
  size_t bytes = 0;  // keeps the texts from being optimised away
  if (decode) {
    vellum::DefinitionsHandlers handlers;
    handlers.on_header = [&](int32_t, std::string_view v) { bytes += v.size(); };
    handlers.on_spyware_info = [&](int32_t, int32_t, std::string_view name,
                                   std::string_view data, int32_t,
                                   std::string_view info) {
      ++records;
      bytes += name.size() + data.size() + info.size();
    };
    handlers.on_id_text = [&](int32_t section, int32_t, int32_t, std::string_view text) {
      ++records;
      if (section == vellum::kSectionMd5) ++md5;
      bytes += text.size();
    };
    handlers.on_small_id_text = [&](int32_t, int32_t, uint8_t, std::string_view text) {
      ++records;
      bytes += text.size();
    };
    handlers.on_root_text = [&](int32_t, uint32_t, std::string_view text) {
      ++records;
      bytes += text.size();
    };
    handlers.on_text = [&](int32_t, int32_t, std::string_view text) {
      ++records;
      bytes += text.size();
    };
    handlers.on_inclusion = [&](int32_t, int32_t, std::string_view name,
                                std::string_view sizes, std::string_view folder_text) {
      ++records;
      bytes += name.size() + sizes.size() + folder_text.size();
    };
    handlers.on_registry = [&](int32_t, int32_t, uint32_t, std::string_view key,
                               std::string_view value) {
      ++records;
      bytes += key.size() + value.size();
    };
    reader.SetHandlers(std::move(handlers));
  }
  const bool read = reader.Read(file, false);
  result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result->error = read ? 0 : 1;
  if (!read) std::snprintf(result->message, sizeof result->message, "Read failed");
  result->records = records;
  result->md5_records = md5;
  if (bytes == 1) std::fprintf(stderr, " ");
  result->peak_bytes = StatusBytes("VmHWM:");
}

Result Measure(Kind kind, const std::string& folder) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child == 0) {
    close(pipe_ends[0]);
    Result result;
    result.reset = ResetPeakResident();
    const uint64_t before = StatusBytes("VmHWM:");
    if (kind == Kind::kFull || kind == Kind::kJudge) {
      RunFull(folder, &result, kind == Kind::kJudge);
    } else {
      RunRead(folder, kind == Kind::kDecode, &result);
    }
    result.rise_bytes = result.peak_bytes > before ? result.peak_bytes - before : 0;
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
    std::fprintf(stderr, "load_bench: the %s child failed\n", KindName(kind));
    std::exit(1);
  }
  if (result.error != 0) {
    std::fprintf(stderr, "load_bench: %s: error %d %s\n", KindName(kind), result.error,
                 result.message);
    std::exit(1);
  }
  return result;
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Mb(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: load_bench [--rounds N] [--only full|read|decode|judge] "
               "[--judge FILE] FOLDER\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<Kind> kinds = {Kind::kFull, Kind::kRead, Kind::kDecode};
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
      if (rounds < 1) Usage();
    } else if (arg == "--only" && i + 1 < argc) {
      const std::string_view only = argv[++i];
      if (only == "full") {
        kinds = {Kind::kFull};
      } else if (only == "read") {
        kinds = {Kind::kRead};
      } else if (only == "decode") {
        kinds = {Kind::kDecode};
      } else if (only == "judge") {
        kinds = {Kind::kJudge};
      } else {
        Usage();
      }
    } else if (arg == "--judge" && i + 1 < argc) {
      g_judged_file = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
      folder = arg;
    } else {
      Usage();
    }
  }
  if (folder.empty()) Usage();
  const bool judge_asked = std::find(kinds.begin(), kinds.end(), Kind::kJudge) != kinds.end();
  if (!g_judged_file.empty() && !judge_asked) kinds.push_back(Kind::kJudge);
  if (judge_asked && g_judged_file.empty()) Usage();

  std::vector<std::vector<Result>> results(kinds.size());
  bool reset = true;
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d:", round + 1);
    for (size_t k = 0; k < kinds.size(); ++k) {
      const Result r = Measure(kinds[k], folder);
      reset = reset && r.reset;
      results[k].push_back(r);
      if (kinds[k] == Kind::kJudge) {
        std::printf("  judge %.2f us a check", r.seconds * 1e6);
        continue;
      }
      std::printf("  %s %.3f s %.1f MB", KindName(kinds[k]), r.seconds, Mb(r.peak_bytes));
      if (kinds[k] == Kind::kDecode) {
        std::printf(" (%llu records, %llu MD5)", static_cast<unsigned long long>(r.records),
                    static_cast<unsigned long long>(r.md5_records));
      }
    }
    std::printf("\n");
  }
  if (!reset) std::printf("note: VmHWM could not be reset; the peaks may read high\n");

  std::printf("median");
  for (size_t k = 0; k < kinds.size(); ++k) {
    std::vector<double> seconds, ended, dispose;
    std::vector<uint64_t> peak, rise;
    for (const Result& r : results[k]) {
      seconds.push_back(r.seconds);
      ended.push_back(r.ended_seconds);
      dispose.push_back(r.dispose_seconds);
      peak.push_back(r.peak_bytes);
      rise.push_back(r.rise_bytes);
    }
    const char* name = KindName(kinds[k]);
    if (kinds[k] == Kind::kJudge) {
      std::printf(" judge_us=%.3f", Median(seconds) * 1e6);
      continue;
    }
    std::printf(" %s_s=%.3f %s_mb=%.1f %s_rise_mb=%.1f", name, Median(seconds), name,
                Mb(Median(peak)), name, Mb(Median(rise)));
    if (kinds[k] == Kind::kFull) {
      std::printf(" ended_s=%.3f dispose_s=%.3f", Median(ended), Median(dispose));
    }
  }
  std::printf("\n");
  return 0;
}
