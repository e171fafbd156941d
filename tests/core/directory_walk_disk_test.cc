// The directory scan on the real file system through the POSIX backend: a
// tree deeper than PATH_MAX with a threat at its bottom is walked and the
// threat found; a link cycle at that depth still ends; a folder and a file
// that cannot be read (privileges dropped, as root reads everything) are
// counted; sparse files of 4 GiB and more are neither matched by a 32-bit
// size nor digested.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cipher/md5.h"
#include "definitions/section_codes.h"
#include "definitions/table_handlers.h"
#include "engine/scan_engine.h"
#include "platform/posix/scoped_fd.h"
#include "platform/testing/fault_platform.h"
#include "scan/scan_starts.h"
#include "support/ready_engine.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;
using platform::posix::ScopedFd;
using platform::testing::FaultKind;
using platform::testing::FaultPlatform;

// Keeps the low byte of each UTF-16 unit, which is exact for ASCII, as the file names made here
// are. The text must end in a zero unit.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// The discovery callback is a plain function with no context argument, so what it sees goes to
// globals; the mutex covers both the callback and the test that reads or clears them.
std::mutex g_mutex;
std::vector<std::string> g_found;
void OnDiscovery(int32_t* code, char16_t* item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // An entry is the code, a space and the path, so a find with code 1 reads "1
  // /tmp/.../folder.dat".
  g_found.push_back(std::to_string(*code) + " " + Narrow(item));
}

