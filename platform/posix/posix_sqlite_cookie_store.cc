#include "platform/posix/posix_sqlite_cookie_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/posix/posix_browser_running.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/scoped_fd.h"

namespace vellum::platform::posix {

namespace {

constexpr int kNewestFirefoxSchema = 17;
constexpr int kFirstFirefoxMilliseconds = 16;
constexpr int kNewestChromiumSchema = 24;
// Seconds from 1601-01-01 (the Chromium family's epoch) to 1970-01-01.
constexpr int64_t kSecondsFrom1601 = 11644473600;

// A private folder for the copy of a store, deleted with what is in it.
class CopyFolder {
 public:
  CopyFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") +
                          "/vellum-cookies-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  ~CopyFolder() {
    if (folder_.empty()) return;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      ::unlink((Store() + suffix).c_str());
    }
    ::rmdir(folder_.c_str());
  }
  CopyFolder(const CopyFolder&) = delete;
  CopyFolder& operator=(const CopyFolder&) = delete;
  bool Made() const { return !folder_.empty(); }
  std::string Store() const { return folder_ + "/store"; }

 private:
  std::string folder_;
};

// Copies what `from` holds (at most `limit` bytes) into a new file `to`.
Error CopyInto(int from, const std::string& to, uint64_t limit) {
  ScopedFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.Get() < 0) return PosixError(errno);
  char buffer[1 << 16];
  uint64_t copied = 0;
  while (true) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) return PosixError(errno);
    if (got == 0) return kOk;
    copied += static_cast<uint64_t>(got);
    if (copied > limit) return kNotEnoughMemory;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(out.Get(), buffer + put, static_cast<size_t>(got - put));
      if (wrote < 0) return PosixError(errno);
      put += wrote;
    }
  }
}

// Opens `path` for reading as a regular file, never through a link nor
// waiting on a FIFO; the reason when it is refused.
Error OpenRegular(const std::string& path, ScopedFd* fd, uint64_t* size, std::string* reason) {
  fd->Reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd->Get() < 0) {
    const int error = errno;
    if (error == ELOOP) {
      *reason = "is a symbolic link (not followed)";
      return kAccessDenied;
    }
    *reason = error == ENOENT ? "is gone" : "cannot be opened (" + std::string(std::strerror(error)) + ")";
    return PosixError(error, &path);
  }
  struct stat status {};
  if (::fstat(fd->Get(), &status) != 0) {
    *reason = "cannot be read";
    return PosixError(errno);
  }
  if (!S_ISREG(status.st_mode)) {
    *reason = S_ISFIFO(status.st_mode) ? "is a FIFO, not a file" : "is not a regular file";
    fd->Reset();
    return kAccessDenied;
  }
  *size = static_cast<uint64_t>(status.st_size);
  return kOk;
}

