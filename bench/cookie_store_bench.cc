// cookie_store_bench: the cookie scan over a browser's cookie store of
// `rows` rows (10,000 by default; 1 in 100 of a tracking site), Firefox's and
// the Chromium family's in the layouts the browsers write, each alone in a
// generated home (HOME), through the engine core and the POSIX backend, and
// the cookie scan of a home without any browser, each beside a reference in
// the same run.
//
// The program prints, each the median of its runs (the engine of each scan
// is made before its clock starts):
// - for each store: SQLite's own read of the same store's rows, the store
//   opened in place (the reference); the reader's (ReadSqliteCookieStore:
//   the private copy and the same query); the whole cookie scan with 100
//   cookie-table entries and every event. The whole scan of a 10,000-row
//   store must stay within 50 ms.
// - a home without browsers (configuration, cache and data folders of other
//   programs, Snap and Flatpak folders of other applications, documents):
//   the whole cookie scan of it against the same scan of an empty folder
//   (the reference), their difference against the spread of the runs (the
//   larger interquartile range of the two), and the look for stores alone.
//   The difference must stay within the spread: nothing measurable.
// Exit 0 when both hold, 1 when one misses. POSIX only.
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
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// The times of `runs` runs of `work`, in milliseconds, sorted; `prepare`
// runs before each clock starts.
std::vector<double> Times(int runs, const std::function<void()>& prepare,
                          const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times;
}

double Median(const std::vector<double>& times) { return times[times.size() / 2]; }

double Spread(const std::vector<double>& times) {
  return times[times.size() * 3 / 4] - times[times.size() / 4];
}

// A store's layout as the browser writes it (Firefox ESR 153: schema 17;
// Chromium 156: version 24), where the bench puts it under a home, and the
// reader's query of its rows.
struct Layout {
  const char* browser;
  vellum::platform::CookieStoreKind kind;
  const char* store;      // under the home
  const char* listing;    // the profile list under the home, and its text
  const char* listing_text;
  const char* create;
  const char* insert;     // name, value, host
  const char* query;
  int64_t divisor;        // of the expiry, to seconds
};

const Layout kLayouts[] = {
    {"firefox", vellum::platform::CookieStoreKind::kFirefox,
     "/.mozilla/firefox/bench.default/cookies.sqlite", "/.mozilla/firefox/profiles.ini",
     "[Profile0]\nIsRelative=1\nPath=bench.default\n",
     "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT "
     "'', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, "
     "creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER "
     "DEFAULT 0, sameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, "
     "isPartitionedAttributeSet INTEGER DEFAULT 0, updateTime INTEGER, CONSTRAINT moz_uniqueid "
     "UNIQUE (name, host, path, originAttributes)); PRAGMA user_version = 17",
     "INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, "
     "isSecure, isHttpOnly, updateTime) VALUES (?1, ?2, ?3, '/', 1800000000000, "
     "1700000000000000, 1700000000000000, 1, 0, 1700000000000000)",
     "SELECT host, name, expiry FROM moz_cookies", 1000},
    {"chromium", vellum::platform::CookieStoreKind::kChromium,
     "/.config/chromium/Default/Cookies", "/.config/chromium/Local State",
     "{\"profile\":{\"info_cache\":{\"Default\":{\"name\":\"Bench\"}}}}",
     "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR); "
     "INSERT INTO meta VALUES ('mmap_status', '-1'), ('version', '24'), "
     "('last_compatible_version', '24'); "
     "CREATE TABLE cookies(creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,"
     "top_frame_site_key TEXT NOT NULL,name TEXT NOT NULL,value TEXT NOT NULL,encrypted_value "
     "BLOB NOT NULL,path TEXT NOT NULL,expires_utc INTEGER NOT NULL,is_secure INTEGER NOT "
     "NULL,is_httponly INTEGER NOT NULL,last_access_utc INTEGER NOT NULL,has_expires INTEGER "
     "NOT NULL,is_persistent INTEGER NOT NULL,priority INTEGER NOT NULL,samesite INTEGER NOT "
     "NULL,source_scheme INTEGER NOT NULL,source_port INTEGER NOT NULL,last_update_utc "
     "INTEGER NOT NULL,source_type INTEGER NOT NULL,has_cross_site_ancestor INTEGER NOT NULL); "
     "CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, top_frame_site_key, "
     "has_cross_site_ancestor, name, path, source_scheme, source_port)",
     "INSERT INTO cookies VALUES (13340000000000000, ?3, '', ?1, '', CAST(?2 AS BLOB), '/', "
     "13443600000000000, 1, 0, 13340000000000000, 1, 1, 1, 0, 2, 443, 13340000000000000, 0, 0)",
     "SELECT host_key, name, expires_utc FROM cookies", 1000000},
};

