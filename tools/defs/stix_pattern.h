// ParseStixPattern: a STIX 2.1 pattern ("[file:hashes.'SHA-256' = '...']")
// read into the alternatives it matches: every observation's comparison
// expression brought to a list of conjunctions (an OR of ANDs), the
// observations of the pattern (joined by AND, OR or FOLLOWEDBY, with any
// qualifiers) listed one after another. Each comparison keeps its object
// path, operator and values; IN with a list of values is taken as the OR of
// its values' "=" comparisons.
//
// Failures (false, with *error): a pattern that does not follow the
// grammar, one longer than kMaxPatternLength, one nested deeper than
// kMaxNesting, or one whose alternatives would be more than
// kMaxAlternatives.
#ifndef VELLUM_TOOLS_DEFS_STIX_PATTERN_H_
#define VELLUM_TOOLS_DEFS_STIX_PATTERN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellum::defs {

struct StixComparison {
  std::string path;      // "file:hashes.'SHA-256'", as written
  std::string op;        // "=", "!=", "LIKE", ... ("NOT =" when negated)
  std::string value;     // a string's text (unescaped), or a number's digits
  bool is_string = false;
};

// One alternative: comparisons that must all hold.
using StixConjunction = std::vector<StixComparison>;

inline constexpr size_t kMaxPatternLength = 64 * 1024;
inline constexpr size_t kMaxNesting = 32;
inline constexpr size_t kMaxAlternatives = 1024;

bool ParseStixPattern(std::string_view pattern, std::vector<StixConjunction>* alternatives,
                      std::string* error);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_STIX_PATTERN_H_
