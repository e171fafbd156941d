// The rule test of the file check: a file's upper-case name, the folder
// names on its path and its size against the inclusion rules.
#ifndef VELLUM_SCAN_RULE_TEST_H_
#define VELLUM_SCAN_RULE_TEST_H_

#include <cstdint>
#include <string_view>

#include "definitions/definition_tables.h"
#include "records/item_record.h"

namespace vellum {

// The rule that matches, or null. `upper_folder` is the path before its last
// separator and `upper_name` the text after it, both in upper case.
//  1. Folder names, innermost first: while the folder text holds a
//     separator, the name after its last separator is tried and the text cut
//     there. The first component (a drive such as C:, or the empty text
//     before a leading "/") is never tried; an empty name (two separators in
//     a row) names no folder and is skipped. For a name, the rules with the
//     file name and that folder are taken in table order; the first whose
//     size list is empty or holds `size` matches.
//     A size of 2^32 bytes or more is in no size list (the lists hold
//     32-bit sizes): only rules without sizes match it.
//  2. Then the first rule with the file name and no folder (ZZZZZ); it
//     matches only when its size list holds `size`: an empty list does not.
// Const lookups only: concurrent checks share no walk position.
const ItemRecord* MatchInclusionRule(const DefinitionTables& tables,
                                     std::string_view upper_folder,
                                     std::string_view upper_name,
                                     uint64_t size);

}  // namespace vellum

#endif  // VELLUM_SCAN_RULE_TEST_H_
