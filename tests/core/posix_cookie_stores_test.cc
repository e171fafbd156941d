// The POSIX backend's cookie stores on real files: the stores found under a
// home folder from profiles.ini and Local State, the rows read from stores
// of each known layout written here with SQLite, the rows deleted from them,
// and every store that is refused with its reason and left byte for byte as
// it was (a running browser's marks made here: a held .parentlock, a lock or
// SingletonLock link naming this live process).
#include "platform/posix/posix_cookie_stores.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/posix_sqlite_cookie_store.h"

namespace vellum::platform::posix {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kExpires = 1800000000;  // seconds since 1970
// Chromium counts microseconds from the year 1601, so the seconds between 1601 and 1970 are added
// before scaling: (1800000000 + 11644473600) * 1000000 = 13444473600000000. The reader has to turn
// this back into kExpires.
constexpr int64_t kChromiumExpires = (kExpires + 11644473600) * 1000000;

// Runs statements that return no rows of interest. A failed ASSERT leaves only this helper, so the
// calling test goes on to its own checks.
void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << sql << ": " << (message ? message : "");
}

// Holds bare pointers, so the texts must outlive the row. String literals do; a test that builds
// its texts has to keep them alive itself.
struct Row {
  const char* host;
  const char* name;
};

const std::vector<Row> kRows = {{".tracker.example", "uid"}, {"news.example", "session"}};

// Writes a Firefox store of schema `version` (expiry in milliseconds from 16
// on) holding `rows`; `table` false leaves moz_cookies out.
void WriteFirefoxStore(const std::string& path, int version, const std::vector<Row>& rows,
                       bool table = true) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  if (table) {
    // The same eleven columns are written for every version. Only the schema number and the unit
    // of the expiry change with it.
    Exec(db,
         "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL "
         "DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, "
         "lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER)");
    // From schema 16 on the expiry is 1800000000000, below that 1800000000. Both stand for the
    // same moment, and the reader must give 1800000000 for either.
    const int64_t expiry = version >= 16 ? kExpires * 1000 : kExpires;
    for (const Row& row : rows) {
      // The texts are pasted into the statement as they are, so hosts and names must not contain a
      // single quote.
      Exec(db, std::string("INSERT INTO moz_cookies (name, value, host, path, expiry) VALUES ('") +
                   row.name + "', 'v', '" + row.host + "', '/', " + std::to_string(expiry) + ")");
    }
  }
  Exec(db, "PRAGMA user_version = " + std::to_string(version));
  sqlite3_close(db);
}

// Writes a store of the Chromium family with the meta version `version`.
void WriteChromiumStore(const std::string& path, int version, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // This family keeps its schema number as a text row in a meta table and not in user_version. A
  // reader that looks for it here finds none in a Firefox store.
  Exec(db, "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)");
  Exec(db, "INSERT INTO meta VALUES ('version', '" + std::to_string(version) + "')");
  Exec(db,
       "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, "
       "top_frame_site_key TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
       "encrypted_value BLOB NOT NULL, path TEXT NOT NULL, expires_utc INTEGER NOT NULL)");
  for (const Row& row : rows) {
    // The values go in by position, so their order must follow the eight columns above. The plain
    // value stays empty and the encrypted one holds a few bytes.
    Exec(db, std::string("INSERT INTO cookies VALUES (1, '") + row.host + "', '', '" + row.name +
                 "', '', x'763130', '/', " + std::to_string(kChromiumExpires) + ")");
  }
  sqlite3_close(db);
}

// A file that cannot be opened gives an empty text, the same as an empty file. Tests that care
// about the difference check that the file exists.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The content of a file, or for a huge sparse one its size and times.
std::string Fingerprint(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "missing";
  // Files below 1 MiB (1048576 bytes) are compared by content. The huge case has over 256 MiB, so
  // its size and its change times stand in for the bytes, as any write would move them.
  if (status.st_size < (1 << 20)) return Content(path);
  return std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_ctim.tv_nsec);
}

void WriteText(const std::string& path, const std::string& text) {
  // The parent folders are made first, so a test can write a file deep in a profile tree with one
  // call. The stream is a temporary and closes the file at the end of its statement.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a folder of its own, removed afterwards. The home lies one level below it, so a
// test can also place files outside the home without leaving the temporary folder.
class PosixCookieStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellum-stores-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a string that
    // can be changed, and it holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
  std::string home_;
};

// Versions 15 and 16 stand on both sides of the change from seconds to milliseconds. Every layout
// must give the same two rows, with the expiry in seconds since 1970.
TEST_F(PosixCookieStoresTest, ReadsTheRowsOfEveryKnownLayout) {
  const struct {
    const char* what;
    CookieStoreKind kind;
    int version;
  } cases[] = {
      {"Firefox 7", CookieStoreKind::kFirefox, 7},
      {"Firefox 12", CookieStoreKind::kFirefox, 12},
      {"Firefox 15 (seconds)", CookieStoreKind::kFirefox, 15},
      {"Firefox 16 (milliseconds)", CookieStoreKind::kFirefox, 16},
      {"Firefox 17", CookieStoreKind::kFirefox, 17},
      {"Chromium 18", CookieStoreKind::kChromium, 18},
      {"Chromium 21", CookieStoreKind::kChromium, 21},
      {"Chromium 24", CookieStoreKind::kChromium, 24},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = root_ + "/store" + std::to_string(n++);
    if (c.kind == CookieStoreKind::kFirefox) {
      WriteFirefoxStore(path, c.version, kRows);
    } else {
      WriteChromiumStore(path, c.version, kRows);
    }
    // Reading must leave no trace: the bytes are compared afterwards, and no journal may appear
    // beside the store.
    const std::string before = Content(path);
    std::vector<CookieRow> rows;
    std::string reason;
    ASSERT_EQ(ReadSqliteCookieStore({"b", "p", c.kind, path, ""}, &rows, &reason), kOk)
        << c.what << ": " << reason;
    EXPECT_EQ(rows, (std::vector<CookieRow>{{".tracker.example", "uid", kExpires},
                                            {"news.example", "session", kExpires}}))
        << c.what;
    EXPECT_EQ(Content(path), before) << c.what;
    EXPECT_FALSE(fs::exists(path + "-journal")) << c.what;
  }
}