// Opens the store's file (OpenRegular) and checks that it is an SQLite
// database of at most kMaxCookieStoreBytes.
Error OpenStoreFile(const std::string& path, ScopedFd* fd, uint64_t* size, std::string* reason) {
  if (const Error opened = OpenRegular(path, fd, size, reason); opened != kOk) return opened;
  if (*size > kMaxCookieStoreBytes) {
    *reason = "is too large to be a cookie store (" + std::to_string(*size) + " bytes)";
    return kNotEnoughMemory;
  }
  static constexpr char kMagic[] = "SQLite format 3";  // with its zero, 16 bytes
  char header[sizeof kMagic] = {};
  if (::pread(fd->Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    *reason = "is not an SQLite database";
    return kInvalidData;
  }
  return kOk;
}

class Database {
 public:
  ~Database() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  int Open(const std::string& path) {
    const int result = sqlite3_open_v2(path.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result == SQLITE_OK) sqlite3_exec(db_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
    return result;
  }
  // Opens the store itself for a change: never through a link, a held lock
  // answered at once (SQLITE_BUSY) rather than waited on.
  int OpenForChange(const std::string& path) {
    const int result = sqlite3_open_v2(
        path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    if (result == SQLITE_OK) sqlite3_busy_timeout(db_, 0);
    return result;
  }
  sqlite3* Get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    result_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int Prepared() const { return result_; }
  int Step() { return sqlite3_step(statement_); }
  sqlite3_stmt* Get() { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int result_;
};

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

bool IsDamage(int result) {
  const int primary = result & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR ||
         primary == SQLITE_FORMAT;
}

// Hands the first row `sql` answers to `read`: SQLITE_OK, SQLITE_NOTFOUND
// (no row) or the SQLite result when it failed.
template <class Read>
int QueryFirst(sqlite3* db, const char* sql, Read&& read) {
  Statement statement(db, sql);
  if (statement.Prepared() != SQLITE_OK) return statement.Prepared();
  const int step = statement.Step();
  if (step == SQLITE_ROW) {
    read(statement.Get());
    return SQLITE_OK;
  }
  return step == SQLITE_DONE ? SQLITE_NOTFOUND : step;
}

// The single integer `sql` answers: as QueryFirst.
int QueryNumber(sqlite3* db, const char* sql, int64_t* value) {
  return QueryFirst(db, sql, [&](sqlite3_stmt* row) { *value = sqlite3_column_int64(row, 0); });
}

Error Refuse(int result, std::string* reason, const char* what) {
  if (IsDamage(result)) {
    *reason = "is damaged or not an SQLite database";
  } else if ((result & 0xFF) == SQLITE_BUSY || (result & 0xFF) == SQLITE_LOCKED) {
    *reason = "is locked by another program";
    return kSharingViolation;
  } else {
    *reason = what;
  }
  return kInvalidData;
}

std::string UnknownLayout(int64_t version) {
  return "has a cookie table layout this version does not know (schema " +
         std::to_string(version) + ")";
}

// The schema version of the store open in `db`, checked to be one this code
// knows; 13 (or 32 when locked) and the reason when it is not.
Error CheckSchema(sqlite3* db, CookieStoreKind kind, int64_t* version, std::string* reason) {
  if (kind == CookieStoreKind::kFirefox) {
    if (const int result = QueryNumber(db, "PRAGMA user_version", version); result != SQLITE_OK) {
      return Refuse(result, reason, "cannot be read as a cookie store");
    }
    if (*version < 1 || *version > kNewestFirefoxSchema) {
      *reason = UnknownLayout(*version);
      return kInvalidData;
    }
    return kOk;
  }
  const int result = QueryNumber(db, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'version'",
                                 version);
  if (result != SQLITE_OK && result != SQLITE_NOTFOUND &&
      (IsDamage(result) || (result & 0xFF) == SQLITE_BUSY || (result & 0xFF) == SQLITE_LOCKED)) {
    return Refuse(result, reason, "");
  }
  if (result != SQLITE_OK || *version < 1 || *version > kNewestChromiumSchema) {
    *reason = UnknownLayout(*version);
    return kInvalidData;
  }
  return kOk;
}

Error ReadRows(sqlite3* db, CookieStoreKind kind, std::vector<CookieRow>* rows,
               std::string* reason) {
  int64_t version = 0;
  if (const Error checked = CheckSchema(db, kind, &version, reason); checked != kOk) return checked;
  const char* query = nullptr;
  int64_t divisor = 1;
  int64_t offset = 0;
  if (kind == CookieStoreKind::kFirefox) {
    query = "SELECT host, name, expiry FROM moz_cookies";
    if (version >= kFirstFirefoxMilliseconds) divisor = 1000;
  } else {
    query = "SELECT host_key, name, expires_utc FROM cookies";
    divisor = 1000000;
    offset = kSecondsFrom1601;
  }
  Statement statement(db, query);
  if (statement.Prepared() != SQLITE_OK) {
    return Refuse(statement.Prepared(), reason, UnknownLayout(version).c_str());
  }
  std::vector<CookieRow> read;
  while (true) {
    const int step = statement.Step();
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return Refuse(step, reason, "cannot be read as a cookie store");
    CookieRow row;
    row.host = ColumnText(statement.Get(), 0);
    row.name = ColumnText(statement.Get(), 1);
    const int64_t expires = sqlite3_column_int64(statement.Get(), 2);
    row.expires = expires <= 0 ? 0 : expires / divisor - offset;
    if (row.expires < 0) row.expires = 0;
    read.push_back(std::move(row));
  }
  *rows = std::move(read);
  return kOk;
}

// True when SQLite's integrity check of `db` answers "ok".
bool Intact(sqlite3* db) {
  std::string answer;
  return QueryFirst(db, "PRAGMA integrity_check",
                    [&](sqlite3_stmt* row) { answer = ColumnText(row, 0); }) == SQLITE_OK &&
         answer == "ok";
}

WholeCookieRow WholeRow(sqlite3_stmt* statement) {
  WholeCookieRow row;
  const int columns = sqlite3_column_count(statement);
  for (int column = 0; column < columns; ++column) {
    CookieColumn value;
    value.name = sqlite3_column_name(statement, column);
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER:
        value.type = CookieValueType::kInteger;
        value.value = std::to_string(sqlite3_column_int64(statement, column));
        break;
      case SQLITE_FLOAT: {
        value.type = CookieValueType::kReal;
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(statement, column));
        value.value = text;
        break;
      }
      case SQLITE_TEXT:
        value.type = CookieValueType::kText;
        value.value = ColumnText(statement, column);
        break;
      case SQLITE_BLOB: {
        value.type = CookieValueType::kBlob;
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        value.value.assign(bytes != nullptr ? bytes : "",
                           static_cast<size_t>(sqlite3_column_bytes(statement, column)));
        break;
      }
      default:
        break;
    }
    row.push_back(std::move(value));
  }
  return row;
}

// Runs `sql` over the rows of `host` and `name`; each row it answers is
// added to `rows` (when not null). The SQLite result.
int OverRows(sqlite3* db, const std::string& sql, const std::string& host,
             const std::string& name, std::vector<WholeCookieRow>* rows) {
  Statement statement(db, sql.c_str());
  if (statement.Prepared() != SQLITE_OK) return statement.Prepared();
  sqlite3_bind_text(statement.Get(), 1, host.data(), static_cast<int>(host.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_text(statement.Get(), 2, name.data(), static_cast<int>(name.size()),
                    SQLITE_TRANSIENT);
  while (true) {
    const int step = statement.Step();
    if (step == SQLITE_DONE) return SQLITE_OK;
    if (step != SQLITE_ROW) return step;
    if (rows != nullptr) rows->push_back(WholeRow(statement.Get()));
  }
}

// The transaction of a change; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    result_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  ~Transaction() {
    if (result_ == SQLITE_OK && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  int Began() const { return result_; }
  int Commit() {
    const int result = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    done_ = result == SQLITE_OK;
    return result;
  }

 private:
  sqlite3* db_;
  int result_;
  bool done_ = false;
};

// The browser's name as people know it.
std::string BrowserTitle(const CookieStore& store) {
  if (store.kind == CookieStoreKind::kFirefox) return "Firefox";
  static constexpr std::pair<const char*, const char*> kTitles[] = {
      {"chromium", "Chromium"}, {"google-chrome", "Google Chrome"}, {"brave", "Brave"},
      {"vivaldi", "Vivaldi"},   {"microsoft-edge", "Microsoft Edge"}};
  for (const auto& [browser, title] : kTitles) {
    if (store.browser == browser) return title;
  }
  return store.browser;
}

}  // namespace

Error ReadSqliteCookieStore(const CookieStore& store, std::vector<CookieRow>* rows,
                            std::string* reason) {
  rows->clear();
  ScopedFd fd;
  uint64_t size = 0;
  if (const Error opened = OpenStoreFile(store.path, &fd, &size, reason); opened != kOk) {
    return opened;
  }
  CopyFolder copy;
  if (!copy.Made()) {
    *reason = "cannot be copied for reading (no temporary folder)";
    return PosixError(errno);
  }
  if (const Error copied = CopyInto(fd.Get(), copy.Store(), kMaxCookieStoreBytes); copied != kOk) {
    *reason = copied == kNotEnoughMemory ? "grew too large while it was read"
                                         : "cannot be copied for reading";
    return copied;
  }
  // The write-ahead log holds rows not yet in the main file; a rollback
  // journal left hot (its browser ended in the middle of a write) undoes
  // pages of the main file never committed, which SQLite does on the copy.
  for (const char* suffix : {"-wal", "-journal"}) {
    ScopedFd log;
    uint64_t log_size = 0;
    std::string ignored;
    if (OpenRegular(store.path + suffix, &log, &log_size, &ignored) != kOk || log_size == 0) {
      continue;
    }
    if (const Error copied = CopyInto(log.Get(), copy.Store() + suffix, kMaxCookieStoreBytes);
        copied != kOk) {
      *reason = std::string("its ") + (suffix[1] == 'w' ? "write-ahead log" : "journal") +
                " cannot be copied for reading";
      return copied;
    }
  }
  Database db;
  if (const int result = db.Open(copy.Store()); result != SQLITE_OK) {
    return Refuse(result, reason, "cannot be opened as an SQLite database");
  }
  return ReadRows(db.Get(), store.kind, rows, reason);
}

namespace {

// Opens the store itself for a change (see DeleteSqliteCookieRows): no
// link, a regular SQLite file, its browser not running, the very file
// checked opened by SQLite, a schema this code knows.
Error OpenForChange(const CookieStore& store, Database* db, int64_t* version,
                    std::string* reason) {
  ScopedFd fd;
  uint64_t size = 0;
  if (const Error opened = OpenStoreFile(store.path, &fd, &size, reason); opened != kOk) {
    return opened;
  }
  if (BrowserRunsOn(store)) {
    *reason = "is in use: " + BrowserTitle(store) + " runs on profile " + store.profile;
    return kBusy;
  }
  if (const int result = db->OpenForChange(store.path); result != SQLITE_OK) {
    return Refuse(result, reason, "cannot be opened for writing");
  }
  // SQLite opens a file it may not write for reading alone.
  if (sqlite3_db_readonly(db->Get(), "main") != 0) {
    *reason = "is not writable";
    return kAccessDenied;
  }
  struct stat checked {};
  struct stat opened {};
  if (::fstat(fd.Get(), &checked) != 0 || ::lstat(store.path.c_str(), &opened) != 0 ||
      checked.st_dev != opened.st_dev || checked.st_ino != opened.st_ino) {
    *reason = "was replaced while it was opened";
    return kAccessDenied;
  }
  return CheckSchema(db->Get(), store.kind, version, reason);
}

// Runs `change` in one transaction between two integrity checks, commits
// it and checkpoints the write-ahead log into the main file; rolled back
// when anything fails. `change` returns 0 or an error with `reason` set.
template <class Change>
Error InTransaction(sqlite3* db, std::string* reason, Change&& change) {
  Transaction transaction(db);
  if (transaction.Began() != SQLITE_OK) return Refuse(transaction.Began(), reason, "cannot be changed");
  if (!Intact(db)) {
    *reason = "fails SQLite's integrity check";
    return kInvalidData;
  }
  if (const Error changed = change(); changed != kOk) return changed;
  if (!Intact(db)) {
    *reason = "would fail SQLite's integrity check after the change";
    return kInvalidData;
  }
  if (const int result = transaction.Commit(); result != SQLITE_OK) {
    return Refuse(result, reason, "cannot be changed");
  }
  // A log that stays (a reader holds it) is checkpointed by SQLite when the
  // last connection closes.
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  return kOk;
}

const char* TableOf(CookieStoreKind kind) {
  return kind == CookieStoreKind::kFirefox ? "moz_cookies" : "cookies";
}

// The columns that tell one cookie from another, of those a row has: its
// host, name and path, and Firefox's origin attributes or the Chromium
// family's top frame site.
std::vector<const CookieColumn*> KeyOf(const WholeCookieRow& row, CookieStoreKind kind) {
  const char* host = kind == CookieStoreKind::kFirefox ? "host" : "host_key";
  std::vector<const CookieColumn*> key;
  for (const char* name : {host, "name", "path", "originAttributes", "top_frame_site_key"}) {
    for (const CookieColumn& column : row) {
      if (column.name == name) key.push_back(&column);
    }
  }
  return key;
}

void Bind(sqlite3_stmt* statement, int index, const CookieColumn& column) {
  switch (column.type) {
    case CookieValueType::kInteger:
      sqlite3_bind_int64(statement, index, std::strtoll(column.value.c_str(), nullptr, 10));
      break;
    case CookieValueType::kReal:
      sqlite3_bind_double(statement, index, std::strtod(column.value.c_str(), nullptr));
      break;
    case CookieValueType::kText:
      sqlite3_bind_text(statement, index, column.value.data(),
                        static_cast<int>(column.value.size()), SQLITE_TRANSIENT);
      break;
    case CookieValueType::kBlob:
      sqlite3_bind_blob(statement, index, column.value.data(),
                        static_cast<int>(column.value.size()), SQLITE_TRANSIENT);
      break;
    case CookieValueType::kNull:
      sqlite3_bind_null(statement, index);
      break;
  }
}

// Runs `sql` with `values` bound in order; the rows it answers counted.
int RunBound(sqlite3* db, const std::string& sql, const std::vector<const CookieColumn*>& values,
             int64_t* answered) {
  Statement statement(db, sql.c_str());
  if (statement.Prepared() != SQLITE_OK) return statement.Prepared();
  for (size_t i = 0; i < values.size(); ++i) Bind(statement.Get(), static_cast<int>(i + 1), *values[i]);
  *answered = 0;
  while (true) {
    const int step = statement.Step();
    if (step == SQLITE_DONE) return SQLITE_OK;
    if (step != SQLITE_ROW) return step;
    ++*answered;
  }
}

// A column name as SQL quotes it: in double quotes, each one in it doubled.
std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  return quoted + "\"";
}

// " WHERE a = ?1 AND b = ?2 ..." over `key`'s column names.
std::string WhereOf(const std::vector<const CookieColumn*>& key) {
  std::string where;
  for (size_t i = 0; i < key.size(); ++i) {
    where += (i == 0 ? " WHERE " : " AND ") + Quoted(key[i]->name) + " IS ?" + std::to_string(i + 1);
  }
  return where;
}

}  // namespace

Error DeleteSqliteCookieRows(const CookieStore& store, const std::string& host,
                             const std::string& name, const KeepCookieRows& keep,
                             std::vector<WholeCookieRow>* removed, std::string* reason) {
  removed->clear();
  Database db;
  int64_t version = 0;
  if (const Error opened = OpenForChange(store, &db, &version, reason); opened != kOk) return opened;
  const std::string where = std::string(" FROM ") + TableOf(store.kind) +
                            (store.kind == CookieStoreKind::kFirefox
                                 ? " WHERE host = ?1 AND name = ?2"
                                 : " WHERE host_key = ?1 AND name = ?2");
  std::vector<WholeCookieRow> rows;
  const Error changed = InTransaction(db.Get(), reason, [&]() -> Error {
    if (const int result = OverRows(db.Get(), "SELECT *" + where, host, name, &rows);
        result != SQLITE_OK) {
      return Refuse(result, reason, UnknownLayout(version).c_str());
    }
    if (keep) {
      if (const Error kept = keep(rows); kept != kOk) {
        *reason = "its rows could not be kept before they were deleted";
        return kept;
      }
    }
    if (const int result = OverRows(db.Get(), "DELETE" + where, host, name, nullptr);
        result != SQLITE_OK) {
      return Refuse(result, reason, "cannot be changed");
    }
    return kOk;
  });
  if (changed == kOk) *removed = std::move(rows);
  return changed;
}

Error InsertSqliteCookieRows(const CookieStore& store, const std::vector<WholeCookieRow>& rows,
                             bool replace, std::string* reason) {
  Database db;
  int64_t version = 0;
  if (const Error opened = OpenForChange(store, &db, &version, reason); opened != kOk) return opened;
  const std::string table = TableOf(store.kind);
  return InTransaction(db.Get(), reason, [&]() -> Error {
    // The keys are looked up in the store as it is, before any row is put
    // back: rows that share a key go back together.
    for (const WholeCookieRow& row : rows) {
      const std::vector<const CookieColumn*> key = KeyOf(row, store.kind);
      if (key.size() < 2) {
        *reason = "cannot take a row without its host and name";
        return kInvalidData;
      }
      int64_t found = 0;
      if (const int result = RunBound(db.Get(), "SELECT 1 FROM " + table + WhereOf(key), key, &found);
          result != SQLITE_OK) {
        return Refuse(result, reason, UnknownLayout(version).c_str());
      }
      if (found > 0 && !replace) {
        *reason = "holds a row with the same host, name and path";
        return kFileExists;
      }
      if (found > 0) {
        if (const int result = RunBound(db.Get(), "DELETE FROM " + table + WhereOf(key), key, &found);
            result != SQLITE_OK) {
          return Refuse(result, reason, "cannot be changed");
        }
      }
    }
    for (const WholeCookieRow& row : rows) {
      int64_t found = 0;
      std::string names, slots;
      std::vector<const CookieColumn*> values;
      for (const CookieColumn& column : row) {
        names += (values.empty() ? "" : ", ") + Quoted(column.name);
        slots += (values.empty() ? "?" : ", ?") + std::to_string(values.size() + 1);
        values.push_back(&column);
      }
      const int result = RunBound(
          db.Get(), "INSERT INTO " + table + " (" + names + ") VALUES (" + slots + ")", values, &found);
      if ((result & 0xFF) == SQLITE_CONSTRAINT) {
        *reason = "holds a row with the same key";
        return kFileExists;
      }
      if (result != SQLITE_OK) {
        return Refuse(result, reason, "has a table layout its rows do not fit");
      }
    }
    return kOk;
  });
}

}  // namespace vellum::platform::posix