// Writes a store of `layout` with `rows` rows (1 in 100 of a tracking site)
// and its profile list under `home`; the store's path.
std::string MakeStore(const std::string& home, const Layout& layout, int rows) {
  const std::string path = home + layout.store;
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(home + layout.listing) << layout.listing_text;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  if (sqlite3_exec(db, layout.create, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, layout.insert, -1, &insert, nullptr) != SQLITE_OK) std::abort();
  for (int i = 0; i < rows; ++i) {
    const std::string name = "cookie" + std::to_string(i);
    const std::string value(64, 'v');
    const std::string host = i % 100 == 0 ? ".ads.tracker" + std::to_string(i % 7) + ".example"
                                          : ".site" + std::to_string(i) + ".example";
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, host.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

// A home of a user who runs no browser: other programs' folders where the
// browsers' would be, and documents.
void MakeHomeWithoutBrowsers(const std::string& home) {
  for (int i = 0; i < 60; ++i) {
    const std::string app = "program" + std::to_string(i);
    for (const std::string& folder :
         {home + "/.config/" + app, home + "/.cache/" + app, home + "/.local/share/" + app,
          home + "/snap/" + app + "/common", home + "/.var/app/org.example." + app + "/config"}) {
      fs::create_directories(folder);
      std::ofstream(folder + "/settings.ini") << "[General]\nvalue=" << i << "\n";
    }
  }
  fs::create_directories(home + "/Documents");
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(home + "/Documents/note" + std::to_string(i) + ".txt") << "note " << i << "\n";
  }
}

// SQLite's own read of the rows the reader reads, the store opened in place.
size_t ReadInPlace(const std::string& path, const Layout& layout) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, layout.query, -1, &query, nullptr);
  std::vector<vellum::platform::CookieRow> rows;
  while (sqlite3_step(query) == SQLITE_ROW) {
    vellum::platform::CookieRow row;
    row.host = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    row.name = reinterpret_cast<const char*>(sqlite3_column_text(query, 1));
    row.expires = sqlite3_column_int64(query, 2) / layout.divisor;
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows.size();
}

// The cookie scan of $HOME through an engine with 100 cookie-table entries,
// made by Prepare before the clock starts.
class CookieScan {
 public:
  explicit CookieScan(std::string data) : data_(std::move(data)) {}
  void Prepare() {
    engine_ = std::make_unique<vellum::ScanEngine>(vellum::platform::DefaultPlatform(), 3, 0);
    engine_->OpenDataFolder(data_.c_str(), "key");
    engine_->Tables().ResetTables(vellum::DefinitionTableSets::kMainSet);
    vellum::TableHandlers handlers(engine_->Tables(), engine_->Header());
    for (int i = 0; i < 100; ++i) {
      handlers.OnIdText(vellum::kSectionCookies, vellum::kOperationFull, i + 1,
                        "tracker" + std::to_string(i) + ".example");
    }
    engine_->SetState(vellum::kStateReady);
  }
  void Run() {
    vellum::ScanEngine& engine = *engine_;
    vellum::LaunchScan(engine, nullptr, [&engine] { vellum::CookieScanWorker(engine); });
    while (engine.State() != vellum::kStateReady) std::this_thread::yield();
    detections_ = engine.Detections().Count();
  }
  int64_t Detections() const { return detections_; }