TEST_F(PosixCookieStoresTest, RefusesWhatIsNoKnownStoreAndLeavesItAsItWas) {
  // One good store serves several cases, as the source of the damaged and the huge copy and as the
  // target of the link. It is compared after each case as well, since a link that was followed
  // would show there.
  const std::string good = root_ + "/good.sqlite";
  WriteFirefoxStore(good, 12, kRows);
  const struct {
    const char* what;
    CookieStoreKind kind;
    std::function<std::string(const std::string&)> make;  // makes it; the path read
    Error error;
    const char* reason;
  } cases[] = {
      {"a text file", CookieStoreKind::kFirefox,
       [](const std::string& p) { WriteText(p, "# Netscape HTTP Cookie File\n"); return p; },
       kInvalidData, "is not an SQLite database"},
      {"an empty file", CookieStoreKind::kFirefox,
       [](const std::string& p) { WriteText(p, ""); return p; }, kInvalidData,
       "is not an SQLite database"},
      {"a damaged store", CookieStoreKind::kFirefox,
       [&](const std::string& p) {
         std::string content = Content(good);
         // The first 100 bytes are SQLite's file header and stay as they are, so the file still
         // looks like a database. Everything after them is overwritten, the byte at 100 with the
         // low eight bits of 700, which is 188.
         for (size_t i = 100; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
         WriteText(p, content);
         return p;
       },
       kInvalidData, "is damaged or not an SQLite database"},
      {"a Firefox schema too new", CookieStoreKind::kFirefox,
       [](const std::string& p) { WriteFirefoxStore(p, 18, kRows); return p; }, kInvalidData,
       "has a cookie table layout this version does not know (schema 18)"},
      {"a Firefox store without a schema", CookieStoreKind::kFirefox,
       [](const std::string& p) { WriteFirefoxStore(p, 0, kRows); return p; }, kInvalidData,
       "has a cookie table layout this version does not know (schema 0)"},
      {"a Firefox store without its table", CookieStoreKind::kFirefox,
       [](const std::string& p) { WriteFirefoxStore(p, 12, kRows, false); return p; },
       kInvalidData, "has a cookie table layout this version does not know (schema 12)"},
      {"a Chromium schema too new", CookieStoreKind::kChromium,
       [](const std::string& p) { WriteChromiumStore(p, 99, kRows); return p; }, kInvalidData,
       "has a cookie table layout this version does not know (schema 99)"},
      {"a Firefox store read as a Chromium one", CookieStoreKind::kChromium,
       [](const std::string& p) { WriteFirefoxStore(p, 12, kRows); return p; }, kInvalidData,
       "has a cookie table layout this version does not know (schema 0)"},
      {"a symbolic link to a store", CookieStoreKind::kFirefox,
       [&](const std::string& p) { fs::create_symlink(good, p); return p; }, kAccessDenied,
       "is a symbolic link (not followed)"},
      {"a FIFO", CookieStoreKind::kFirefox,
       [](const std::string& p) { EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0); return p; },
       kAccessDenied, "is a FIFO, not a file"},
      {"a folder", CookieStoreKind::kFirefox,
       [](const std::string& p) { fs::create_directory(p); return p; }, kAccessDenied,
       "is not a regular file"},
      {"a huge store", CookieStoreKind::kFirefox,
       [&](const std::string& p) {
         fs::copy_file(good, p);
         // One byte over the limit, 268435456 + 1, which is the size named in the reason.
         fs::resize_file(p, kMaxCookieStoreBytes + 1);  // sparse: no disk taken
         return p;
       },
       kNotEnoughMemory, "is too large to be a cookie store (268435457 bytes)"},
      {"gone", CookieStoreKind::kFirefox, [](const std::string& p) { return p; }, kFileNotFound,
       "is gone"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = c.make(root_ + "/case" + std::to_string(n++));
    // symlink_status does not follow a link, so only a real file counts as regular here. The
    // others must not be read by the test itself, since opening a FIFO would wait for a writer.
    const bool regular = fs::is_regular_file(fs::symlink_status(path));
    const std::string before = regular ? Fingerprint(path) : "";
    const std::string good_before = Content(good);
    // Starts with a leftover row, so a refusal has to empty the caller's list and not merely add
    // nothing to it.
    std::vector<CookieRow> rows = {{"left", "over", 0}};
    std::string reason;
    EXPECT_EQ(ReadSqliteCookieStore({"b", "p", c.kind, path, ""}, &rows, &reason), c.error)
        << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_TRUE(rows.empty()) << c.what;
    if (regular) EXPECT_EQ(Fingerprint(path), before) << c.what;
    EXPECT_EQ(Content(good), good_before) << c.what;
    EXPECT_FALSE(fs::exists(path + "-journal")) << c.what;
    // A shared-memory file would mean that the store had been opened in log mode beside its
    // browser.
    EXPECT_FALSE(fs::exists(path + "-shm")) << c.what;
  }
}

// A running browser keeps its store in write-ahead-log mode and holds it
// open; rows not yet checkpointed are in the log. Another connection's
// exclusive transaction holds the store too. Both are read, and neither
// the store nor its log changes.
TEST_F(PosixCookieStoresTest, ReadsAStoreInUseWithItsLogAndUnderAnExclusiveLock) {
  const std::string wal = root_ + "/wal.sqlite";
  WriteFirefoxStore(wal, 16, {{".tracker.example", "uid"}});
  sqlite3* browser = nullptr;
  ASSERT_EQ(sqlite3_open(wal.c_str(), &browser), SQLITE_OK);
  Exec(browser, "PRAGMA journal_mode = WAL");
  // Automatic checkpoints are turned off, so the row inserted next stays in the log and does not
  // reach the main file.
  Exec(browser, "PRAGMA wal_autocheckpoint = 0");
  Exec(browser, "INSERT INTO moz_cookies (name, host, expiry) VALUES ('late', 'x.tracker.example', "
                "1800000000000)");
  // Without a log the case would prove nothing, so its presence is checked before the read.
  ASSERT_TRUE(fs::exists(wal + "-wal"));
  const std::string store_before = Content(wal), log_before = Content(wal + "-wal");
  std::vector<CookieRow> rows;
  std::string reason;
  ASSERT_EQ(ReadSqliteCookieStore({"b", "p", CookieStoreKind::kFirefox, wal, ""}, &rows, &reason),
            kOk) << reason;
  // The first row comes from the main file and the second from the log, so a reader of the main
  // file alone would return one row.
  EXPECT_EQ(rows, (std::vector<CookieRow>{{".tracker.example", "uid", kExpires},
                                          {"x.tracker.example", "late", kExpires}}));
  EXPECT_EQ(Content(wal), store_before);
  EXPECT_EQ(Content(wal + "-wal"), log_before);
  // Closed only after the comparisons. The last connection to close moves the log into the main
  // file and removes it, which would change both.
  sqlite3_close(browser);

  const std::string locked = root_ + "/locked.sqlite";
  WriteChromiumStore(locked, 24, kRows);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(locked.c_str(), &holder), SQLITE_OK);
  // An ordinary SQLite connection would be told that the database is busy here, so the rows have
  // to be read without waiting for this lock.
  Exec(holder, "BEGIN EXCLUSIVE");
  const std::string locked_before = Content(locked);
  ASSERT_EQ(ReadSqliteCookieStore({"b", "p", CookieStoreKind::kChromium, locked, ""}, &rows,
                                  &reason),
            kOk) << reason;
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(Content(locked), locked_before);
  Exec(holder, "COMMIT");
  // The transaction changed nothing, so ending it leaves the store as it was written.
  sqlite3_close(holder);
}

