// Fuzz target: the text of a quarantine file of cookie-store rows, as a
// damaged disk or a hostile user may leave it. The reader must refuse it or
// read rows whose form reads back the same; sealed behind the rows header
// and restored into an in-memory store, it must never crash, and whenever
// the restore does not succeed the quarantine file and the store's rows
// stay as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "platform/testing/memory_platform.h"
#include "remedy/cookie_rows_form.h"
#include "remedy/quarantine_context.h"
#include "remedy/quarantine_store.h"
#include "remedy/sealed_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vellum::platform::CookieRow;
  using vellum::platform::CookieStore;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CookieStore store;
  std::vector<vellum::platform::WholeCookieRow> rows;
  if (vellum::ParseCookieRowsForm(text, &store, &rows)) {
    CookieStore again_store;
    std::vector<vellum::platform::WholeCookieRow> again_rows;
    if (!vellum::ParseCookieRowsForm(vellum::CookieRowsForm(store, rows), &again_store,
                                     &again_rows) ||
        !(again_store == store) || again_rows != rows) {
      std::abort();
    }
  }
  vellum::platform::testing::MemoryPlatform platform;
  const CookieStore known{"firefox", "p", vellum::platform::CookieStoreKind::kFirefox, "/s/c", ""};
  const std::vector<CookieRow> known_rows = {{"a.example", "x", 1}};
  platform.AddCookieStore(known, known_rows);
  vellum::BlowfishCipher cipher;
  cipher.SetKey("fuzz");
  if (vellum::SealCookieRows(platform, cipher, text, "q") != 0) std::abort();
  const std::string sealed = *platform.GetFile("q");
  const vellum::QuarantineContext context{platform, &cipher, 8, true};
  const int32_t restored = vellum::RestoreFromQuarantine(context, "q", "/s/c");
  if (restored != 0) {
    std::vector<CookieRow> now;
    std::string reason;
    if (platform.GetFile("q") != sealed || platform.ReadCookieStore(known, &now, &reason) != 0 ||
        now != known_rows) {
      std::abort();
    }
  } else if (platform.Exists("q")) {
    std::abort();  // a success consumes the file
  }
  return 0;
}
