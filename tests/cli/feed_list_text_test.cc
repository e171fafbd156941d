// The feed list feeds/feeds.json of the local layer
// (tools/vellum/feed_list_text.h): a list comes back as written, and each
// kind of damage is refused with its reason.
#include "tools/vellum/fields/feed_list_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellum::cli {
namespace {

// Checks the JSON form of the feed list by writing entries with FeedManifestText, reading them
// with ParseFeedManifest and comparing both the fields and the text. Feed builds an entry whose
// values are chosen to strain the format, such as quotes in a path and a count at the 64-bit
// limit. The second test starts from one good entry, changes one thing at a time and expects a
// refusal with an exact reason.
FeedEntry Feed(const std::string& name, int32_t first, int32_t last) {
  FeedEntry feed;
  feed.name = name;
  feed.added = 1768989600;
  feed.files = {"/home/me/" + name + ".csv", "/home/me/more \"quoted\".txt"};
  feed.first_id = first;
  feed.last_id = last;
  feed.md5 = 3;
  feed.sha1 = 0;
  feed.sha256 = 18446744073709551615u;
  feed.cookie_sites = 1;
  feed.threats = {"Pegasus", "implant.bin"};
  return feed;
}

TEST(FeedListText, AListComesBackAsWritten) {
  // The two entries cover the id range from end to end, 0 to 65535, and a name with a digit, an
  // underscore, a hyphen and a dot.
  const std::vector<FeedEntry> feeds = {Feed("lab", 49152, 49153),
                                        Feed("recent_2-x.y", 0, 65535)};
  // The empty list goes first: it must be written as a valid document too, and read back as no
  // feeds.
  for (const std::vector<FeedEntry>& list : {std::vector<FeedEntry>{}, feeds}) {
    const std::string text = FeedManifestText(list);
    std::vector<FeedEntry> back;
    std::string error;
    ASSERT_TRUE(ParseFeedManifest(text, &back, &error)) << error << "\n" << text;
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(back[i].name, list[i].name);
      EXPECT_EQ(back[i].added, list[i].added);
      EXPECT_EQ(back[i].files, list[i].files);
      EXPECT_EQ(back[i].first_id, list[i].first_id);
      EXPECT_EQ(back[i].last_id, list[i].last_id);
      EXPECT_EQ(back[i].md5, list[i].md5);
      EXPECT_EQ(back[i].sha1, list[i].sha1);
      EXPECT_EQ(back[i].sha256, list[i].sha256);
      EXPECT_EQ(back[i].cookie_sites, list[i].cookie_sites);
      EXPECT_EQ(back[i].threats, list[i].threats);
    }
    EXPECT_EQ(FeedManifestText(back), text);
  }
}

TEST(FeedListText, EachDamageIsRefusedWithItsReason) {
  const std::string good =
      R"({"name":"lab","added":1,"files":[],"first_id":1,"last_id":2,"md5":0,"sha1":0,)"
      R"("sha256":0,"cookie_sites":0,"threats":[]})";
  const auto list = [](const std::string& feeds) {
    return R"({"schema":1,"feeds":[)" + feeds + "]}";
  };
  // Swaps the first occurrence of `from` in the good entry. `from` must occur there, since replace
  // throws when find returns npos.
  const auto with = [&good](const std::string& from, const std::string& to) {
    std::string feed = good;
    feed.replace(feed.find(from), from.size(), to);
    return feed;
  };
  // Each case pairs a text with the full reason expected. An array at the top level gets the same
  // reason as broken text. Id 65536 is one past the range, and a first id of 3 with a last id of 2
  // is refused with the same words.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "it is not JSON"},
      {"{\"schema\":1,\"feeds\":[", "it is not JSON"},
      {"[]", "it is not JSON"},
      {R"({"schema":2,"feeds":[]})", "it is not a feed list of schema 1"},
      {R"({"feeds":[]})", "it is not a feed list of schema 1"},
      {R"({"schema":1,"feeds":{}})", "it is not a feed list of schema 1"},
      {list("7"), "a feed's entry lacks a field or has one of the wrong type"},
      {list(with(R"("md5":0,)", "")),
       "a feed's entry lacks a field or has one of the wrong type"},
      {list(with(R"("md5":0)", R"("md5":-1)")),
       "a feed's entry lacks a field or has one of the wrong type"},
      {list(with(R"("files":[])", R"("files":[1])")),
       "a feed's entry lacks a field or has one of the wrong type"},
      {list(with(R"("added":1)", R"("added":1.5)")),
       "a feed's entry lacks a field or has one of the wrong type"},
      {list(with(R"("lab")", R"("../lab")")),
       "a feed's name is not valid or is listed twice"},
      {list(with(R"("lab")", R"("-lab")")),
       "a feed's name is not valid or is listed twice"},
      {list(with(R"("lab")", R"("")")), "a feed's name is not valid or is listed twice"},
      {list(good + "," + good), "a feed's name is not valid or is listed twice"},
      {list(with(R"("last_id":2)", R"("last_id":65536)")),
       "the feed lab has ids outside 0-65535"},
      {list(with(R"("first_id":1)", R"("first_id":3)")),
       "the feed lab has ids outside 0-65535"},
  };
  for (const auto& [text, reason] : cases) {
    std::vector<FeedEntry> feeds = {Feed("left", 1, 1)};
    std::string error;
    EXPECT_FALSE(ParseFeedManifest(text, &feeds, &error)) << text;
    EXPECT_EQ(error, reason) << text;
  }
  // The unchanged entry must be accepted, or the refusals above could come from the base text and
  // not from the one change made to it.
  std::vector<FeedEntry> feeds;
  std::string error;
  EXPECT_TRUE(ParseFeedManifest(list(good), &feeds, &error)) << error;
  EXPECT_EQ(feeds.size(), 1u);
}

}  // namespace
}  // namespace vellum::cli