// A browser that ends in the middle of a write (the Chromium family keeps
// its store with a rollback journal) leaves the store's main file with
// pages of a transaction never committed and the journal that undoes them
// beside it. The rows read are the committed ones, and neither file changes.
TEST_F(PosixCookieStoresTest, ReadsTheCommittedRowsOfAStoreItsBrowserLeftInTheMiddleOfAWrite) {
  const std::string path = root_ + "/Cookies";
  std::vector<Row> rows;
  std::vector<std::string> hosts;
  // All the hosts are stored before the first pointer is taken. A vector that grows may move its
  // strings, and pointers from an earlier round would then be left dangling. 400 rows also fill
  // more pages than the small cache below can hold.
  for (int i = 0; i < 400; ++i) hosts.push_back("site" + std::to_string(i) + ".tracker.example");
  for (const std::string& host : hosts) rows.push_back({host.c_str(), "uid"});
  WriteChromiumStore(path, 24, rows);
  // The state with every row committed. The main file must differ from it later, or nothing was
  // spilled.
  const std::string committed = Content(path);
  // The write is broken off in a process of its own, because closing the database in the normal
  // way would roll the transaction back and delete the journal.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The browser: a small page cache spills the changed pages into the
    // main file before the commit, which never comes.
    sqlite3* db = nullptr;
    // The child leaves by _exit on every path. A normal return would carry on with the test in a
    // second process and remove the parent's folder.
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ::_exit(1);
    const char* sql =
        "PRAGMA cache_size = 2; BEGIN; UPDATE cookies SET host_key = 'gone.example', "
        "value = printf('%.500c', 'x')";
    ::_exit(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
  }
  int status = 0;
  // The parent reads only after the child has ended, when its locks are gone and its files no
  // longer change.
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The journal must hold the old pages. With the next check it proves that the store really is in
  // the half-written state this test is about.
  ASSERT_GT(fs::file_size(path + "-journal"), 0u);
  ASSERT_NE(Content(path), committed);  // the main file holds uncommitted pages
  const std::string store_before = Content(path), journal_before = Content(path + "-journal");

  std::vector<CookieRow> read;
  std::string reason;
  ASSERT_EQ(ReadSqliteCookieStore({"chromium", "Default", CookieStoreKind::kChromium, path, ""},
                                  &read, &reason),
            kOk) << reason;
  // The rows are turned into texts, so a mismatch prints something readable.
  std::vector<std::string> read_rows;
  for (const CookieRow& row : read) {
    read_rows.push_back(row.host + " " + row.name + " " + std::to_string(row.expires));
  }
  // The original hosts in their original order. A single "gone.example" among the rows would mean
  // that an uncommitted page was taken as it stood.
  std::vector<std::string> expected;
  for (const std::string& host : hosts) {
    expected.push_back(host + " uid " + std::to_string(kExpires));
  }
  EXPECT_EQ(read_rows, expected);
  EXPECT_EQ(Content(path), store_before);
  EXPECT_EQ(Content(path + "-journal"), journal_before);
}

