// Fuzz target: a file of cipher records as an attacker may leave it, read
// record by record (ReadRecord, into a large and a small buffer) and as a
// whole (DecipherFile); then the input itself enciphered and deciphered
// again, which must give it back exactly. Files come from the in-memory
// platform, so a run touches no disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/cipher_records.h"
#include "platform/testing/memory_platform.h"

namespace {

// Reads every record of "input" into a buffer of exactly `capacity` bytes,
// so that the address sanitizer sees any byte written past it.
void ReadAllRecords(vellum::CipherRecords& records, size_t capacity,
                    size_t input_size) {
  records.OpenRecords("input");
  std::vector<uint8_t> buffer(capacity);
  uint32_t length = 0;
  size_t count = 0;
  while (records.ReadRecord(buffer.data(), buffer.size(), &length)) {
    // A record takes at least its 8 bytes of lengths and holds no more plain
    // bytes than the buffer.
    if (length > capacity || ++count > input_size / 8) std::abort();
  }
  if (length != 0) std::abort();
  records.CloseRecords();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vellum::BlowfishCipher* const cipher = [] {
    auto* keyed = new vellum::BlowfishCipher;
    keyed->SetKey("fuzz key");
    return keyed;
  }();
  const std::string input(reinterpret_cast<const char*>(data), size);
  vellum::platform::testing::MemoryPlatform platform;
  platform.PutFile("input", input);
  vellum::CipherRecords records(platform, *cipher);

  ReadAllRecords(records, 4096, size);
  ReadAllRecords(records, 24, size);

  if (!records.DecipherFile("input", "plain")) std::abort();
  // Each record gives at most the bytes it took from the file.
  if (platform.GetFile("plain")->size() > size) std::abort();

  if (!records.EncipherFile("input", "sealed") ||
      !records.DecipherFile("sealed", "restored") ||
      platform.GetFile("restored") != input) {
    std::abort();
  }
  return 0;
}
