// Fuzz target: a registry quarantine file as a damaged disk or a hostile
// user may leave it. The reader must refuse it or accept a record that lies
// wholly inside the file, never read beyond it; the restore of the file into
// an in-memory registry must never crash, and whenever it does not succeed
// the file must stay exactly as it was. A record whose digest block does not
// match it never restores.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cipher/blowfish.h"
#include "platform/testing/memory_platform.h"
#include "remedy/quarantine_context.h"
#include "remedy/registry_actions.h"
#include "remedy/registry_quarantine_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  vellum::RegistryQuarantineRecord record;
  const bool parsed = vellum::ParseRegistryQuarantine(bytes, bytes.size(), &record);
  const bool damaged =
      parsed && record.digest == vellum::RegistryQuarantineRecord::Digest::kDiffers;
  if (parsed) {
    const size_t part = record.marker == vellum::kWholeKeyMarker
                            ? record.key_path.size()
                            : record.value_text.size() +
                                  (record.marker == vellum::kValueMarker
                                       ? record.data.size() + 8
                                       : 0);
    if (part + vellum::kRegistryTrailerSize > bytes.size()) std::abort();
    if (record.marker != vellum::kWholeKeyMarker && part > vellum::kValueRecordBuffer) {
      std::abort();
    }
  }
  vellum::platform::testing::MemoryPlatform platform;
  platform.PutFile("q.reg", bytes);
  vellum::BlowfishCipher cipher;
  const vellum::QuarantineContext context{platform, &cipher, 8, true};
  const int32_t restored = vellum::RestoreRegistryItem(context, "q.reg");
  if (damaged && restored != 13) std::abort();
  if (restored != 0) {
    if (platform.GetFile("q.reg") != bytes) std::abort();
  } else if (platform.Exists("q.reg")) {
    std::abort();  // a success consumes the file
  }
  return 0;
}