TEST_F(PosixCookieStoresTest, FindsTheStoresOfEveryProfileThatTheProfileListsName) {
  const std::string config = home_ + "/.config";
  const std::string firefox = home_ + "/.mozilla/firefox";
  // Profile0 and Profile1 are good, one relative and one absolute within the home. Profile2 climbs
  // out of the browser's folder and Profile3 points outside the home, so both are listed with a
  // refusal. Profile4 has no store and is left out without a word. The stores are named after
  // their folder, so Profile0 appears as "a.default" and not as "a".
  WriteText(firefox + "/profiles.ini",
            "[Profile0]\nName=a\nIsRelative=1\nPath=a.default\n\n"
            "[Profile1]\nIsRelative=0\nPath=" + home_ + "/elsewhere/b\n\n"
            "[Profile2]\nIsRelative=1\nPath=../../../etc\n\n"
            "[Profile3]\nIsRelative=0\nPath=/etc\n\n"
            "[Profile4]\nIsRelative=1\nPath=no-store\n");
  WriteText(firefox + "/a.default/cookies.sqlite", "x");
  WriteText(home_ + "/elsewhere/b/cookies.sqlite", "x");
  fs::create_directories(firefox + "/no-store");
  const std::string xdg_firefox = config + "/mozilla/firefox";
  // Without an IsRelative line the path is taken as relative to the folder of profiles.ini.
  WriteText(xdg_firefox + "/profiles.ini", "[Profile0]\nPath=c\n");
  WriteText(xdg_firefox + "/c/cookies.sqlite", "x");
  const std::string snap = home_ + "/snap/firefox/common/.mozilla/firefox";
  WriteText(snap + "/profiles.ini", "[Profile0]\nPath=s\n");
  WriteText(snap + "/s/cookies.sqlite", "x");
  const std::string chromium = config + "/chromium";
  // Four names are listed and two give a store. "../x" is no plain folder name and is passed over,
  // and "Profile 2" has no cookie file.
  WriteText(chromium + "/Local State",
            R"({"profile":{"info_cache":{"Default":{},"Profile 1":{},"../x":{},"Profile 2":{}}}})");
  // The two places a store can have in a profile: in its Network folder, or directly in the
  // profile as below.
  WriteText(chromium + "/Default/Network/Cookies", "x");
  WriteText(chromium + "/Profile 1/Cookies", "x");
  fs::create_directories(chromium + "/Profile 2");
  const std::string brave = home_ + "/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser";
  // There is no Local State here, so only the Default profile is looked at, and the store of
  // "Profile 9" below stays unlisted.
  WriteText(brave + "/Default/Network/Cookies", "x");
  WriteText(brave + "/Profile 9/Network/Cookies", "x");  // not in a Local State
  // The same Chrome folder reached twice, through a link: listed once.
  const std::string chrome = config + "/google-chrome";
  WriteText(chrome + "/Default/Network/Cookies", "x");
  fs::create_directories(home_ + "/.var/app/com.google.Chrome/config");
  // The link gives the same store a second path. The first one found, under .config, is the one
  // listed.
  fs::create_directory_symlink(chrome, home_ + "/.var/app/com.google.Chrome/config/google-chrome");
  // A store that is a FIFO is listed, for the reader to refuse it.
  const std::string edge = config + "/microsoft-edge";
  fs::create_directories(edge + "/Default/Network");
  ASSERT_EQ(::mkfifo((edge + "/Default/Network/Cookies").c_str(), 0600), 0);

  using K = CookieStoreKind;
  const std::string refusal = "its profile path leaves the browser's folder or the home folder";
  // The order is part of the check, since the lists are compared index by index. A refused profile
  // carries the path of its profiles.ini, as there is no store path to be trusted with its name.
  const std::vector<CookieStore> expected = {
      {"firefox", "a.default", K::kFirefox, firefox + "/a.default/cookies.sqlite", ""},
      {"firefox", "b", K::kFirefox, home_ + "/elsewhere/b/cookies.sqlite", ""},
      {"firefox", "../../../etc", K::kFirefox, firefox + "/profiles.ini", refusal},
      {"firefox", "/etc", K::kFirefox, firefox + "/profiles.ini", refusal},
      {"firefox", "c", K::kFirefox, xdg_firefox + "/c/cookies.sqlite", ""},
      {"firefox", "s", K::kFirefox, snap + "/s/cookies.sqlite", ""},
      {"chromium", "Default", K::kChromium, chromium + "/Default/Network/Cookies", ""},
      {"chromium", "Profile 1", K::kChromium, chromium + "/Profile 1/Cookies", ""},
      {"google-chrome", "Default", K::kChromium, chrome + "/Default/Network/Cookies", ""},
      {"brave", "Default", K::kChromium, brave + "/Default/Network/Cookies", ""},
      {"microsoft-edge", "Default", K::kChromium, edge + "/Default/Network/Cookies", ""},
  };
  const std::vector<CookieStore> found = FindCookieStores(home_, "");
  // An ASSERT, because the loop uses the same index for both lists and would run past the shorter
  // one.
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    // The text fields are joined into one string, so a mismatch shows the whole entry at once.
    EXPECT_EQ(found[i].browser + " " + found[i].profile + " " + found[i].path + " " + found[i].refused,
              expected[i].browser + " " + expected[i].profile + " " + expected[i].path + " " +
                  expected[i].refused);
    EXPECT_EQ(found[i].kind, expected[i].kind) << i;
  }
  // $XDG_CONFIG_HOME moves the configuration folders.
  std::vector<std::string> moved;
  // A configuration folder that does not exist takes away all that was found under .config:
  // entries 4, 6, 7, 8 and 10. Chrome is still found, now by its path through the link, because
  // the direct path no longer comes first.
  for (const CookieStore& store : FindCookieStores(home_, root_ + "/nowhere")) {
    moved.push_back(store.path);
  }
  EXPECT_EQ(moved, (std::vector<std::string>{
                       expected[0].path, expected[1].path, expected[2].path, expected[3].path,
                       expected[5].path,
                       home_ + "/.var/app/com.google.Chrome/config/google-chrome/Default/Network/"
                               "Cookies",
                       expected[9].path}));
}

