// SetDigestCache as a host sees it, over a real tree: the cache never
// changes a result. A tree is scanned, its files changed in each way a
// cache could miss (content rewritten with the old size and modification
// time put back, a file replaced by a rename, a file cut, two files of the
// same size and times swapped), and the rescan with the cache gives exactly
// the events and detections of a scan without it. An unchanged rescan reads
// next to nothing; a damaged cache file is set aside and the scan goes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/api_fixture.h"
#include "vellum/vellum.h"

#ifndef VELLUM_DEFS_COMMAND
#error "VELLUM_DEFS_COMMAND names the built vellum-defs"
#endif

namespace vellum::test {
namespace {

std::string Narrow(BSTR text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

std::mutex g_mutex;
std::vector<std::string> g_events;
void VELLUM_CALL OnScanning(BSTR item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back("scan " + Narrow(item));
}
void VELLUM_CALL OnDiscovery(vellum_long* code, BSTR item) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_events.push_back("found " + std::to_string(*code) + " " + Narrow(item));
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
std::string Md5Of(const std::string& path) {
  FILE* pipe = ::popen(("md5sum '" + path + "'").c_str(), "r");
  char line[64] = {};
  const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
  if (pipe != nullptr) ::pclose(pipe);
  std::string digest = read ? std::string(line, 32) : "";
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}
// The process's bytes read so far (/proc/self/io rchar).
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}
// What the engine says it read for digests (SCommand "BYTESREAD").
uint64_t EngineBytesRead() {
  char buffer[32] = {};
  vellum_long length = 0;
  EXPECT_EQ(SCommand("BYTESREAD", &length, buffer), VELLUM_OK);
  EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
  return std::stoull(buffer);
}
void SetTimes(const std::string& path, const struct timespec times[2]) {
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}
struct timespec ModifiedOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtim;
}

// Every file is 4096 bytes, so that a content can take another's place
// with the size it had.
std::string Content(char fill, const std::string& head) {
  std::string content(4096, fill);
  content.replace(0, head.size(), head);
  return content;
}

class DigestCacheApi : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    tree_ = folder_ + "/tree";
    ASSERT_EQ(::mkdir(tree_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree_ + "/sub").c_str(), 0755), 0);
    WriteAll(folder_ + "/threat1", Content('1', "threat one"));
    WriteAll(folder_ + "/threat2", Content('2', "threat two"));
    std::ostringstream source;
    source << "version = 2026.01.0001\ndate = 21 Jan 26\nkind = full\n"
           << "[SpywareInfo]\n1|One|1|x|the first\n2|Two|1|x|the second\n[End]\n"
           << "[Threats]\n1|Kind\n[End]\n[Extensions]\nexe\ndll\n[End]\n[MD5]\n"
           << "1|" << Md5Of(folder_ + "/threat1") << "\n2|" << Md5Of(folder_ + "/threat2")
           << "\n[End]\n";
    CompileDefinitions("cache.defs", source.str());
  }

  struct Result {
    std::vector<std::string> events;
    std::vector<std::string> detections;
  };
  // A recursive scan of the tree and the detections it left.
  Result Scan() {
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      g_events.clear();
    }
    ClearSpywareList();
    RegisterScanningEvent(&OnScanning);
    RegisterDiscoveryEvent(&OnDiscovery);
    EXPECT_EQ(ScanDirectory(tree_.c_str(), 1), VELLUM_SCAN_STARTED);
    EXPECT_TRUE(WaitIdle());
    Result result;
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      result.events = g_events;
    }
    for (vellum_long more = GetSpywareFirst(); more == VELLUM_QUERY_OK; more = GetSpywareNext()) {
      vellum_long id = 0, kind = 0, lengths[3] = {};
      char name[VELLUM_TEXT_BUFFER_SIZE], location[VELLUM_TEXT_BUFFER_SIZE],
          threats[VELLUM_TEXT_BUFFER_SIZE];
      EXPECT_EQ(GetSpywareObject(&id, &kind, &lengths[0], &lengths[1], &lengths[2], name,
                                 location, threats),
                VELLUM_QUERY_OK);
      result.detections.push_back(std::to_string(id) + " " + std::to_string(kind) + " " +
                                  location + name + " " + threats);
    }
    return result;
  }
  std::string CacheFile() const { return folder_ + "/digests.cache"; }

  std::string tree_;
};

