// detections.state (tools/vellum/detection_store.h): each form the command
// writes comes back the same, the shorter lines of older versions are read,
// damaged lines are passed over, and an action is recorded for its id only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/scratch_data_folder.h"
#include "tools/vellum/store/detection_store.h"

namespace vellum::cli {
namespace {

using testing::ScratchDataFolder;

// Checks the tab-separated text form of stored detections in both directions, then the store that
// updates that text on disk. Records go through DetectionStatesText and back through
// ParseDetectionStates, while hand-written lines test the parser alone. State fills in an id, an
// action and a quarantine file and leaves the optional parts unset, so each test adds just what it
// needs. The last test covers the word tables that turn actions into names and back.
StoredDetection State(int32_t id, Action action,
                      const std::string& quarantine_file = "") {
  StoredDetection stored;
  stored.detection.id = id;
  stored.action = action;
  stored.quarantine_file = quarantine_file;
  return stored;
}

// The optional parts are compared whole, so an unset registry and a registry set to the empty
// string count as different.
void ExpectSame(const StoredDetection& a, const StoredDetection& b) {
  EXPECT_EQ(a.detection.id, b.detection.id);
  EXPECT_EQ(a.detection.auto_status, b.detection.auto_status);
  EXPECT_EQ(a.action, b.action);
  EXPECT_EQ(a.quarantine_file, b.quarantine_file);
  EXPECT_EQ(a.identity, b.identity);
  EXPECT_EQ(a.detection.process, b.detection.process);
  EXPECT_EQ(a.registry, b.registry);
}

TEST(DetectionStates, EachFormComesBackAsWritten) {
  std::vector<StoredDetection> states;
  states.push_back(State(1, Action::kReport));
  // Written raw, the tab would start a new field and the newline a new line, so the path survives
  // only if both are encoded.
  states.push_back(State(2, Action::kQuarantine, "/data/quarantine/a\tb%c\nd"));
  states.back().identity = host::FileIdentity{64769, 1234567, 4096, -1};
  states.push_back(State(3, Action::kRemove));
  states.back().detection.auto_status = 2;
  states.back().detection.process = 4242;  // a process without an identity
  states.push_back(State(4, Action::kRestore));
  // Set but empty, which is not the same as unset: this record is written with the word `own`, as
  // the text check below shows.
  states.back().registry = "";  // the engine's own registry
  states.push_back(State(5, Action::kReport));
  states.back().registry = "/home/user/.wine";
  states.back().identity = host::FileIdentity{1, 2, 3, 1767225600000000000};
  states.back().detection.process = 7;

  const std::string text = DetectionStatesText(states);
  const std::vector<StoredDetection> back = ParseDetectionStates(text);
  ASSERT_EQ(back.size(), states.size());
  for (size_t i = 0; i < states.size(); ++i) ExpectSame(back[i], states[i]);
  // Writing the parsed records again must give the identical text, so nothing in a line may be
  // lost or changed by a read and a rewrite.
  EXPECT_EQ(DetectionStatesText(back), text);
  // The action words of the file.
  EXPECT_NE(text.find("\n2\t0\tquarantined\t"), std::string::npos) << text;
  // Empty fields hold the places: after the action come the quarantine file, four identity numbers
  // and then the process, so six tabs stand before 4242. The registry would follow as the tenth
  // field.
  EXPECT_NE(text.find("\n3\t2\tremoved\t\t\t\t\t\t4242\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n4\t0\trestored\t\t\t\t\t\t\town\n"), std::string::npos) << text;
  // Unset parts at the end are left off, but never below four fields; a report has an empty action
  // word.
  EXPECT_NE(text.find("\n1\t0\t\t\n"), std::string::npos) << text;
}

// The number of fields tells what a line holds: four have no identity, eight add it and nine add
// the process. The line starting with # gives no record, hence three states.
TEST(DetectionStates, TheLinesOfOlderVersionsAreRead) {
  // Four fields (the first form), then the identity, then the process.
  const std::vector<StoredDetection> states = ParseDetectionStates(
      "# id\tautomatic status\taction\tquarantine file\n"
      "1\t0\tquarantined\t/q/one\n"
      "2\t1\t\t\t10\t20\t30\t40\n"
      "3\t0\tremoved\t\t10\t20\t30\t40\t99\n");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].action, Action::kQuarantine);
  EXPECT_EQ(states[0].quarantine_file, "/q/one");
  EXPECT_FALSE(states[0].identity);
  EXPECT_FALSE(states[0].registry);
  EXPECT_EQ(states[1].detection.auto_status, 1);
  EXPECT_EQ(states[1].action, Action::kReport);
  EXPECT_EQ(states[1].identity, (host::FileIdentity{10, 20, 30, 40}));
  EXPECT_FALSE(states[1].detection.process);
  EXPECT_EQ(states[2].detection.process, 99);
  EXPECT_FALSE(states[2].registry);
}