TEST_F(PosixCookieStoresTest, FindsTheStoresOfTheWindowsBrowsersOfEveryUserOfAPrefix) {
  const std::string prefix = root_ + "/prefix";
  const std::string users = prefix + "/drive_c/users";
  const std::string bob = users + "/bob";
  const std::string alice = users + "/alice";
  const std::string firefox = alice + "/AppData/Roaming/Mozilla/Firefox";
  WriteText(firefox + "/profiles.ini",
            "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\n"
            "Path=Profiles\\a1.default-release\r\n\r\n"
            "[Profile1]\r\nIsRelative=0\r\nPath=C:\\users\\alice\\elsewhere\\b\r\n\r\n"
            "[Profile2]\r\nIsRelative=1\r\nPath=..\\..\\..\\..\\bob\\x\r\n\r\n"
            "[Profile3]\r\nIsRelative=0\r\nPath=C:\\users\\bob\\x\r\n");
  WriteText(firefox + "/Profiles/a1.default-release/cookies.sqlite", "x");
  WriteText(alice + "/elsewhere/b/cookies.sqlite", "x");
  // A real store at the refused absolute path, so the refusal cannot come from a missing file.
  WriteText(bob + "/x/cookies.sqlite", "x");
  const std::string chrome = bob + "/AppData/Local/Google/Chrome/User Data";
  WriteText(chrome + "/Local State", R"({"profile":{"info_cache":{"Default":{},"Profile 1":{}}}})");
  // Default has a store in both places, and both are listed, the one in Network first.
  WriteText(chrome + "/Default/Network/Cookies", "x");
  WriteText(chrome + "/Default/Cookies", "x");
  WriteText(chrome + "/Profile 1/Cookies", "x");
  // No Local State here either, so Default alone is looked for.
  const std::string edge = alice + "/AppData/Local/Microsoft/Edge/User Data";
  WriteText(edge + "/Default/Network/Cookies", "x");
  // A user folder that is a link is no user of the prefix.
  fs::create_directory_symlink(bob, users + "/linked");
  // A Linux browser's folders in a user folder are not a Windows browser's.
  WriteText(bob + "/.config/chromium/Default/Cookies", "x");

  using K = CookieStoreKind;
  const std::string refusal = "its profile path leaves the browser's folder or the home folder";
  // Alice's stores come before bob's, and within one user Firefox comes before the Chromium
  // family. The profile names keep the backslashes of the file when a path is refused.
  const std::vector<CookieStore> expected = {
      {"firefox", "a1.default-release", K::kFirefox,
       firefox + "/Profiles/a1.default-release/cookies.sqlite", ""},
      {"firefox", "b", K::kFirefox, alice + "/elsewhere/b/cookies.sqlite", ""},
      {"firefox", "..\\..\\..\\..\\bob\\x", K::kFirefox, firefox + "/profiles.ini", refusal},
      {"firefox", "C:\\users\\bob\\x", K::kFirefox, firefox + "/profiles.ini", refusal},
      {"microsoft-edge", "Default", K::kChromium, edge + "/Default/Network/Cookies", ""},
      {"google-chrome", "Default", K::kChromium, chrome + "/Default/Network/Cookies", ""},
      {"google-chrome", "Default", K::kChromium, chrome + "/Default/Cookies", ""},
      {"google-chrome", "Profile 1", K::kChromium, chrome + "/Profile 1/Cookies", ""},
  };
  const std::vector<CookieStore> found = FindWinePrefixCookieStores(prefix);
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].browser + " " + found[i].profile + " " + found[i].path + " " + found[i].refused,
              expected[i].browser + " " + expected[i].profile + " " + expected[i].path + " " +
                  expected[i].refused);
    EXPECT_EQ(found[i].kind, expected[i].kind) << i;
  }
  // A prefix that does not exist, or that is not an absolute path, gives an empty list and no
  // failure.
  EXPECT_TRUE(FindWinePrefixCookieStores(root_ + "/none").empty());
  EXPECT_TRUE(FindWinePrefixCookieStores("relative/prefix").empty());
}

TEST_F(PosixCookieStoresTest, AHomeWithoutBrowsersHasNoStores) {
  // Empty and relative homes give no stores, so nothing is ever looked up against the current
  // folder.
  EXPECT_TRUE(FindCookieStores(home_, "").empty());
  EXPECT_TRUE(FindCookieStores("", "").empty());
  EXPECT_TRUE(FindCookieStores("relative/home", "").empty());
  // A profiles.ini that is a FIFO is never waited on.
  fs::create_directories(home_ + "/.mozilla/firefox");
  // Opening a FIFO for reading waits until somebody writes to it. Should the search ever do that,
  // this test would hang instead of failing.
  ASSERT_EQ(::mkfifo((home_ + "/.mozilla/firefox/profiles.ini").c_str(), 0600), 0);
  EXPECT_TRUE(FindCookieStores(home_, "").empty());
}

}  // namespace
}  // namespace vellum::platform::posix

