#include "platform/posix/posix_sqlite_cookie_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

// The single integer `sql` answers, or `fallback` (no row); the SQLite
// result when it failed.
int QueryNumber(sqlite3* db, const char* sql, int64_t* value) {
  Statement statement(db, sql);
  if (statement.Prepared() != SQLITE_OK) return statement.Prepared();
  const int step = statement.Step();
  if (step == SQLITE_ROW) {
    *value = sqlite3_column_int64(statement.Get(), 0);
    return SQLITE_OK;
  }
  return step == SQLITE_DONE ? SQLITE_NOTFOUND : step;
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

Error ReadRows(sqlite3* db, CookieStoreKind kind, std::vector<CookieRow>* rows,
               std::string* reason) {
  int64_t version = 0;
  const char* query = nullptr;
  int64_t divisor = 1;
  int64_t offset = 0;
  if (kind == CookieStoreKind::kFirefox) {
    if (const int result = QueryNumber(db, "PRAGMA user_version", &version); result != SQLITE_OK) {
      return Refuse(result, reason, "cannot be read as a cookie store");
    }
    if (version < 1 || version > kNewestFirefoxSchema) {
      *reason = "has a cookie table layout this version does not know (schema " +
                std::to_string(version) + ")";
      return kInvalidData;
    }
    query = "SELECT host, name, expiry FROM moz_cookies";
    if (version >= kFirstFirefoxMilliseconds) divisor = 1000;
  } else {
    const int result = QueryNumber(db, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'version'",
                                   &version);
    if (result != SQLITE_OK && result != SQLITE_NOTFOUND && IsDamage(result)) {
      return Refuse(result, reason, "");
    }
    if (result != SQLITE_OK || version < 1 || version > kNewestChromiumSchema) {
      *reason = "has a cookie table layout this version does not know (schema " +
                std::to_string(version) + ")";
      return kInvalidData;
    }
    query = "SELECT host_key, name, expires_utc FROM cookies";
    divisor = 1000000;
    offset = kSecondsFrom1601;
  }
  Statement statement(db, query);
  if (statement.Prepared() != SQLITE_OK) {
    return Refuse(statement.Prepared(), reason,
                  ("has a cookie table layout this version does not know (schema " +
                   std::to_string(version) + ")").c_str());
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

}  // namespace

Error ReadSqliteCookieStore(const CookieStore& store, std::vector<CookieRow>* rows,
                            std::string* reason) {
  rows->clear();
  ScopedFd fd;
  uint64_t size = 0;
  if (const Error opened = OpenRegular(store.path, &fd, &size, reason); opened != kOk) return opened;
  if (size > kMaxCookieStoreBytes) {
    *reason = "is too large to be a cookie store (" + std::to_string(size) + " bytes)";
    return kNotEnoughMemory;
  }
  static constexpr char kMagic[] = "SQLite format 3";  // with its zero, 16 bytes
  char header[sizeof kMagic] = {};
  if (::pread(fd.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    *reason = "is not an SQLite database";
    return kInvalidData;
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
  ScopedFd log;
  uint64_t log_size = 0;
  std::string ignored;
  if (OpenRegular(store.path + "-wal", &log, &log_size, &ignored) == kOk && log_size > 0) {
    if (const Error copied = CopyInto(log.Get(), copy.Store() + "-wal", kMaxCookieStoreBytes);
        copied != kOk) {
      *reason = "its write-ahead log cannot be copied for reading";
      return copied;
    }
  }
  Database db;
  if (const int result = db.Open(copy.Store()); result != SQLITE_OK) {
    return Refuse(result, reason, "cannot be opened as an SQLite database");
  }
  return ReadRows(db.Get(), store.kind, rows, reason);
}

}  // namespace vellum::platform::posix
