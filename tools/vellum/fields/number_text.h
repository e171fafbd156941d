// Whole decimal numbers in text: the ids and counts of the command line and
// the numbers of the command's own files.
#ifndef VELLUM_TOOLS_VELLUM_NUMBER_TEXT_H_
#define VELLUM_TOOLS_VELLUM_NUMBER_TEXT_H_

#include <string>

namespace vellum::cli {

// Parses a whole decimal number in [minimum, maximum] (up to the full 64
// bits); false otherwise.
bool ParseNumber(const std::string& text, long long minimum, long long maximum,
                 long long* value);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_NUMBER_TEXT_H_