TEST_F(DigestCacheApi, OnlyZeroAndOneAreTaken) {
  CreateAndLoad();
  const struct {
    vellum_long on;
    vellum_long expected;
  } cases[] = {{1, VELLUM_CACHE_OK}, {0, VELLUM_CACHE_OK}, {2, VELLUM_CACHE_REFUSED},
               {-1, VELLUM_CACHE_REFUSED}};
  for (const auto& c : cases) EXPECT_EQ(SetDigestCache(c.on), c.expected) << c.on;
  WriteAll(tree_ + "/a.exe", Content('a', "a"));
  Scan();
  EXPECT_FALSE(std::ifstream(CacheFile()).good()) << "the last accepted value, 0, stands";
}

TEST_F(DigestCacheApi, TheCacheNeverChangesAResult) {
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  const struct {
    const char* name;
    char fill;
  } files[] = {{"same-times.exe", 'a'}, {"renamed.exe", 'b'}, {"cut.exe", 'c'},
               {"swap1.exe", 'd'},      {"sub/swap2.dll", 'e'}, {"unchanged.exe", 'f'},
               {"sub/found.dll", 'g'},  {"notes.txt", 'h'}};
  for (const auto& f : files) WriteAll(tree_ + "/" + f.name, Content(f.fill, f.name));
  WriteAll(tree_ + "/sub/found.dll", ReadAll(folder_ + "/threat1"));
  WriteAll(tree_ + "/cut.exe", ReadAll(folder_ + "/threat2"));
  WriteAll(tree_ + "/swap1.exe", ReadAll(folder_ + "/threat1"));
  for (const char* name : {"swap1.exe", "sub/swap2.dll"}) SetTimes(tree_ + "/" + name, times);
  // Files changed less than two seconds before a scan are not cached (their
  // times could not tell a change within the same tick): let them settle
  // (the engine's clock counts whole seconds).
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));

  CreateAndLoad();
  ASSERT_EQ(SetDigestCache(1), VELLUM_CACHE_OK);
  const Result first = Scan();
  ASSERT_EQ(first.detections.size(), 3u) << "found.dll, cut.exe, swap1.exe";
  const std::string cache = ReadAll(CacheFile());
  EXPECT_EQ(cache.size(), 40u + 128u * 7) << "one entry per file that took the digest test";

  // Unchanged: the same result, and the files are not read again.
  const uint64_t before = BytesRead();
  const uint64_t engine_before = EngineBytesRead();
  const Result again = Scan();
  const uint64_t read = BytesRead() - before;
  EXPECT_EQ(EngineBytesRead(), engine_before) << "the engine says it read nothing";
  EXPECT_EQ(again.events, first.events);
  EXPECT_EQ(again.detections, first.detections);
  EXPECT_LT(read, 4096u) << "the rescan read " << read << " bytes of a 28 KiB tree";
  // With helpers (they load the cache while the walk lists): the same.
  ASSERT_EQ(SetScanThreads(4), VELLUM_THREADS_OK);
  const uint64_t before_helpers = BytesRead();
  const Result helped = Scan();
  EXPECT_EQ(helped.events, first.events);
  EXPECT_EQ(helped.detections, first.detections);
  EXPECT_LT(BytesRead() - before_helpers, 4096u);
  ASSERT_EQ(SetScanThreads(1), VELLUM_THREADS_OK);

  // Content rewritten with the same size, its modification time put back.
  const struct timespec kept[2] = {ModifiedOf(tree_ + "/same-times.exe"),
                                   ModifiedOf(tree_ + "/same-times.exe")};
  {
    const int fd = ::open((tree_ + "/same-times.exe").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string threat = ReadAll(folder_ + "/threat2");
    ASSERT_EQ(::pwrite(fd, threat.data(), threat.size(), 0), static_cast<ssize_t>(threat.size()));
    ::close(fd);
  }
  SetTimes(tree_ + "/same-times.exe", kept);
  // Replaced by a rename.
  WriteAll(tree_ + "/renamed.new", ReadAll(folder_ + "/threat1"));
  ASSERT_EQ(std::rename((tree_ + "/renamed.new").c_str(), (tree_ + "/renamed.exe").c_str()), 0);
  // Cut to less.
  ASSERT_EQ(::truncate((tree_ + "/cut.exe").c_str(), 2048), 0);
  // Two files of the same size and times swapped.
  ASSERT_EQ(std::rename((tree_ + "/swap1.exe").c_str(), (tree_ + "/swap.tmp").c_str()), 0);
  ASSERT_EQ(std::rename((tree_ + "/sub/swap2.dll").c_str(), (tree_ + "/swap1.exe").c_str()), 0);
  ASSERT_EQ(std::rename((tree_ + "/swap.tmp").c_str(), (tree_ + "/sub/swap2.dll").c_str()), 0);

  const Result cached = Scan();
  ASSERT_EQ(SetDigestCache(0), VELLUM_CACHE_OK);
  const Result uncached = Scan();
  EXPECT_EQ(cached.events, uncached.events);
  EXPECT_EQ(cached.detections, uncached.detections);
  // And the changes show: what the scans find is the changed tree's.
  std::vector<std::string> found;
  for (const std::string& event : uncached.events) {
    if (event.rfind("found ", 0) == 0) found.push_back(event.substr(event.find('/')));
  }
  std::sort(found.begin(), found.end());  // the walk's order is the file system's
  EXPECT_EQ(found, (std::vector<std::string>{tree_ + "/renamed.exe", tree_ + "/same-times.exe",
                                             tree_ + "/sub/found.dll", tree_ + "/sub/swap2.dll"}));
}

