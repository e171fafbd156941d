// The folder prefetcher and the walk that uses it: folders asked for ahead
// are listed by its threads and handed over whole; a folder never asked for,
// or asked for and not yet started, is listed by the caller; requests beyond
// the limit are refused and a forgotten one is let go; and a walk with a
// prefetcher gives exactly the batches of a walk without one, over a tree
// wide and deep enough to keep several listings ahead, leaving no request
// behind.
#include "scan/folder_prefetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/memory_platform.h"
#include "scan/directory_walk.h"
#include "support/joined_path.h"

namespace vellum {
namespace {

using platform::testing::MemoryPlatform;
using test_support::P;

std::vector<std::string> Names(const std::vector<platform::FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : entries) names.push_back(entry.name);
  return names;
}

class FolderPrefetchTest : public ::testing::Test {
 protected:
  FolderPrefetchTest() {
    for (int i = 0; i < 20; ++i) {
      memory_.PutFile(P({"root", "d" + std::to_string(i), "f" + std::to_string(i)}), "x");
    }
    EXPECT_EQ(memory_.OpenFolder("root", &opened_), platform::kOk);
    root_ = std::move(opened_);
  }
  std::string Sub(int i) const { return P({"root", "d" + std::to_string(i)}); }
  std::string Name(int i) const { return "d" + std::to_string(i); }

  MemoryPlatform memory_;
  std::unique_ptr<platform::FolderHandle> opened_;
  std::shared_ptr<platform::FolderHandle> root_;
};

TEST_F(FolderPrefetchTest, AFolderAskedForIsHandedOverWholeAndOthersAreListedHere) {
  FolderPrefetcher prefetcher(memory_, kPrefetchThreads, 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(prefetcher.Request(root_, Name(i), Sub(i)));
  EXPECT_TRUE(prefetcher.Request(root_, Name(0), Sub(0))) << "asked again: one request";
  EXPECT_EQ(prefetcher.Held(), 4u);
  for (int i : {2, 0, 3, 1, 7}) {  // in any order, and one never asked for
    std::shared_ptr<platform::FolderHandle> folder;
    std::vector<platform::FolderEntry> entries;
    ASSERT_EQ(prefetcher.Open(*root_, Name(i), Sub(i), &folder, &entries), platform::kOk) << i;
    ASSERT_NE(folder, nullptr) << i;
    EXPECT_EQ(Names(entries), std::vector<std::string>{"f" + std::to_string(i)}) << i;
  }
  EXPECT_EQ(prefetcher.Held(), 0u);
  // A folder gone before its listing gives the error the walk would get.
  ASSERT_TRUE(prefetcher.Request(root_, "gone", P({"root", "gone"})));
  std::shared_ptr<platform::FolderHandle> folder;
  std::vector<platform::FolderEntry> entries;
  EXPECT_EQ(prefetcher.Open(*root_, "gone", P({"root", "gone"}), &folder, &entries),
            platform::kPathNotFound);
  EXPECT_EQ(folder, nullptr);
}

TEST_F(FolderPrefetchTest, RequestsPastTheLimitAreRefusedAndAForgottenOneMakesRoom) {
  FolderPrefetcher prefetcher(memory_, 1, 0);
  for (size_t i = 0; i < kPrefetchRequests; ++i) {
    EXPECT_TRUE(prefetcher.Request(root_, Name(static_cast<int>(i)), Sub(static_cast<int>(i))));
  }
  const int next = static_cast<int>(kPrefetchRequests);
  EXPECT_FALSE(prefetcher.Request(root_, Name(next), Sub(next)));
  prefetcher.Forget(Sub(3));
  prefetcher.Forget(P({"root", "never-asked"}));
  EXPECT_EQ(prefetcher.Held(), kPrefetchRequests - 1);
  EXPECT_TRUE(prefetcher.Request(root_, Name(next), Sub(next)));
  // Destroyed with listings held and pending: they are let go.
}

TEST_F(FolderPrefetchTest, AFolderAskedForIsUnfinishedUntilItsListingIsDone) {
  FolderPrefetcher prefetcher(memory_, 1, 0);
  EXPECT_FALSE(prefetcher.Unfinished(Sub(0))) << "never asked for";
  ASSERT_TRUE(prefetcher.Request(root_, Name(0), Sub(0)));
  // The listing thread ends it without anyone taking it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (prefetcher.Unfinished(Sub(0)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(prefetcher.Unfinished(Sub(0)));
  EXPECT_EQ(prefetcher.Held(), 1u);
  std::shared_ptr<platform::FolderHandle> folder;
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(prefetcher.Open(*root_, Name(0), Sub(0), &folder, &entries), platform::kOk);
  EXPECT_EQ(Names(entries), std::vector<std::string>{"f0"});
  EXPECT_FALSE(prefetcher.Unfinished(Sub(0))) << "taken";
}

// Waits (bounded) until the prefetcher holds `count` requests.
bool HoldsSoon(const FolderPrefetcher& prefetcher, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (prefetcher.Held() != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  return prefetcher.Held() == count;
}

TEST_F(FolderPrefetchTest, AListingAsksForItsSubfoldersButLinksAndForgettingItForgetsThem) {
  memory_.PutFile(P({"root", "d0", "a", "x"}), "x");
  memory_.PutFile(P({"root", "d0", "link", "x"}), "x");
  memory_.MarkLink(P({"root", "d0", "link"}));
  memory_.PutFile(P({"root", "d0", "b", "y"}), "x");
  memory_.PutFile(P({"root", "d0", "b", "c", "z"}), "x");
  {
    // d0 asks for up to two of its own (a and b, not the link), each of
    // those for its own: a has none, b has c.
    FolderPrefetcher prefetcher(memory_, 1, 0);
    ASSERT_TRUE(prefetcher.Request(root_, Name(0), Sub(0), 2));
    ASSERT_TRUE(HoldsSoon(prefetcher, 4u)) << prefetcher.Held();
    for (const std::string& below : {std::string("a"), std::string("b")}) {
      EXPECT_TRUE(prefetcher.Request(root_, below, P({"root", "d0", below})))
          << "asked for already: " << below;
    }
    EXPECT_EQ(prefetcher.Held(), 4u) << "not asked again";
    // The walk enters d0, then b and c, and sees them listed ahead.
    std::shared_ptr<platform::FolderHandle> d0;
    std::vector<platform::FolderEntry> entries;
    ASSERT_EQ(prefetcher.Open(*root_, Name(0), Sub(0), &d0, &entries), platform::kOk);
    std::shared_ptr<platform::FolderHandle> b;
    ASSERT_EQ(prefetcher.Open(*d0, "b", P({"root", "d0", "b"}), &b, &entries), platform::kOk);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"y", "c"}));
    std::shared_ptr<platform::FolderHandle> c;
    ASSERT_EQ(prefetcher.Open(*b, "c", P({"root", "d0", "b", "c"}), &c, &entries), platform::kOk);
    EXPECT_EQ(Names(entries), std::vector<std::string>{"z"});
    EXPECT_EQ(prefetcher.Held(), 1u) << "a is left";
  }
  FolderPrefetcher prefetcher(memory_, 1, 0);
  ASSERT_TRUE(prefetcher.Request(root_, Name(0), Sub(0), 2));
  ASSERT_TRUE(prefetcher.Request(root_, Name(1), Sub(1), 2));
  ASSERT_TRUE(HoldsSoon(prefetcher, 5u)) << prefetcher.Held();
  // A walk that cannot enter d0 enters nothing below it.
  prefetcher.Forget(Sub(0));
  EXPECT_EQ(prefetcher.Held(), 1u) << "d1 is left";
}

