// cookie_store_bench: the cookie scan over a browser's cookie store of
// `rows` rows (10,000 by default; 1 in 100 of a tracking site), through the
// engine core and the POSIX backend (HOME set to a generated home), beside
// the time to read the store's bytes in the same run.
//
// The program prints, each the median of 15 runs: the time to read the
// store file once (the reference), the time to read its rows
// (ReadSqliteCookieStore: the private copy and the SQLite query), the whole
// cookie scan with 100 cookie-table entries and every event, and the time
// to look for stores in a home without any browser. The whole scan of a
// 10,000-row store must stay within 50 ms; the look in an empty home must
// be a matter of microseconds. POSIX only.
//
//   cookie_store_bench [rows]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/posix/posix_cookie_stores.h"
#include "platform/posix/posix_sqlite_cookie_store.h"
#include "scan/cookie_scan.h"
#include "scan/scan_launcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MedianMilliseconds(const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void MakeStore(const std::string& path, int rows) {
  fs::create_directories(fs::path(path).parent_path());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL "
               "DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, "
               "lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, isHttpOnly "
               "INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, "
               "rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, CONSTRAINT "
               "moz_uniqueid UNIQUE (name, host, path, originAttributes)); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, "
                     "creationTime, isSecure, isHttpOnly) VALUES (?, ?, ?, '/', 1800000000000, "
                     "1700000000000000, 1700000000000000, 1, 0)",
                     -1, &insert, nullptr);
  for (int i = 0; i < rows; ++i) {
    const std::string name = "cookie" + std::to_string(i);
    const std::string value(64, 'v');
    const std::string host = i % 100 == 0 ? ".ads.tracker" + std::to_string(i % 7) + ".example"
                                          : ".site" + std::to_string(i) + ".example";
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT; PRAGMA user_version = 16", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string pattern = (fs::temp_directory_path() / "vellum-cookie-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::string root = pattern;
  const std::string home = root + "/home";
  const std::string empty_home = root + "/empty";
  fs::create_directories(empty_home);
  const std::string profiles = home + "/.mozilla/firefox";
  const std::string store = profiles + "/bench.default/cookies.sqlite";
  MakeStore(store, rows);
  std::ofstream(profiles + "/profiles.ini") << "[Profile0]\nIsRelative=1\nPath=bench.default\n";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("VELLUM_WINE_PREFIX");
  ::unsetenv("VELLUM_COOKIES");

  const double read_file = MedianMilliseconds([&] {
    std::ifstream in(store, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) std::abort();
  });
  size_t row_count = 0;
  const double read_rows = MedianMilliseconds([&] {
    std::vector<vellum::platform::CookieRow> read;
    std::string reason;
    vellum::platform::posix::ReadSqliteCookieStore(
        {"firefox", "bench.default", vellum::platform::CookieStoreKind::kFirefox, store, ""},
        &read, &reason);
    row_count = read.size();
  });
  int64_t detections = 0;
  const std::string data = root + "/data";
  fs::create_directories(data);
  const double scan = MedianMilliseconds([&] {
    vellum::ScanEngine engine(vellum::platform::DefaultPlatform(), 3, 0);
    engine.OpenDataFolder(data.c_str(), "key");
    engine.Tables().ResetTables(vellum::DefinitionTableSets::kMainSet);
    vellum::TableHandlers handlers(engine.Tables(), engine.Header());
    for (int i = 0; i < 100; ++i) {
      handlers.OnIdText(vellum::kSectionCookies, vellum::kOperationFull, i + 1,
                        "tracker" + std::to_string(i) + ".example");
    }
    engine.SetState(vellum::kStateReady);
    vellum::LaunchScan(engine, nullptr, [&engine] { vellum::CookieScanWorker(engine); });
    while (engine.State() != vellum::kStateReady) std::this_thread::yield();
    detections = engine.Detections().Count();
  });
  const double empty_look = MedianMilliseconds([&] {
    for (int i = 0; i < 100; ++i) {
      if (!vellum::platform::posix::FindCookieStores(empty_home, "").empty()) std::abort();
    }
  }) / 100;

  std::printf("store: %d rows, %ju bytes; %zu rows read; %jd detections\n", rows,
              static_cast<uintmax_t>(fs::file_size(store)), row_count,
              static_cast<intmax_t>(detections));
  std::printf("read the store file (reference): %8.3f ms\n", read_file);
  std::printf("read its rows:                   %8.3f ms  (%.1f x the reference)\n", read_rows,
              read_rows / read_file);
  std::printf("whole cookie scan:               %8.3f ms  (budget 50 ms: %s)\n", scan,
              scan <= 50.0 ? "within" : "OVER");
  std::printf("look in a home without browsers: %8.4f ms\n", empty_look);
  fs::remove_all(root);
  return scan <= 50.0 ? 0 : 1;
}