namespace vellum::platform::posix {
namespace {

// Every row of the store's cookie table, each column as its type and value,
// in the table's order; the integrity check's answer first.
std::vector<std::string> Dump(const std::string& path, CookieStoreKind kind) {
  // The result is plain text, so two states of a store can be compared as lists. Each column is
  // its SQLite type number, a colon, the value and a bar: the text "uid" becomes "3:uid|", and a
  // NULL becomes "5:|".
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open can still leave a connection behind, so it is closed on this path as well.
    sqlite3_close(db);
    return {"cannot be opened"};
  }
  // The integrity check runs first and answers "ok" for a sound store, which makes the first line
  // "3:ok|". Sorting by rowid gives the rows a fixed order.
  for (const char* sql : {"PRAGMA integrity_check", kind == CookieStoreKind::kFirefox
                                                        ? "SELECT * FROM moz_cookies ORDER BY rowid"
                                                        : "SELECT * FROM cookies ORDER BY rowid"}) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
      // A query that cannot run leaves a line in the list, so a missing table is not mistaken for
      // an empty one.
      rows.push_back(std::string("cannot run ") + sql);
      continue;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // The text pointer is null for a NULL column, hence the check below. The length comes from
        // SQLite and not from a closing zero, so bytes after an embedded zero are kept.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row += std::to_string(sqlite3_column_type(statement, i)) + ":" +
               std::string(text != nullptr ? text : "",
                           static_cast<size_t>(sqlite3_column_bytes(statement, i))) +
               "|";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// The column `name` of a whole row; "" when it has none.
std::string ColumnOf(const WholeCookieRow& row, const std::string& name) {
  // A column that is missing and one with an empty value look the same to the caller.
  for (const CookieColumn& column : row) {
    if (column.name == name) return column.value;
  }
  return "";
}

// The first and fourth rows match the host ".tracker.example" with the name "uid". Each of the
// others differs in one thing: the name, the whole host, or only the leading dot. A deletion that
// matches too loosely would take one of them.
const std::vector<Row> kMixedRows = {{".tracker.example", "uid"},
                                     {".tracker.example", "other"},
                                     {"news.example", "uid"},
                                     {".tracker.example", "uid"},
                                     {"tracker.example", "uid"}};

// The rows of every other host and name, every column of them, are as they
// were; the two matching rows are handed back whole; the store passes its
// integrity check; and a store in write-ahead-log mode holds the change in
// its main file alone.
TEST_F(PosixCookieStoresTest, DeletesOnlyTheMatchingRowsOfEveryKnownLayout) {
  struct Case {
    CookieStoreKind kind;
    int version;
    bool wal;
  };
  std::vector<Case> cases;
  // Every known version of both families is tried. Log mode alternates, on even versions for
  // Firefox and on odd ones for Chromium, so each family is tried in both modes.
  for (int version = 1; version <= 17; ++version) {
    cases.push_back({CookieStoreKind::kFirefox, version, version % 2 == 0});
  }
  for (int version = 1; version <= 24; ++version) {
    cases.push_back({CookieStoreKind::kChromium, version, version % 2 == 1});
  }
  int n = 0;
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind == CookieStoreKind::kFirefox ? "Firefox " : "Chromium ") +
                             std::to_string(c.version) + (c.wal ? " (log)" : "");
    // A folder for each case keeps the log and the copy of one store away from the others.
    const std::string folder = root_ + "/p" + std::to_string(n++);
    fs::create_directories(folder);
    const std::string path = folder + "/store";
    if (c.kind == CookieStoreKind::kFirefox) {
      WriteFirefoxStore(path, c.version, kMixedRows);
    } else {
      WriteChromiumStore(path, c.version, kMixedRows);
    }
    // A store in log mode whose last row is in the log only, the writer
    // still connected.
    sqlite3* writer = nullptr;
    if (c.wal) {
      ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
      Exec(writer, "PRAGMA journal_mode = WAL");
      Exec(writer, "PRAGMA wal_autocheckpoint = 0");
      // One statement adds a matching row and one that must stay, both in the log only. The
      // deletion therefore has to see the log: 3 matching rows in log mode, 2 otherwise.
      Exec(writer, c.kind == CookieStoreKind::kFirefox
                       ? "INSERT INTO moz_cookies (name, host, expiry) VALUES ('uid', "
                         "'.tracker.example', 5), ('late', 'x.example', 6)"
                       : "INSERT INTO cookies VALUES (2, '.tracker.example', '', 'uid', '', x'00', "
                         "'/', 5), (3, 'x.example', '', 'late', '', x'01', '/', 6)");
      ASSERT_GT(fs::file_size(path + "-wal"), 0u) << what;
    }
    std::vector<std::string> expected;
    const std::vector<std::string> before = Dump(path, c.kind);
    for (const std::string& row : before) {
      // The match is made on the dumped text. Neither column comes first in its table, so the name
      // can be sought with a bar on both sides, and "3:" directly before the dot keeps
      // "tracker.example" out. The integrity line matches neither and stays in the expected list.
      const bool matching = row.find("3:.tracker.example|") != std::string::npos &&
                            row.find("|3:uid|") != std::string::npos;
      if (!matching) expected.push_back(row);
    }
    // Checks the test's own filter first, so a wrong expectation is not blamed on the deletion.
    ASSERT_EQ(before.size() - expected.size(), c.wal ? 3u : 2u) << what;
    std::vector<WholeCookieRow> removed;
    std::string reason;
    // The empty callback means that nobody is asked before the rows go.
    ASSERT_EQ(DeleteSqliteCookieRows({"b", "p", c.kind, path, ""}, ".tracker.example", "uid",
                                     {}, &removed, &reason),
              kOk)
        << what << ": " << reason;
    // The main file alone, without any log, holds the change, while the
    // writer still holds the store open (its closing would checkpoint too).
    const std::string alone = folder + "/alone";
    // The copy leaves the log behind. It must be made before the writer closes, or that closing
    // would move the change into the main file and hide a deletion that had not done so itself.
    fs::copy_file(path, alone);
    if (writer != nullptr) sqlite3_close(writer);
    ASSERT_EQ(removed.size(), c.wal ? 3u : 2u) << what;
    const char* host_column = c.kind == CookieStoreKind::kFirefox ? "host" : "host_key";
    for (const WholeCookieRow& row : removed) {
      EXPECT_EQ(ColumnOf(row, host_column), ".tracker.example") << what;
      EXPECT_EQ(ColumnOf(row, "name"), "uid") << what;
      // Every column is handed back, 11 for Firefox and 8 for Chromium, since a row that lost one
      // could not be put back whole.
      EXPECT_EQ(row.size(), c.kind == CookieStoreKind::kFirefox ? 11u : 8u) << what;
    }
    EXPECT_EQ(Dump(path, c.kind), expected) << what;
    // The first line is the integrity answer. As the dumps equal this list, it shows that both the
    // store and the copy passed the check.
    EXPECT_EQ(expected.front(), "3:ok|") << what;
    EXPECT_EQ(Dump(alone, c.kind), expected) << what;
  }
}

