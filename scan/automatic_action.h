// The automatic action of a check or scan: what happens to a detection that
// is not trusted, by the `automatic action` setting.
#ifndef VELLUM_SCAN_AUTOMATIC_ACTION_H_
#define VELLUM_SCAN_AUTOMATIC_ACTION_H_

#include "records/item_record.h"

namespace vellum {

class ScanEngine;

// Under the engine lock (a host may check a file while a scan runs):
//   0 report: the record is appended (the list gives it its id and makes it
//     the current detection);
//   1 quarantine: appended; its auto status becomes 1 and its quarantine
//     path MakeQuarantineName's (with no quarantine folder set, in the data
//     folder's own quarantine folder, created when missing); the engine's
//     quarantine_file_hook is called with the appended detection and that
//     path;
//   2 remove: appended; auto status 2; the engine's remove_file_hook is
//     called with the appended detection;
//   any other value: nothing is appended and nothing done.
// A module of a running process (object kind 2) is appended and nothing else
// is done with 1 or 2: no file of a running program is touched, and no
// process stopped.
// A null hook leaves the detection marked and the file where it is. The
// actions take effect during scans too: the scanner's own calls are not
// refused for the state 2 that the scan holds. What a hook returns does not
// matter here.
void ApplyAutomaticAction(ScanEngine& engine, const ItemRecord& detection);

}  // namespace vellum

#endif  // VELLUM_SCAN_AUTOMATIC_ACTION_H_