// Every batch of a walk as "folder: names".
std::vector<std::string> WalkOf(MemoryPlatform& memory, FolderPrefetcher* prefetcher) {
  DirectoryWalk walk(memory, "root", true, nullptr, prefetcher);
  std::vector<std::string> batches;
  WalkBatch batch;
  while (walk.NextFiles(3, &batch)) {
    std::string line = batch.folder_path + ":";
    for (const platform::FolderEntry& file : batch.files) line += " " + file.name;
    batches.push_back(line);
  }
  return batches;
}

TEST(PrefetchedWalk, GivesTheBatchesOfAWalkWithoutPrefetchAndLeavesNoRequest) {
  MemoryPlatform memory;
  // Wide folders of leaves, a folder with both files and subfolders, and a
  // chain below a sibling that is still waiting to be entered.
  for (int a = 0; a < 12; ++a) {
    const std::string top = "t" + std::to_string(a);
    memory.PutFile(P({"root", top, "file.exe"}), "x");
    for (int b = 0; b < 11; ++b) {
      for (int f = 0; f < 4; ++f) {
        memory.PutFile(P({"root", top, "s" + std::to_string(b), "f" + std::to_string(f)}), "x");
      }
    }
  }
  std::string chain = P({"root", "t3", "s0"});
  for (int depth = 0; depth < 20; ++depth) {
    chain = P({chain, "c" + std::to_string(depth)});
    memory.PutFile(P({chain, "deep"}), "x");
  }
  const std::vector<std::string> alone = WalkOf(memory, nullptr);
  ASSERT_GT(alone.size(), 12u * 11u * 2u);
  for (int threads : {1, kPrefetchThreads}) {
    FolderPrefetcher prefetcher(memory, threads, 0);
    EXPECT_EQ(WalkOf(memory, &prefetcher), alone) << threads << " listing threads";
    EXPECT_EQ(prefetcher.Held(), 0u) << "every request taken or let go";
  }
}

}  // namespace
}  // namespace vellum