// Damage is handled at two levels. A bad id or fewer than four fields drops the line; any other
// bad field falls back to its default or stays unset, and the rest of the line is kept. Of the
// eight lines the first four go. 2147483648 is one more than an int32_t can hold.
TEST(DetectionStates, DamagedLinesAndFieldsArePassedOver) {
  const std::vector<StoredDetection> states = ParseDetectionStates(
      "0\t0\tremoved\t\n"                  // no id 0
      "x\t0\tremoved\t\n"                  // not a number
      "2147483648\t0\tremoved\t\n"         // past the largest id
      "4\t0\tremoved\n"                    // a field short
      "5\t9\tlater word\t/q/five\n"        // unknown status and action
      "6\t0\tremoved\t\t1\tx\t3\t4\t12\n"  // a damaged identity, a good process
      "7\t0\t\t\t\t\t\t\t0\tsomewhere\n"   // no process 0, no such registry form
      "8\t0\tquarantined\t/q/eight\n");
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0].detection.id, 5);
  EXPECT_EQ(states[0].detection.auto_status, 0);
  EXPECT_EQ(states[0].action, Action::kReport);
  EXPECT_EQ(states[0].quarantine_file, "/q/five");
  EXPECT_EQ(states[1].detection.id, 6);
  // The identity is all or nothing: the `x` in its second place discards all four numbers, yet the
  // process after them is still read.
  EXPECT_FALSE(states[1].identity);
  EXPECT_EQ(states[1].detection.process, 12);
  EXPECT_EQ(states[2].detection.id, 7);
  EXPECT_FALSE(states[2].detection.process);
  EXPECT_FALSE(states[2].registry);
  EXPECT_EQ(states[3].detection.id, 8);
  EXPECT_EQ(states[3].action, Action::kQuarantine);
}

TEST(DetectionStates, AnActionIsRecordedForItsIdAndTheOtherRecordsStay) {
  const ScratchDataFolder folder;
  DetectionStore store(folder.Path());
  std::vector<StoredDetection> saved = {State(1, Action::kReport),
                                        State(2, Action::kReport)};
  saved[0].identity = host::FileIdentity{5, 6, 7, 8};
  saved[1].registry = "/prefix";
  // The file is written without the store, so RecordAction has to take the existing records from
  // disk.
  ScratchDataFolder::Write(store.StatePath(), DetectionStatesText(saved));

  std::string error;
  ASSERT_TRUE(store.RecordAction(2, Action::kQuarantine, "/q/two", &error)) << error;
  // Id 9 is not in the file, so a new record is added at the end instead of the call failing.
  ASSERT_TRUE(store.RecordAction(9, Action::kRemove, "", &error)) << error;
  std::vector<StoredDetection> states =
      ParseDetectionStates(ScratchDataFolder::Read(store.StatePath()));
  ASSERT_EQ(states.size(), 3u);
  ExpectSame(states[0], saved[0]);
  // The expected record starts as a copy of the saved one, which proves that the registry outlives
  // the change of action.
  StoredDetection two = saved[1];
  two.action = Action::kQuarantine;
  two.quarantine_file = "/q/two";
  ExpectSame(states[1], two);
  ExpectSame(states[2], State(9, Action::kRemove));

  // The empty path replaces `/q/two`; it does not mean that the old path is kept.
  ASSERT_TRUE(store.RecordAction(2, Action::kRestore, "", &error)) << error;
  states = ParseDetectionStates(ScratchDataFolder::Read(store.StatePath()));
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1].action, Action::kRestore);
  EXPECT_EQ(states[1].quarantine_file, "");
  EXPECT_EQ(states[1].registry, "/prefix");
}

TEST(Actions, EachActionHasOneNameAndOneDoneWord) {
  struct Case {
    Action action;
    const char* name;
    const char* done;
  };
  const Case cases[] = {{Action::kReport, "report", ""},
                        {Action::kQuarantine, "quarantine", "quarantined"},
                        {Action::kRemove, "remove", "removed"},
                        {Action::kRestore, "restore", "restored"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ActionName(c.action), c.name);
    EXPECT_EQ(DoneText(c.action), c.done);
    EXPECT_EQ(ParseActionName(c.name), c.action) << c.name;
    // The empty done word reads as a report, whereas an empty action name is refused below.
    EXPECT_EQ(ParseDoneText(c.done), c.action) << c.done;
  }
  // Names match exactly: a capital, a done word or a trailing blank is enough for a refusal.
  for (const char* other : {"Quarantine", "quarantined", "", "delete", "report "}) {
    EXPECT_FALSE(ParseActionName(other)) << other;
  }
  EXPECT_FALSE(ParseDoneText("quarantine"));
  EXPECT_FALSE(ParseDoneText("Removed"));
  EXPECT_EQ(ParseScanAction("remove"), Action::kRemove);
  EXPECT_EQ(ParseScanAction("report"), Action::kReport);
  // ParseActionName accepts `restore`, but a scan may not be given it as its action.
  EXPECT_FALSE(ParseScanAction("restore"));
}

}  // namespace
}  // namespace vellum::cli
