// crypto_bench: the throughput of the engine's MD5, SHA-1, SHA-256 and
// Blowfish against OpenSSL, measured in the same run on the same buffers.
//
//   md5/vellum, md5/openssl
//       The digest of a 64 KiB buffer (the chunk size of the file digests):
//       Md5Context::Update and FinishHex against MD5_Init/MD5_Update/MD5_Final.
//   sha1/vellum, sha1/openssl; sha256/vellum, sha256/openssl
//       The digest of a 64 KiB buffer through DigestSet (Start, Update,
//       Finish) against one EVP digest context used again for every digest.
//   every/vellum, every/openssl
//       MD5, SHA-1 and SHA-256 of a 64 KiB buffer: one DigestSet of all three
//       against MD5_* and two EVP contexts, one after the other.
//   blowfish/vellum, blowfish/openssl
//       ECB encipherment of a 4 KiB buffer in place (the chunk size of the
//       enciphered files): BlowfishCipher::EncipherBuffer against
//       BF_ecb_encrypt called once per 8-byte block, as ECB is done with it.
//
// Each benchmark runs five times; after the usual report the program prints,
// for each pair, the ratio of the median bytes per second (ours / OpenSSL).
// The targets on a native release build are 0.95 for MD5, 0.9 for SHA-1
// and SHA-256 (whose work OpenSSL itself does, so the ratio shows what our
// interface costs) and 0.9 for Blowfish.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/digest_set.h"
#include "cipher/md5.h"

namespace {

constexpr size_t kDigestChunk = 64 * 1024;
constexpr size_t kCipherChunk = 4096;
constexpr char kKey[] = "crypto bench key text";

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 0x12345678;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

void Md5Vellum(benchmark::State& state) {
  const std::vector<uint8_t> data = Pattern(kDigestChunk);
  for (auto _ : state) {
    vellum::Md5Context context;
    context.Update(data.data(), data.size());
    std::string text = context.FinishHex();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void Md5OpenSsl(benchmark::State& state) {
  const std::vector<uint8_t> data = Pattern(kDigestChunk);
  for (auto _ : state) {
    MD5_CTX context;
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Init(&context);
    MD5_Update(&context, data.data(), data.size());
    MD5_Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void DigestSetRate(benchmark::State& state, vellum::DigestKinds kinds) {
  const std::vector<uint8_t> data = Pattern(kDigestChunk);
  for (auto _ : state) {
    vellum::DigestSet set;
    if (set.Start(kinds) != vellum::platform::kOk) {
      state.SkipWithError("no hash provider");
      break;
    }
    set.Update(data.data(), data.size());
    vellum::Digests digests;
    if (set.Finish(&digests) != vellum::platform::kOk) {
      state.SkipWithError("the hash failed");
      break;
    }
    benchmark::DoNotOptimize(digests);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void Sha1Vellum(benchmark::State& state) { DigestSetRate(state, vellum::kDigestSha1); }
void Sha256Vellum(benchmark::State& state) { DigestSetRate(state, vellum::kDigestSha256); }
void EveryVellum(benchmark::State& state) { DigestSetRate(state, vellum::kEveryDigest); }

// One EVP context per digest of `types`, used again for every buffer; with
// `md5`, MD5_* over the buffer first.
void EvpRate(benchmark::State& state, std::vector<const EVP_MD*> types, bool md5) {
  const std::vector<uint8_t> data = Pattern(kDigestChunk);
  std::vector<EVP_MD_CTX*> contexts;
  for (size_t i = 0; i < types.size(); ++i) contexts.push_back(EVP_MD_CTX_new());
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (md5) {
      MD5_CTX context;
      MD5_Init(&context);
      MD5_Update(&context, data.data(), data.size());
      MD5_Final(digest, &context);
      benchmark::DoNotOptimize(digest);
    }
    for (size_t i = 0; i < types.size(); ++i) {
      EVP_DigestInit_ex(contexts[i], types[i], nullptr);
      EVP_DigestUpdate(contexts[i], data.data(), data.size());
      EVP_DigestFinal_ex(contexts[i], digest, &size);
      benchmark::DoNotOptimize(digest);
    }
  }
  for (EVP_MD_CTX* context : contexts) EVP_MD_CTX_free(context);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void Sha1OpenSsl(benchmark::State& state) { EvpRate(state, {EVP_sha1()}, false); }
void Sha256OpenSsl(benchmark::State& state) { EvpRate(state, {EVP_sha256()}, false); }
void EveryOpenSsl(benchmark::State& state) { EvpRate(state, {EVP_sha1(), EVP_sha256()}, true); }

void BlowfishVellum(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(kCipherChunk);
  vellum::BlowfishCipher cipher;
  cipher.SetKey(kKey, sizeof kKey - 1);
  for (auto _ : state) {
    cipher.EncipherBuffer(data.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BlowfishOpenSsl(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(kCipherChunk);
  BF_KEY key;
  BF_set_key(&key, sizeof kKey - 1,
             reinterpret_cast<const unsigned char*>(kKey));
  for (auto _ : state) {
    for (size_t i = 0; i < data.size(); i += 8) {
      BF_ecb_encrypt(data.data() + i, data.data() + i, &key, BF_ENCRYPT);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// The console report, keeping each benchmark's median bytes per second.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end() || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = rate->second;
      } else if (!medians_.count(name)) {
        last_[name] = rate->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const std::string& pair) const {
    const double ours = Rate(pair + "/vellum");
    const double theirs = Rate(pair + "/openssl");
    if (ours <= 0 || theirs <= 0) return;
    std::printf("%-10s vellum/openssl bytes per second: %.3f\n", pair.c_str(),
                ours / theirs);
  }

 private:
  double Rate(const std::string& name) const {
    auto median = medians_.find(name);
    if (median != medians_.end()) return median->second;
    auto last = last_.find(name);
    return last == last_.end() ? 0 : double(last->second);
  }

  std::map<std::string, double> medians_;
  std::map<std::string, double> last_;
};

}  // namespace

BENCHMARK(Md5Vellum)->Name("md5/vellum")->Repetitions(5);
BENCHMARK(Md5OpenSsl)->Name("md5/openssl")->Repetitions(5);
BENCHMARK(Sha1Vellum)->Name("sha1/vellum")->Repetitions(5);
BENCHMARK(Sha1OpenSsl)->Name("sha1/openssl")->Repetitions(5);
BENCHMARK(Sha256Vellum)->Name("sha256/vellum")->Repetitions(5);
BENCHMARK(Sha256OpenSsl)->Name("sha256/openssl")->Repetitions(5);
BENCHMARK(EveryVellum)->Name("every/vellum")->Repetitions(5);
BENCHMARK(EveryOpenSsl)->Name("every/openssl")->Repetitions(5);
BENCHMARK(BlowfishVellum)->Name("blowfish/vellum")->Repetitions(5);
BENCHMARK(BlowfishOpenSsl)->Name("blowfish/openssl")->Repetitions(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n");
  reporter.PrintRatio("md5");
  reporter.PrintRatio("sha1");
  reporter.PrintRatio("sha256");
  reporter.PrintRatio("every");
  reporter.PrintRatio("blowfish");
  return 0;
}