// Rows put back may stand at another place in the table, so the content is compared without its
// order.
std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The rows deleted come back whole: every column as it was (Firefox's id
// too). `keep` sees them before they go, and its refusal rolls the deletion
// back; a row whose key the store holds already refuses the insertion,
// unless it replaces that row.
TEST_F(PosixCookieStoresTest, PutsDeletedRowsBackWholeAndRefusesAKeyTheStoreHolds) {
  struct Case {
    CookieStoreKind kind;
    int version;
  };
  std::vector<Case> cases;
  for (int version = 1; version <= 17; ++version) cases.push_back({CookieStoreKind::kFirefox, version});
  for (int version = 1; version <= 24; ++version) cases.push_back({CookieStoreKind::kChromium, version});
  int n = 0;
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind == CookieStoreKind::kFirefox ? "Firefox " : "Chromium ") +
                             std::to_string(c.version);
    const std::string path = root_ + "/store" + std::to_string(n++);
    if (c.kind == CookieStoreKind::kFirefox) {
      WriteFirefoxStore(path, c.version, kMixedRows);
    } else {
      WriteChromiumStore(path, c.version, kMixedRows);
    }
    // One store goes through the whole sequence: a refused deletion, a real one, the rows put
    // back, a refused second insertion and a replacing one. Each step begins with what the step
    // before left.
    const CookieStore store{"b", "p", c.kind, path, ""};
    const std::vector<std::string> before = Dump(path, c.kind);
    const std::string bytes_before = Content(path);
    std::vector<WholeCookieRow> removed;
    std::string reason;
    std::vector<WholeCookieRow> seen;
    // Keeps a copy of what it was shown and refuses. The error it returns has to come back as the
    // result of the deletion.
    const auto refuse = [&](const std::vector<WholeCookieRow>& rows) {
      seen = rows;
      return kDiskFull;
    };
    EXPECT_EQ(DeleteSqliteCookieRows(store, ".tracker.example", "uid", refuse, &removed, &reason),
              kDiskFull)
        << what;
    EXPECT_EQ(seen.size(), 2u) << what;
    // The callback saw two rows, but the caller receives none, because none was deleted in the
    // end.
    EXPECT_TRUE(removed.empty()) << what;
    EXPECT_EQ(Content(path), bytes_before) << what << ": rolled back";

    std::vector<WholeCookieRow> kept;
    const auto keep = [&](const std::vector<WholeCookieRow>& rows) {
      kept = rows;
      return kOk;
    };
    ASSERT_EQ(DeleteSqliteCookieRows(store, ".tracker.example", "uid", keep, &removed, &reason), kOk)
        << what << ": " << reason;
    // What the callback was shown is exactly what the caller gets, so a copy saved there is enough
    // to restore the rows.
    EXPECT_EQ(kept, removed) << what;
    // The two rows share host, name and path, and both go in. The key is therefore checked against
    // what the store held before, not between the rows of one call.
    ASSERT_EQ(InsertSqliteCookieRows(store, removed, false, &reason), kOk) << what << ": " << reason;
    const std::vector<std::string> restored = Dump(path, c.kind);
    EXPECT_EQ(Sorted(restored), Sorted(before)) << what;
    // Firefox's id is the table's rowid, so restoring it also restores the order. The Chromium
    // table has no such column, and its rows may come back at the end.
    if (c.kind == CookieStoreKind::kFirefox) EXPECT_EQ(restored, before) << what;

    const std::string bytes_restored = Content(path);
    // The same rows again, without leave to replace. The store already holds their key, so nothing
    // at all is written, as the byte comparison shows.
    EXPECT_EQ(InsertSqliteCookieRows(store, removed, false, &reason), kFileExists) << what;
    EXPECT_EQ(reason, "holds a row with the same host, name and path") << what;
    EXPECT_EQ(Content(path), bytes_restored) << what;
    ASSERT_EQ(InsertSqliteCookieRows(store, removed, true, &reason), kOk) << what << ": " << reason;
    // The replacing insertion leaves as many rows as before. Had it only added, each matching row
    // would be there twice more.
    EXPECT_EQ(Sorted(Dump(path, c.kind)), Sorted(before)) << what;
  }
}

// Python holds an fcntl lock on a file, as a running Firefox holds its
// profile's .parentlock, until it is ended.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    // With exec the shell is replaced by Python, so ending Python also ends what pclose waits for.
    // The script prints its process id only after it has the lock. The path is put in single
    // quotes and must not contain one.
    const std::string command =
        "exec python3 -c 'import fcntl, os, sys, time\n"
        "f = open(sys.argv[1], \"a\")\n"
        "fcntl.lockf(f, fcntl.LOCK_EX)\n"
        "print(os.getpid(), flush=True)\n"
        "time.sleep(600)' '" + path + "'";
    pipe_ = ::popen(command.c_str(), "r");
    char line[32] = {};
    // Waiting for this line is what makes the lock certain. If Python cannot run or gets no lock,
    // no line comes, pid_ stays 0 and Holds answers false.
    if (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) pid_ = std::atoi(line);
  }
  ~LockHolder() {
    // The signal comes before pclose, which waits for the child and would otherwise sit through
    // its long sleep.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_ != nullptr) ::pclose(pipe_);
  }
  bool Holds() const { return pid_ > 0; }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
};

