// DetectionStore: the detections of the last scan, kept in the data folder
// between commands. The list itself is the engine's detection list file
// (detections.dat, SaveSpywareList/LoadSpywareList); beside it,
// detections.state holds what the list file does not: each detection's
// automatic status, what the command did to it since ("quarantined" with
// the quarantine file, "removed", "restored"), the identity of the
// detected file (device, inode, size, modification time) at the scan, a
// process detection's process number, and for a registry trace the registry
// it was found in (registry_in_use.h).
//
// A list read back is numbered 1, 2, 3 ... in file order, so the scan saves
// its list and reads it back at once: the ids it shows are the ids that
// `vellum list`, `vellum quarantine ID` and `vellum remove ID` use later.
#ifndef VELLUM_TOOLS_VELLUM_STORE_DETECTION_STORE_H_
#define VELLUM_TOOLS_VELLUM_STORE_DETECTION_STORE_H_

#include <optional>
#include <string>
#include <vector>

#include "tools/vellum/fields/action.h"
#include "tools/vellum/host/host_files.h"
#include "tools/vellum/session/engine_session.h"

namespace vellum::cli {

struct StoredDetection {
  Detection detection;              // id as numbered after reading the list back
  Action action = Action::kReport;  // what was done: nothing (kReport), quarantine,
                                    // remove, restore
  std::string quarantine_file;      // for a quarantine
  // The detected file's identity when the scan saved it (file detections
  // the engine left in place): an action by id goes ahead only while the
  // path still names that very file.
  std::optional<host::FileIdentity> identity;
  // A registry trace's registry when the scan saved it: the prefix folder,
  // or "" for the engine's own registry; none when not recorded.
  std::optional<std::string> registry;
  // The feeds of the local layer (feed_manifest.h) that list one of the
  // detection's threat names; empty for the publisher's threats.
  std::vector<std::string> feeds;
};

// The records of a detections.state text: one for each line whose id (1 to
// 2^31 - 1) and first four fields are there; the automatic status, the
// identity, the process and the registry only when well formed (lines of
// older versions end after the quarantine file, the identity or the
// process). Only the ids and what the state file holds are filled in.
std::vector<StoredDetection> ParseDetectionStates(const std::string& content);
// The text of detections.state for `detections`.
std::string DetectionStatesText(const std::vector<StoredDetection>& detections);

class DetectionStore {
 public:
  explicit DetectionStore(std::string data_folder);

  // Saves the engine's detection list (replacing the last scan's), reads it
  // back into the engine and returns it renumbered, each with the automatic
  // status it had. false with `*error` when the files cannot be written.
  bool SaveScan(EngineSession& session, std::vector<StoredDetection>* detections,
                std::string* error);
  // Reads the saved list into the engine (an empty list when no scan was
  // saved) with the recorded states.
  bool Load(EngineSession& session, std::vector<StoredDetection>* detections,
            std::string* error);
  // Records what the command did to detection `id`.
  bool RecordAction(int32_t id, Action action, const std::string& quarantine_file,
                    std::string* error);

  std::string ListPath() const;
  std::string StatePath() const;

 private:
  // The records of detections.state (none when it cannot be read), and
  // their merge into `detections` by id.
  std::vector<StoredDetection> ReadStateRecords() const;
  void ReadStates(std::vector<StoredDetection>* detections) const;
  // Names the feeds of each detection (none when the feed list is missing
  // or cannot be read).
  void NameFeeds(std::vector<StoredDetection>* detections) const;
  bool WriteStates(const std::vector<StoredDetection>& detections,
                   std::string* error) const;

  std::string data_folder_;
};

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_STORE_DETECTION_STORE_H_