TEST_F(DigestCacheApi, TheEngineCountsTheBytesItReadForDigests) {
  // Only files whose extension is listed and whose size is in the digest
  // window (100 bytes to 2,000,000,000) are read.
  const struct {
    const char* name;
    size_t size;
    bool read;
  } files[] = {{"a.exe", 4096, true},      {"sub/b.dll", 3000, true}, {"notes.txt", 5000, false},
               {"small.exe", 99, false},   {"least.exe", 100, true},  {"sub/noext", 700, false}};
  uint64_t expected = 0;
  for (const auto& f : files) {
    WriteAll(tree_ + "/" + f.name, std::string(f.size, 'x'));
    if (f.read) expected += f.size;
  }
  CreateAndLoad();
  EXPECT_EQ(EngineBytesRead(), 0u) << "a new engine has read nothing";
  for (const vellum_long threads : {1, 4}) {
    ASSERT_EQ(SetScanThreads(threads), VELLUM_THREADS_OK);
    const uint64_t before = EngineBytesRead();
    Scan();
    EXPECT_EQ(EngineBytesRead() - before, expected) << threads << " threads";
  }
  for (const auto& f : files) {
    const uint64_t before = EngineBytesRead();
    FileCheck(0, (tree_ + "/" + f.name).c_str(), 0);
    EXPECT_EQ(EngineBytesRead() - before, f.read ? f.size : 0u) << "FileCheck " << f.name;
  }
  const uint64_t before = EngineBytesRead();
  const std::string data(500, 'y');
  FileCheckMem(data.data(), static_cast<vellum_long>(data.size()));
  EXPECT_EQ(EngineBytesRead(), before) << "FileCheckMem reads no file";
}

TEST_F(DigestCacheApi, ADamagedCacheFileIsSetAsideAndTheScanGoesOn) {
  WriteAll(tree_ + "/found.exe", ReadAll(folder_ + "/threat1"));
  std::string damaged = "VLMDGST\x1a" + std::string(200, '\x07');
  WriteAll(CacheFile(), damaged);
  CreateAndLoad();
  ASSERT_EQ(SetDigestCache(1), VELLUM_CACHE_OK);
  const Result result = Scan();
  EXPECT_EQ(result.detections.size(), 1u);
  EXPECT_EQ(ReadAll(CacheFile() + ".damaged"), damaged) << "renamed, not deleted";
  // What a host that never turned the cache on sees.
  DisposeScanEngine();
  ::unlink(CacheFile().c_str());
  CreateAndLoad();
  const Result without = Scan();
  EXPECT_EQ(without.events, result.events);
  EXPECT_EQ(without.detections, result.detections);
  EXPECT_FALSE(std::ifstream(CacheFile()).good()) << "off by default: no cache file";
}

}  // namespace
}  // namespace vellum::test
