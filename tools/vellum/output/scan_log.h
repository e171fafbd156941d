// The scan log (scan --log FILE): each run appends its detection lines and
// its summary line, in the text form, each line led by the run's time stamp
// in UTC ("2026-01-21T10:00:00Z "). The file is opened for appending and
// created, when missing, readable and writable by its owner only (0600: it
// names the user's files). On POSIX the log's folder is opened from "/" one
// folder at a time without following a link and the file in it, so a
// symbolic link in the log's place or in any folder above it is refused
// (O_NOFOLLOW at every step), and so is anything but a regular file. On
// Windows a symbolic link or junction as the log or as a folder above it,
// looked for from the root down just before the open, is refused. One write per
// run, so that two runs logging to one file do not mix their lines.
#ifndef VELLUM_TOOLS_VELLUM_OUTPUT_SCAN_LOG_H_
#define VELLUM_TOOLS_VELLUM_OUTPUT_SCAN_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vellum::cli {

// The lines of one run, time-stamped with `seconds` (since 1970 UTC).
std::string LogRecord(int64_t seconds, const std::vector<std::string>& lines);

// A detection in the log's "found" form, "PATH: THREAT FOUND" (no time
// stamp), the line that rules written for file scanners match. Made safe so
// that the line is one line with one ": ": in `path`, '%' becomes "%25",
// each control character (newline, tab, DEL...) "%" and its two hex digits
// ("%0A"), and a ':' followed by a space "%3A"; percent-decoding gives the
// path back.
std::string FoundLine(const std::string& path, const std::string& threat);

// Appends `record` to the log at `path`; false with `*error` in words.
bool AppendToLog(const std::string& path, const std::string& record, std::string* error);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_OUTPUT_SCAN_LOG_H_