// Polls each millisecond and gives up after 60 seconds, so a scan that never ends, as in a link
// cycle, fails the test and does not hang it.
bool WaitReady(const ScanEngine& engine) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (engine.State() != kStateReady) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The process id keeps parallel test processes apart, and the clock ticks keep apart the folders
// one process makes.
fs::path FreshDiskFolder(const std::string& prefix) {
  const fs::path folder =
      fs::temp_directory_path() /
      (prefix + std::to_string(::getpid()) + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(folder);
  return folder;
}

// Removes everything below the folder open as `fd`, at any depth.
void RemoveBelow(int fd) {
  // Names are gathered before anything is removed, because readdir makes no firm promise about a
  // folder that changes while it is being read.
  std::vector<std::string> names;
  {
    // fdopendir takes over the descriptor and closedir closes it; the duplicate leaves `fd` open
    // for the calls relative to it below.
    DIR* dir = ::fdopendir(::dup(fd));
    ASSERT_NE(dir, nullptr);
    while (struct dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    struct stat info;
    // A link must be seen as the link itself. If it were followed, "loop" would pass for a folder,
    // and the O_NOFOLLOW open would then refuse it.
    ASSERT_EQ(::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW), 0);
    if (S_ISDIR(info.st_mode)) {
      ScopedFd below(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
      ASSERT_GE(below.Get(), 0);
      // Each level works on a single name relative to its open folder, so the full path length
      // does not matter; the cost is one open descriptor per level. The folder must be empty
      // before AT_REMOVEDIR can succeed.
      RemoveBelow(below.Get());
      ASSERT_EQ(::unlinkat(fd, name.c_str(), AT_REMOVEDIR), 0);
    } else {
      ASSERT_EQ(::unlinkat(fd, name.c_str(), 0), 0);
    }
  }
}

void RemoveTree(const fs::path& root) {
  {
    ScopedFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd.Get() < 0) return;
    RemoveBelow(fd.Get());
  }
  ::rmdir(root.c_str());
}

// Creates the file relative to an open folder, which still works where the full path would exceed
// PATH_MAX. A failed assertion here returns from this helper only, not from the test.
void WriteAt(int folder, const std::string& name, const std::string& content) {
  ScopedFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  ASSERT_GE(fd.Get(), 0);
  ASSERT_EQ(::write(fd.Get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
}

class DiskWalkTest : public ::testing::Test {
 protected:
  // The globals outlive each fixture, so finds of an earlier test are cleared here.
  void SetUp() override {
    root_ = FreshDiskFolder("vellum-disk-walk-");
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_found.clear();
    }
  }
  void TearDown() override { RemoveTree(root_); }

  // An engine over `platform`, ready, with .exe listed, `content` a known
  // digest (threat 7), and the inclusion rules given.
  std::unique_ptr<ScanEngine> Engine(platform::Platform& platform,
                                     const std::string& content) {
    auto engine = std::make_unique<ScanEngine>(platform, 3, 0);
    test_support::MakeReady(*engine, root_.c_str());
    engine->RegisterDiscoveryEvent(&OnDiscovery);
    DefinitionsHeaderTexts header;
    TableHandlers handlers(engine->Tables(), header);
    // The tables are filled before the first scan starts: the extension makes .exe files
    // candidates, the digest decides which of them is a threat.
    handlers.OnText(kSectionExtensions, kOperationFull, "exe");
    handlers.OnIdText(kSectionMd5, kOperationFull, 7,
                      DigestBuffer(content.data(), content.size()));
    return engine;
  }

  static std::vector<std::string> Found() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_found;
  }
  // The first element is the count and the kept paths follow, so {"0"} means nothing was left
  // unread. The loop ends when Path returns null.
  static std::vector<std::string> Unread(ScanEngine& engine) {
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    std::vector<std::string> unread = {std::to_string(engine.Unread().Count())};
    for (size_t i = 0; const std::string* path = engine.Unread().Path(i); ++i) {
      unread.push_back(*path);
    }
    return unread;
  }

  fs::path root_;
};

TEST_F(DiskWalkTest, AThreatBelowPathMaxIsFoundAndALinkCycleThereEnds) {
  // 24 levels of 200-character names: the path is over 4,800 bytes long.
  const std::string name(200, 'n');
  const std::string content(300, 'T');
  std::string path = root_.string();
  ScopedFd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(folder.Get(), 0);
  for (int level = 0; level < 24; ++level) {
    ASSERT_EQ(::mkdirat(folder.Get(), name.c_str(), 0755), 0);
    // The argument is evaluated before Reset runs, so the parent is still open while its child is
    // being opened.
    folder.Reset(::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(folder.Get(), 0);
    // This long path is only text to compare with; it is not passed to a system call.
    path += "/" + name;
  }
  // Each level adds 201 bytes, so 24 levels add 4,824, above the 4,096 of Linux. The check stops
  // the test where PATH_MAX is too large for it to prove anything.
  ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));
  WriteAt(folder.Get(), "bad.exe", content);
  // Same extension and size as bad.exe but other bytes, so the single detection expected below
  // rests on the digest.
  WriteAt(folder.Get(), "clean.exe", std::string(300, 'c'));
  ASSERT_EQ(::symlinkat(root_.c_str(), folder.Get(), "loop"), 0);

  std::unique_ptr<ScanEngine> engine = Engine(platform::DefaultPlatform(), content);
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // One engine serves both rounds, and the detections of the first would otherwise add to the
    // count of the second.
    engine->Detections().Clear();
    engine->SetScanThreads(threads);
    ASSERT_EQ(StartDirectoryScan(*engine, root_.c_str(), 1), 0);
    ASSERT_TRUE(WaitReady(*engine));
    // Stops the test on any other count, since the next line dereferences begin().
    ASSERT_EQ(engine->Detections().Count(), 1);
    const ItemRecord& detection = *engine->Detections().begin();
    EXPECT_EQ(std::string(*detection.Location()) + std::string(*detection.Name()),
              path + "/bad.exe");
    EXPECT_EQ(detection.ObjectKind(), 0)
        << "found by its digest, read through its folder";
    EXPECT_EQ(Unread(*engine), std::vector<std::string>{"0"});
  }
}

