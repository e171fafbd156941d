// The line form of the command's own record files (the detection states, the
// quarantine catalogue): one record per line, fields separated by tabs, each
// field with '%', tab, CR and LF written as %25, %09, %0D, %0A, so that any
// path survives (and a '#' that starts a record as %23, which would make it
// a comment).
#ifndef VELLUM_TOOLS_VELLUM_RECORD_FIELDS_H_
#define VELLUM_TOOLS_VELLUM_RECORD_FIELDS_H_

#include <string>
#include <vector>

namespace vellum::cli {

// One line (with its newline) of `fields`.
std::string JoinRecord(const std::vector<std::string>& fields);
// The items of a comma-separated list (the engine's threat and category
// texts, the catalogue's threats): blanks around each item dropped, empty
// items left out. JoinList writes such a list back.
std::vector<std::string> SplitList(const std::string& text);
std::string JoinList(const std::vector<std::string>& items);

// The fields of every line of `content`; lines that are empty or start with
// '#' are skipped. A malformed escape stays as written.
std::vector<std::vector<std::string>> SplitRecords(const std::string& content);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_RECORD_FIELDS_H_
