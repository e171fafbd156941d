// The line form of the command's record files (tools/vellum/record_fields.h).
#include "tools/vellum/fields/record_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellum::cli {
namespace {

using Fields = std::vector<std::string>;

// Writes records of tab-separated fields with JoinRecord and reads them back with SplitRecords,
// then gives SplitRecords and SplitList hand-written text to fix how they treat comments, blanks
// and broken escapes. The tests share no state, so each can run alone.
TEST(RecordFields, AnyFieldSurvivesALine) {
  // The length 8 keeps the bytes after the NUL, where a plain literal would end at "nul". A first
  // field starting with # must not turn its line into a comment.
  const std::vector<Fields> records = {
      {"entry", "1", "/q/a b", "/home/user/100%/x"},
      {"tab\there", "cr\rlf\n", "%25 written as is", ""},
      {"", "", ""},
      {"#not a comment inside", "%09"},
      {std::string("nul\0byte", 8), "\xc3\xa9t\xc3\xa9"},
  };
  for (const Fields& fields : records) {
    const std::string line = JoinRecord(fields);
    ASSERT_EQ(line.back(), '\n');
    // The first newline found is also the last byte, so a newline inside a field has to be
    // escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    const std::vector<Fields> back = SplitRecords(line);
    ASSERT_EQ(back.size(), 1u) << line;
    EXPECT_EQ(back[0], fields) << line;
  }
}

TEST(RecordFields, CommentsAndEmptyLinesAreSkippedAndTheLastLineNeedsNoNewline) {
  const std::string content = "# a comment\n\nlast\t4\n#entry\t9\n\nentry\t1\tx";
  const std::vector<Fields> records = SplitRecords(content);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (Fields{"last", "4"}));
  EXPECT_EQ(records[1], (Fields{"entry", "1", "x"}));
  EXPECT_TRUE(SplitRecords("").empty());
  EXPECT_TRUE(SplitRecords("\n\n# only comments\n").empty());
}

TEST(RecordFields, AMalformedEscapeStaysAsWritten) {
  // In "%%41" the first % is not followed by two hex digits and stays, then %41 reads as "A",
  // giving "%A".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"100%", "100%"}, {"%4", "%4"},       {"%G1x", "%G1x"},
      {"a%", "a%"},     {"%0a%0D", "\n\r"}, {"%%41", "%A"},
      {"%2", "%2"},     {"%41%", "A%"},     {"%zz%25", "%zz%"},
  };
  for (const auto& [written, read] : cases) {
    // The tab right after the field shows that a cut-off escape such as "%4" does not swallow the
    // separator.
    const std::vector<Fields> records = SplitRecords(written + "\tnext\n");
    ASSERT_EQ(records.size(), 1u) << written;
    EXPECT_EQ(records[0], (Fields{read, "next"})) << written;
  }
}

TEST(RecordFields, ListsDropBlanksAndEmptyItems) {
  EXPECT_EQ(SplitList(" Adware.A , Spy.B,,  ,Tracker "),
            (Fields{"Adware.A", "Spy.B", "Tracker"}));
  EXPECT_TRUE(SplitList("").empty());
  EXPECT_TRUE(SplitList(" , ,").empty());
  EXPECT_EQ(SplitList("One Two"), (Fields{"One Two"}));
  const Fields threats = {"Adware.A", "Spy B", "C"};
  EXPECT_EQ(JoinList(threats), "Adware.A,Spy B,C");
  // This holds because no item contains a comma or has blanks at its ends.
  EXPECT_EQ(SplitList(JoinList(threats)), threats);
  EXPECT_EQ(JoinList({}), "");
}

}  // namespace
}  // namespace vellum::cli