// Root reads every folder and file: the scan runs in a child process that
// has dropped to an unprivileged user, and sends back what it saw.
TEST_F(DiskWalkTest, AFolderAndAFileThatCannotBeReadAreCounted) {
  const std::string content(300, 'T');
  fs::create_directories(root_ / "locked");
  fs::create_directories(root_ / "open");
  std::ofstream(root_ / "locked" / "bad.exe") << content;
  std::ofstream(root_ / "open" / "bad.exe") << content;
  std::ofstream(root_ / "secret.exe") << content;
  // Locked only after its file is written, as a run without root could not write into it
  // afterwards.
  ASSERT_EQ(::chmod((root_ / "locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod((root_ / "secret.exe").c_str(), 0), 0);
  // The child may run as another user and must be able to list the root whatever the umask was.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);

  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  // The engine is built after the fork, in the child, because only the forking thread lives on
  // there.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child ends through _exit, so it does not run TearDown or the remaining tests a second
  // time. Code 3 means privileges were not dropped, 4 that a scan did not start or end, 5 a short
  // write.
  if (child == 0) {
    ::close(channel[0]);
    // The group goes first: once the user is changed, the process may no longer change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string report;
    {
      std::unique_ptr<ScanEngine> engine = Engine(platform::DefaultPlatform(), content);
      for (const int32_t threads : {1, 4}) {
        engine->SetScanThreads(threads);
        if (StartDirectoryScan(*engine, root_.c_str(), 1) != 0 || !WaitReady(*engine))
          ::_exit(4);
        for (const std::string& line : Unread(*engine)) report += line + "\n";
        for (const std::string& line : Found()) report += "found " + line + "\n";
        std::lock_guard<std::mutex> guard(g_mutex);
        // Clears the finds for the next round; the unread entries start anew with each scan.
        g_found.clear();
      }
    }
    const ssize_t written = ::write(channel[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 5);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[4096];
  // read returns 0 once no write end is open, which is why the parent closes its own first.
  // Reading comes before waitpid so that a full pipe cannot block the child.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, n);
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ::chmod((root_ / "locked").c_str(), 0755);
  // The file is checked before the subfolders are entered.
  const std::string once = "2\n" + (root_ / "secret.exe").string() + "\n" +
                           (root_ / "locked").string() + "\n" + "found 0 " +
                           (root_ / "open" / "bad.exe").string() + "\n";
  // The second round must again say 2, not 4, and the threat inside "locked" must be missing from
  // both.
  EXPECT_EQ(report, once + once) << "with 1 thread, then 4";
}

TEST_F(DiskWalkTest, SparseFilesOf4GiBAndMoreAreNeitherCutNorDigested) {
  // The shift is done in off_t, as shifting a 32-bit int by 32 is undefined.
  const off_t four_gib = off_t{1} << 32;
  fs::create_directories(root_ / "sub");
  // Cut to 32 bits, the sizes would be 23, 150 and 5: the first would then fit its rule and the
  // second the digest window.
  const struct {
    fs::path path;
    off_t size;
  } files[] = {
      {root_ / "rule.dat", four_gib + 23},           // a 23-byte rule
      {root_ / "big.exe", four_gib + 150},           // in the digest window, cut
      {root_ / "sub" / "folder.dat", four_gib + 5},  // a folder rule, any size
  };
  for (const auto& file : files) {
    std::ofstream(file.path).close();
    // Extending an empty file leaves a hole that reads as zeros, so gigabytes need not be written.
    ASSERT_EQ(::truncate(file.path.c_str(), file.size), 0) << file.path;
  }
  // No failure is set; the wrapper only counts the opens. It is declared before the engine and so
  // outlives it.
  FaultPlatform counted(platform::DefaultPlatform());
  // The known digest is that of 150 zero bytes, just what big.exe would yield if its size were cut
  // to 150.
  std::unique_ptr<ScanEngine> engine = Engine(counted, std::string(150, '\0'));
  DefinitionsHeaderTexts header;
  TableHandlers handlers(engine->Tables(), header);
  handlers.OnInclusion(kOperationFull, 8, "rule.dat", "23", "");
  handlers.OnInclusion(kOperationFull, 9, "folder.dat", "", "sub");
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_found.clear();
    }
    counted.Reset();
    engine->Detections().Clear();
    engine->SetScanThreads(threads);
    ASSERT_EQ(StartDirectoryScan(*engine, root_.c_str(), 1), 0);
    ASSERT_TRUE(WaitReady(*engine));
    // Code 1 marks a find by an inclusion rule, where a digest find gives 0.
    EXPECT_EQ(Found(),
              std::vector<std::string>{"1 " + (root_ / "sub" / "folder.dat").string()});
    EXPECT_EQ(counted.Count(FaultKind::kOpenRead), 0)
        << "no file was opened to be digested";
  }
}

}  // namespace
}  // namespace vellum
#endif