 private:
  std::string data_;
  std::unique_ptr<vellum::ScanEngine> engine_;
  int64_t detections_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string pattern = (fs::temp_directory_path() / "vellum-cookie-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::string root = pattern;
  const std::string bare_home = root + "/bare";
  const std::string empty = root + "/empty";
  fs::create_directories(empty);
  MakeHomeWithoutBrowsers(bare_home);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("VELLUM_WINE_PREFIX");
  ::unsetenv("VELLUM_COOKIES");
  const std::string data = root + "/data";
  fs::create_directories(data);
  const auto nothing = [] {};
  CookieScan scan(data);
  bool within_budget = true;

  for (const Layout& layout : kLayouts) {
    const std::string home = root + "/" + layout.browser;
    const std::string store = MakeStore(home, layout, rows);
    size_t in_place_rows = 0;
    const double in_place =
        Median(Times(15, nothing, [&] { in_place_rows = ReadInPlace(store, layout); }));
    size_t row_count = 0;
    const double read_rows = Median(Times(15, nothing, [&] {
      std::vector<vellum::platform::CookieRow> read;
      std::string reason;
      vellum::platform::posix::ReadSqliteCookieStore(
          {layout.browser, "bench", layout.kind, store, ""}, &read, &reason);
      row_count = read.size();
    }));
    ::setenv("HOME", home.c_str(), 1);
    const double whole = Median(Times(15, [&] { scan.Prepare(); }, [&] { scan.Run(); }));
    within_budget = within_budget && whole <= 50.0;
    std::printf("%s store: %d rows, %ju bytes; %zu rows read (%zu in place); %jd detections\n",
                layout.browser, rows, static_cast<uintmax_t>(fs::file_size(store)), row_count,
                in_place_rows, static_cast<intmax_t>(scan.Detections()));
    std::printf("  SQLite's read of the store in place (reference): %8.3f ms\n", in_place);
    std::printf("  the reader's read of its rows:                   %8.3f ms  (%.1f x the "
                "reference)\n",
                read_rows, read_rows / in_place);
    std::printf("  whole cookie scan of the store:                  %8.3f ms  (%.1f x the "
                "reference; budget 50 ms: %s)\n",
                whole, whole / in_place, whole <= 50.0 ? "within" : "OVER");
  }

  // The home without browsers and the empty folder, in turns, so that the
  // machine's changes of pace fall on both alike.
  std::vector<double> bare_times, empty_times;
  for (int turn = 0; turn < 20; ++turn) {
    for (const auto& [folder, times] :
         {std::pair{&bare_home, &bare_times}, std::pair{&empty, &empty_times}}) {
      ::setenv("HOME", folder->c_str(), 1);
      const std::vector<double> some = Times(5, [&] { scan.Prepare(); }, [&] { scan.Run(); });
      times->insert(times->end(), some.begin(), some.end());
    }
  }
  std::sort(bare_times.begin(), bare_times.end());
  std::sort(empty_times.begin(), empty_times.end());
  const double bare = Median(bare_times);
  const double reference = Median(empty_times);
  const double spread = std::max(Spread(bare_times), Spread(empty_times));
  const double look = Median(Times(15, nothing, [&] {
    for (int i = 0; i < 100; ++i) {
      if (!vellum::platform::posix::FindCookieStores(bare_home, "").empty()) std::abort();
    }
  })) / 100;
  const bool unmeasurable = bare - reference <= spread;
  std::printf("home without browsers:\n");
  std::printf("  whole cookie scan of an empty folder (reference): %8.4f ms\n", reference);
  std::printf("  whole cookie scan of the home without browsers:   %8.4f ms  (%+.4f ms, spread "
              "%.4f ms: %s)\n",
              bare, bare - reference, spread, unmeasurable ? "not measurable" : "MEASURABLE");
  std::printf("  look for stores in the home without browsers:     %8.4f ms\n", look);
  fs::remove_all(root);
  return within_budget && unmeasurable ? 0 : 1;
}