std::string Host() {
  // The array is zeroed and its last byte is never offered to gethostname, so the name ends
  // properly even if it was cut short.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Whatever refuses the change leaves the store byte for byte as it was:
// its browser running (each browser's marks), a lock another program holds,
// a schema this code does not know, a link, a FIFO, a damaged store.
TEST_F(PosixCookieStoresTest, RefusesToChangeAStoreInUseOrNotKnownAndLeavesItAsItWas) {
  // The test's own process id stands for a browser that is alive, which a lock link has to name
  // before it counts.
  const std::string own = std::to_string(::getpid());
  // Each case builds its store and the marks around it in a folder of its own. Marks sit at the
  // root of that folder, so for the store under Default/Network the browser's lock has to be found
  // further up the tree.
  const struct {
    const char* what;
    CookieStoreKind kind;
    const char* file;  // the store under root/CASE/
    std::function<void(const std::string& folder, const std::string& store)> make;
    Error error;
    std::string reason;
  } cases[] = {
      {"Firefox holds .parentlock", CookieStoreKind::kFirefox, "cookies.sqlite",
       [](const std::string& folder, const std::string& store) {
         WriteFirefoxStore(store, 14, kMixedRows);
         // Only the file is made here. The loop sees it and starts the process that holds the
         // lock.
         WriteText(folder + "/.parentlock", "");
       },
       kBusy, "is in use: Firefox runs on profile p"},
      {"Firefox's lock link names a live process", CookieStoreKind::kFirefox, "cookies.sqlite",
       [&](const std::string& folder, const std::string& store) {
         WriteFirefoxStore(store, 17, kMixedRows);
         // The link names no real file. Its text is the mark: an address, then the process id
         // after the plus sign.
         fs::create_symlink("127.0.1.1:+" + own, folder + "/lock");
       },
       kBusy, "is in use: Firefox runs on profile p"},
      {"SingletonLock names this live process", CookieStoreKind::kChromium,
       "Default/Network/Cookies",
       [&](const std::string& folder, const std::string& store) {
         WriteChromiumStore(store, 24, kMixedRows);
         // This family writes the host name, a dash and the process id. The host has to be this
         // machine's, as a process id means nothing for another one.
         fs::create_symlink(Host() + "-" + own, folder + "/SingletonLock");
       },
       kBusy, "is in use: Chromium runs on profile p"},
      {"another program holds the store", CookieStoreKind::kChromium, "Cookies",
       [](const std::string&, const std::string& store) { WriteChromiumStore(store, 20, kMixedRows); },
       kSharingViolation, "is locked by another program"},
      {"a Firefox schema too new", CookieStoreKind::kFirefox, "cookies.sqlite",
       [](const std::string&, const std::string& store) { WriteFirefoxStore(store, 18, kMixedRows); },
       kInvalidData, "has a cookie table layout this version does not know (schema 18)"},
      {"a Chromium schema too new", CookieStoreKind::kChromium, "Cookies",
       [](const std::string&, const std::string& store) { WriteChromiumStore(store, 25, kMixedRows); },
       kInvalidData, "has a cookie table layout this version does not know (schema 25)"},
      {"a symbolic link to a store", CookieStoreKind::kFirefox, "cookies.sqlite",
       [](const std::string& folder, const std::string& store) {
         WriteFirefoxStore(folder + "/real.sqlite", 12, kMixedRows);
         fs::create_symlink(folder + "/real.sqlite", store);
       },
       kAccessDenied, "is a symbolic link (not followed)"},
      {"a FIFO", CookieStoreKind::kFirefox, "cookies.sqlite",
       [](const std::string&, const std::string& store) {
         EXPECT_EQ(::mkfifo(store.c_str(), 0600), 0);
       },
       kAccessDenied, "is a FIFO, not a file"},
      {"a damaged store", CookieStoreKind::kFirefox, "cookies.sqlite",
       [](const std::string& folder, const std::string& store) {
         WriteFirefoxStore(folder + "/good", 12, kMixedRows);
         std::string content = Content(folder + "/good");
         // The header stays whole, as in the reading test, so the file is still opened as a
         // database and the refusal comes from the integrity check.
         for (size_t i = 100; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
         WriteText(store, content);
       },
       kInvalidData, "fails SQLite's integrity check"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = root_ + "/case" + std::to_string(n++);
    const std::string store = folder + "/" + c.file;
    fs::create_directories(fs::path(store).parent_path());
    c.make(folder, store);
    std::unique_ptr<LockHolder> parentlock;
    if (fs::exists(folder + "/.parentlock")) {
      parentlock = std::make_unique<LockHolder>(folder + "/.parentlock");
      ASSERT_TRUE(parentlock->Holds()) << c.what;
    }
    // Only the case that expects a sharing violation gets a second connection. It keeps an
    // unfinished deletion open while the change is tried.
    sqlite3* holder = nullptr;
    if (c.error == kSharingViolation) {
      ASSERT_EQ(sqlite3_open(store.c_str(), &holder), SQLITE_OK);
      Exec(holder, "BEGIN EXCLUSIVE");
      Exec(holder, "DELETE FROM cookies WHERE name = 'other'");
    }
    const bool regular = fs::is_regular_file(fs::symlink_status(store));
    const std::string before = regular ? Content(store) : "";
    // Listed after the holder has begun, so a journal of its own is in both lists and only files
    // added by the refused change would show.
    std::vector<std::string> files_before;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      files_before.push_back(entry.path().string());
    }
    // Begins with one empty entry, so the refusal has to clear the list.
    std::vector<WholeCookieRow> removed = {{}};
    std::string reason;
    // The browser is called "chromium" in every case, yet the reasons expected for Firefox stores
    // say Firefox, so that name follows the kind of store.
    EXPECT_EQ(DeleteSqliteCookieRows({"chromium", "p", c.kind, store, ""}, ".tracker.example",
                                     "uid", {}, &removed, &reason),
              c.error)
        << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_TRUE(removed.empty()) << c.what;
    if (regular) EXPECT_EQ(Content(store), before) << c.what;
    std::vector<std::string> files_after;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      files_after.push_back(entry.path().string());
    }
    EXPECT_EQ(files_after, files_before) << c.what << ": no journal or log is left";
    if (holder != nullptr) {
      // Rolling back brings the deleted row back and frees the lock, so the retry below finds the
      // store as it was made.
      Exec(holder, "ROLLBACK");
      sqlite3_close(holder);
    }
    // Once the browser and the holder are gone, the same store is changed.
    if (c.error == kBusy || c.error == kSharingViolation) {
      // Ends the lock's holder but leaves the .parentlock file in place. The retry must succeed
      // all the same, since the lock counts and not the file.
      parentlock.reset();
      // Removing a file that is not there is no error, so the two links need no test for which
      // case this is.
      fs::remove(folder + "/lock");
      fs::remove(folder + "/SingletonLock");
      EXPECT_EQ(DeleteSqliteCookieRows({"chromium", "p", c.kind, store, ""}, ".tracker.example",
                                       "uid", {}, &removed, &reason),
                kOk)
          << c.what << ": " << reason;
      // The two matching rows of kMixedRows, which shows that the earlier refusal came from the
      // marks or the lock and not from the store.
      EXPECT_EQ(removed.size(), 2u) << c.what;
    }
  }
}

}  // namespace
}  // namespace vellum::platform::posix
