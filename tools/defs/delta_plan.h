// PlanDelta: what a delta file must add and remove so that the engine's
// merge (ApplyDelta: every addition first, then every removal) turns the
// tables of OLD into those of NEW, list by list; and a warning for each
// change that merge cannot make.
//
// By kind of list:
//  - keyed lists (SpywareInfo by id; digests, CLSIDs, startup and registry
//    entries by key text; ActiveX, AddRemove, cookies and extensions by
//    name): a key only NEW has is added, a key only OLD has is removed. A key
//    both have with other content cannot change: its addition would be
//    refused and its removal would delete it, so the plan leaves OLD's
//    entry and warns. An added ActiveX entry takes its threat names from
//    OLD's tables as the delta is read; where that is not NEW's text, a
//    warning says so.
//  - inclusion rules: a removal deletes the first rule of its name and
//    folder, an addition goes after the rules of its name and folder; the
//    plan removes the fewest leading rules of each name and folder after
//    which NEW's rules follow, and adds the rest. Always exact.
//  - the class keys, restricted addresses and zones (lists in the order the
//    entries came): a removal deletes the first entry of its name, an
//    addition goes at the end; the plan keeps the longest run of NEW's
//    leading entries that OLD's entries give, removes the others and adds
//    the rest. Always exact.
//  - threat kinds and categories: an id only NEW has is added, one only OLD
//    has removed; a changed name cannot change (warning).
// A removal carries only what its key needs (one threat id).
#ifndef VELLUM_TOOLS_DEFS_DELTA_PLAN_H_
#define VELLUM_TOOLS_DEFS_DELTA_PLAN_H_

#include <string>
#include <vector>

#include "definitions/definition_tables.h"

namespace vellum::defs {

struct PlanWarning {
  int index = 0;  // the list (ListIndex) or map (table_compare.h) it concerns
  std::string text;
};

// Fills `additions` and `removals` (empty when called) and appends a warning
// for each change the merge cannot make.
void PlanDelta(const DefinitionTables& old_tables, const DefinitionTables& new_tables,
               DefinitionTables& additions, DefinitionTables& removals,
               std::vector<PlanWarning>* warnings);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_DELTA_PLAN_H_
