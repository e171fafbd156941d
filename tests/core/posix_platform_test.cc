// The process's platform on POSIX (DefaultPlatform()): the OS it reports,
// the clock, threads and their priorities, the process list read from /proc,
// and the wide strings it hands out. File, registry and text conversion
// behaviour have their own tests (posix_files_test.cc, posix_registry_test.cc,
// utf8_to_wide_test.cc).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/platform.h"

namespace vellum::platform {
namespace {

// Each test takes the shared object from DefaultPlatform() and holds one part of it against a
// source of its own: the C clock, getpriority, the /proc/self/exe link, or a value the test
// planted. Where a test must fix the order of two threads, a promise holds the worker back until
// the main thread has done its part, so nothing is left to the scheduler. Some output lists start
// with a stale entry, which shows whether a call replaces what it is given or adds to it.
TEST(PosixPlatformTest, ReportsAPosixSystem) {
  Platform& platform = DefaultPlatform();
  EXPECT_EQ(&platform, &DefaultPlatform()) << "one platform for the process";
  EXPECT_EQ(platform.GetOsVersion().platform, OsVersion::kPosix);
  EXPECT_EQ(PathSeparator(), '/');
  EXPECT_TRUE(platform.ProcessStatusAvailable());
  EXPECT_EQ(platform.EnablePrivilege("SeBackupPrivilege"), kOk);
}

TEST(PosixPlatformTest, TickCountAdvancesOverASleep) {
  Platform& platform = DefaultPlatform();
  const uint32_t before = platform.TickCount();
  platform.Sleep(20);
  const uint32_t after = platform.TickCount();
  // A count of 0xFFFFFFF0 before and 0x00000010 after gives 0x20, so 32 ticks, although the second
  // number is the smaller one.
  const uint32_t elapsed = after - before;  // modulo 2^32, as the count wraps
  // A count that stepped back by 5 gives 2^32 - 5, in the upper half of the range; a short wait
  // stays in the lower half.
  EXPECT_LT(elapsed, 0x80000000u) << "went backwards: " << before << " -> " << after;
  // The bound lies under the 20 asked for, so a clock that moves in coarse steps may read a little
  // short.
  EXPECT_GE(elapsed, 15u) << before << " -> " << after;
}

// The two reads of the C clock bracket the platform's, so no tolerance is needed: if the second
// turns over in between, the value may equal either end.
TEST(PosixPlatformTest, NowIsTheSystemTimeInSeconds) {
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = DefaultPlatform().Now();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// The worker cannot finish until `go` is set, and that happens after StartThread has returned. A
// StartThread that ran the work on the caller's thread would hang here instead of passing.
TEST(PosixPlatformTest, StartThreadRunsTheWorkAndJoinWaitsForIt) {
  std::promise<void> go;
  // A shared_future can be copied, so the lambda holds it by value and stays copyable; a plain
  // future would make the lambda move-only.
  std::shared_future<void> started = go.get_future().share();
  int result = 0;  // plain: only Join makes reading it safe
  std::unique_ptr<Thread> thread;
  ASSERT_EQ(DefaultPlatform().StartThread(
                [&result, started] {
                  started.wait();
                  result = 42;
                },
                kPriorityAsCreated, &thread),
            kOk);
  ASSERT_NE(thread, nullptr);
  go.set_value();
  thread->Join();
  EXPECT_EQ(result, 42);
  thread->Join();  // a second Join returns at once
  EXPECT_EQ(result, 42);
}

TEST(PosixPlatformTest, IsCurrentIsTrueOnlyInsideTheThread) {
  std::promise<void> go;
  std::shared_future<void> handed_over = go.get_future().share();
  std::unique_ptr<Thread> thread;
  bool inside = false;
  ASSERT_EQ(DefaultPlatform().StartThread(
                [&thread, &inside, handed_over] {
                  handed_over.wait();  // `thread` is set once StartThread returns
                  inside = thread->IsCurrent();
                  thread->Join();  // from the thread itself: returns at once
                },
                0, &thread),
            kOk);
  // The worker is still blocked here, so the answer must come from telling two live threads apart,
  // not from the thread having ended.
  EXPECT_FALSE(thread->IsCurrent());
  go.set_value();
  thread->Join();
  EXPECT_TRUE(inside);
  EXPECT_FALSE(thread->IsCurrent());
}

// The worker reports twice: its stack size, then, once released, that it reached its end. The
// handle is dropped between the two, so the second report can come only from a thread that
// outlived it.
TEST(PosixPlatformTest, AThreadHasTheStackWindowsGivesAndOutlivesItsHandle) {
  // 1 MiB, as a Windows thread has by default: the same code runs in the
  // same room in both products.
  // The thread owns what it sets: the test may end while it is still at it.
  auto stack = std::make_shared<std::promise<size_t>>();
  std::future<size_t> stack_size = stack->get_future();
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> ran_to_its_end = ended->get_future();
  std::unique_ptr<Thread> thread;
  ASSERT_EQ(DefaultPlatform().StartThread(
                [stack, ended, released] {
                  pthread_attr_t attributes;
                  // Stays 0 when the attributes cannot be read; the promise is still fulfilled,
                  // and the lower bound fails instead of the test waiting forever.
                  size_t size = 0;
                  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
                    ::pthread_attr_getstacksize(&attributes, &size);
                    ::pthread_attr_destroy(&attributes);
                  }
                  stack->set_value(size);
                  released.wait();
                  ended->set_value();
                },
                kPriorityAsCreated, &thread),
            kOk);
  const size_t size = stack_size.get();
  // The range takes 1048576 to 2097151 bytes, which leaves room for rounding up, while the common
  // Linux default of 8 MiB fails.
  EXPECT_GE(size, size_t{1} << 20);
  EXPECT_LT(size, size_t{2} << 20);
  // A handle let go without Join leaves the thread to end on its own.
  thread.reset();
  go.set_value();
  EXPECT_EQ(ran_to_its_end.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// -1 is both a legal nice value and getpriority's error return, so errno is cleared first and
// decides. INT_MIN lies outside -20 to 19 and can be mistaken for no real value.
int NiceOfThisThread() {
  errno = 0;
  // Linux keeps a nice value per thread, so the kernel's thread id is needed to read the caller's
  // and not the main thread's.
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  return errno == 0 ? nice : INT_MIN;
}

// A higher nice value means a lower priority. With the process at 0, kLower therefore expects at
// least 1, kSame expects 0, and kHigherOrSame takes 0 or anything below.
TEST(PosixPlatformTest, EveryPriorityStartsTheThreadAndLowerNeverRaisesIt) {
  errno = 0;
  const int process_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  ASSERT_EQ(errno, 0);
  enum Direction { kLower, kSame, kHigherOrSame };
  struct Case {
    int priority;
    Direction direction;
  } cases[] = {
      {-2, kLower}, {-1, kLower},         {0, kSame},
      {1, kHigherOrSame},  // raising needs privileges; a refusal is ignored
      {2, kHigherOrSame},  {15, kHigherOrSame}, {kPriorityAsCreated, kSame},
  };
  for (const Case& c : cases) {
    // The start value is also what NiceOfThisThread returns on failure, so one check after Join
    // catches both work that did not run and a value that could not be read.
    std::atomic<int> nice{INT_MIN};
    std::unique_ptr<Thread> thread;
    ASSERT_EQ(DefaultPlatform().StartThread([&nice] { nice = NiceOfThisThread(); },
                                            c.priority, &thread),
              kOk)
        << "priority " << c.priority;
    thread->Join();
    ASSERT_NE(nice.load(), INT_MIN) << "the work ran, priority " << c.priority;
    switch (c.direction) {
      case kLower:
        // 19 is the weakest nice value; a process already there leaves no room to go lower, and
        // the thread must simply stay at 19.
        if (process_nice < 19) {
          EXPECT_GT(nice.load(), process_nice) << "priority " << c.priority;
        } else {
          EXPECT_EQ(nice.load(), process_nice) << "priority " << c.priority;
        }
        break;
      case kSame:
        EXPECT_EQ(nice.load(), process_nice) << "priority " << c.priority;
        break;
      case kHigherOrSame:
        EXPECT_LE(nice.load(), process_nice) << "priority " << c.priority;
        break;
    }
  }
}

TEST(PosixPlatformTest, ListProcessIdsHoldsThisProcess) {
  // Larger than Linux's highest process id, so finding it afterwards can only mean that the old
  // content was kept.
  std::vector<uint32_t> ids = {0xdeadbeef};
  ASSERT_EQ(DefaultPlatform().ListProcessIds(&ids), kOk);
  EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<uint32_t>(::getpid())),
            ids.end())
      << "pid " << ::getpid();
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size())
      << "each id once";
  EXPECT_EQ(std::find(ids.begin(), ids.end(), 0xdeadbeefu), ids.end())
      << "the list is replaced, not appended to";
}

TEST(PosixPlatformTest, ListProcessModulesStartsWithTheExecutable) {
  char executable[4096];
  // readlink writes no terminator; one byte is held back so that the zero fits even when the path
  // fills the buffer.
  const ssize_t n = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
  ASSERT_GT(n, 0);
  executable[n] = '\0';

  std::vector<std::string> paths = {"stale"};
  ASSERT_EQ(DefaultPlatform().ListProcessModules(static_cast<uint32_t>(::getpid()),
                                                 &paths),
            kOk);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths[0], executable);
  // An executable is usually mapped in several pieces, such as code and data, and /proc shows a
  // line for each.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), std::string(executable)), 1)
      << "the executable's own mappings are not listed again";
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size())
      << "each module once";
  for (const std::string& path : paths) {
    // rfind from position 0 can match only at the start. Names in brackets that /proc also shows,
    // such as [heap], would fail here.
    EXPECT_EQ(path.rfind('/', 0), 0u) << "an absolute path: " << path;
  }
}

TEST(PosixPlatformTest, ListProcessModulesOfAMissingProcessIsInvalidParameter) {
  // Above the largest process id Linux can hand out (2^22).
  std::vector<uint32_t> ids;
  ASSERT_EQ(DefaultPlatform().ListProcessIds(&ids), kOk);
  const uint32_t missing = 0x7ffffff0u;
  ASSERT_EQ(std::find(ids.begin(), ids.end(), missing), ids.end());
  std::vector<std::string> paths = {"stale"};
  EXPECT_EQ(DefaultPlatform().ListProcessModules(missing, &paths), kInvalidParameter);
  EXPECT_TRUE(paths.empty());
}

TEST(PosixPlatformTest, WideStringsAreLengthPrefixed) {
  Platform& platform = DefaultPlatform();
  char16_t* text = platform.AllocWideString(u"abc", 3);
  ASSERT_NE(text, nullptr);
  // The length counts char16_t units without the terminator: 3, not 4 units or 6 bytes.
  EXPECT_EQ(BstrLength(text), 3u);
  EXPECT_EQ(std::u16string(text), u"abc");
  platform.FreeWideString(text);
  platform.FreeWideString(nullptr);  // ignored

  char16_t units[4] = {};
  // Length -1 takes the source up to and including its zero: the two bytes of the letter become
  // one unit, and the terminator makes 2.
  EXPECT_EQ(platform.ToWide("\xc3\xa9", -1, units, 4), 2) << "UTF-8 with its terminator";
  EXPECT_EQ(units[0], u'\u00e9');
  EXPECT_EQ(units[1], u'\0');
}

}  // namespace
}  // namespace vellum::platform
