/*
 * Compares two sets of definition tables and sorts their differences into additions, removals and
 * warnings. Run goes through the lists by index and picks a walk by list type: Sequence for type
 * 0, Inclusions for type 8, Keyed for the others; the two name maps come last, through Map. The
 * walks write to the caller's result tables and warning vector, so warnings come out in list
 * order. The removals rest on the merge adding before it removes, and Keyed and Inclusions need
 * lists sorted by ItemRecord::PrecedesByType.
 */
#include "tools/defs/delta_plan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "definitions/section_codes.h"
#include "records/item_list.h"
#include "tools/defs/source_escapes.h"
#include "tools/defs/table_compare.h"

namespace vellum::defs {

namespace {

using Index = DefinitionTables::ListIndex;

constexpr std::string_view kCannotReplace =
    "; a delta cannot replace an entry that OLD has, so the merge keeps OLD's";

std::string Quoted(std::optional<std::string_view> text) {
  return "\"" + EscapeText(text.value_or(std::string_view()), false) + "\"";
}

// The lists whose entries the writer gives one record per threat id.
bool WritesPerThreatId(int index) {
  // RemovalOf cuts entries of these lists down to one threat id; entries of other lists are copied
  // with the ids they have.
  switch (index) {
    case Index::kActiveXTable:
    case Index::kAddRemoveTable:
    case Index::kClsidTable:
    case Index::kDoNotUnregisterTable:
    case Index::kMd5Table:
    case Index::kRegistryTable:
    case Index::kStartupTable:
    case Index::kInclusionTable:
      return true;
    default:
      return false;
  }
}

// "80000002|Software\X|Run" as a source writes it: "HKLM|Software\X|Run".
std::string RegistryKeyText(std::string_view key_text) {
  const size_t bar = key_text.find('|');
  // The subtraction leaves an index into kRoots. For the key above that is 2, HKLM; a result below
  // 0 or above 3 is printed as a number instead.
  const int32_t root = TextNumber(key_text.substr(0, bar)) -
                       static_cast<int32_t>(kRootBase - kRootTextBias);
  constexpr std::string_view kRoots[] = {"HKCR", "HKCU", "HKLM", "HKU"};
  const std::string name =
      root >= 0 && root < 4 ? std::string(kRoots[root]) : std::to_string(root);
  return bar == std::string_view::npos ? name : name + std::string(key_text.substr(bar));
}

// "MD5 digest 0E38...", "SpywareInfo id 12": the entry as a warning names it.
std::string EntryName(int index, const ItemRecord& entry) {
  const std::string key = EscapeText(entry.KeyText().value_or(std::string_view()), false);
  switch (index) {
    case Index::kSpywareNameTable:
    case Index::kSpywareDataTable:
    case Index::kSpywareInfoTable:
      return "SpywareInfo id " + std::to_string(entry.Id());
    case Index::kActiveXTable:
      return "ActiveX control " + Quoted(entry.Name());
    case Index::kAddRemoveTable:
      return "AddRemove entry " + Quoted(entry.Name());
    case Index::kClsidTable:
      return "CLSID " + key;
    case Index::kCookieTable:
      return "Cookies name " + Quoted(entry.Name());
    case Index::kDoNotUnregisterTable:
      return "DoNotUnregister digest " + key;
    case Index::kExtensionTable:
      return "Extensions " + Quoted(entry.Name());
    case Index::kMd5Table:
      return "MD5 digest " + key;
    case Index::kRegistryTable:
      return "Registry key " +
             EscapeText(RegistryKeyText(entry.KeyText().value_or(std::string_view())),
                        false);
    case Index::kStartupTable:
      return "Startup entry " + Quoted(entry.KeyText());
    default:
      return std::string(DefinitionTables::ListName(index));
  }
}

// What the name field holds in a list keyed by id, where it is content and not the key.
std::string_view NameLabel(int index) {
  switch (index) {
    case Index::kSpywareDataTable:
      return "the data text";
    case Index::kSpywareInfoTable:
      return "the code and info";
    default:
      return "the name";
  }
}

std::string Ids(const ThreatIdSet& ids) {
  std::string joined;
  for (int32_t id : ids) joined += (joined.empty() ? "" : ",") + std::to_string(id);
  return joined.empty() ? "none" : joined;
}

// What changed between two entries of one key, as a warning lists it.
std::string Changes(int index, const ItemRecord& was, const ItemRecord& is) {
  std::vector<std::string> changes;
  const int32_t type = DefinitionTables::ListType(index);
  // Types 1 and 7 are keyed by id, so their name is content.
  if ((type == 1 || type == 7) && was.Name() != is.Name()) {
    changes.push_back(std::string(NameLabel(index)) + " changed from " +
                      Quoted(was.Name()) + " to " + Quoted(is.Name()));
  }
  if (was.Location() != is.Location()) {
    changes.push_back("the threat names changed from " + Quoted(was.Location()) + " to " +
                      Quoted(is.Location()));
  }
  if (was.Id() != is.Id()) {
    changes.push_back("the first id changed from " + std::to_string(was.Id()) + " to " +
                      std::to_string(is.Id()));
  }
  if (was.ThreatIds() != is.ThreatIds()) {
    changes.push_back("the threat ids changed from " + Ids(was.ThreatIds()) + " to " +
                      Ids(is.ThreatIds()));
  }
  // SameEntry has found a difference before Keyed calls this, so the warning still says something
  // when no test above names it.
  if (changes.empty()) changes.push_back("its fields changed");
  std::string text;
  for (const std::string& change : changes) text += (text.empty() ? "" : ", ") + change;
  return text;
}

// A removal needs only the key; one threat id makes one record of it.
ItemRecord RemovalOf(int index, const ItemRecord& entry) {
  ItemRecord removal(entry);
  if (WritesPerThreatId(index) && !entry.ThreatIds().empty()) {
    // Read out before the set is cleared. The entry's own id is preferred if the set has it,
    // except for inclusion rules: with ids 3 and 7, own id 7 gives 7, own id 5 gives the set's
    // first.
    const int32_t id =
        entry.ThreatIds().Contains(entry.Id()) && index != Index::kInclusionTable
            ? entry.Id()
            : *entry.ThreatIds().begin();
    removal.ClearThreatIds();
    removal.AddThreatId(id);
  }
  return removal;
}

// The threat names an ActiveX entry added by a delta gets: OLD's names of its
// ids, in the order the writer gives its records (its own id first).
std::string ActiveXLocation(const DefinitionTables& old_tables, const ItemRecord& entry) {
  // For ids 3, 5 and 9 and own id 5 the order is 5, 3, 9. Testing against the front is enough to
  // avoid a repeat, since a set holds an id once.
  std::vector<int32_t> order;
  if (entry.ThreatIds().Contains(entry.Id())) order.push_back(entry.Id());
  for (int32_t id : entry.ThreatIds()) {
    if (order.empty() || id != order.front()) order.push_back(id);
  }
  std::string location;
  // The comma depends on the position, not on the text so far, so an id that OLD has no name for
  // leaves an empty place: "A,,C".
  for (size_t i = 0; i < order.size(); ++i) {
    if (i != 0) location += ',';
    location += old_tables.ThreatName(order[i]).value_or(std::string_view());
  }
  return location;
}

class Planner {
 public:
  Planner(const DefinitionTables& old_tables, const DefinitionTables& new_tables,
          DefinitionTables& additions, DefinitionTables& removals,
          std::vector<PlanWarning>* warnings)
      : old_(old_tables),
        new_(new_tables),
        add_(additions),
        remove_(removals),
        warnings_(warnings) {}

  void Run() {
    for (int index = 0; index < DefinitionTables::kListCount; ++index) {
      switch (DefinitionTables::ListType(index)) {
        case 0:
          Sequence(index);
          break;
        case 8:
          Inclusions();
          break;
        default:
          Keyed(index);
          break;
      }
    }
    Map(kThreatKindNamesIndex, "Threats", old_.ThreatKindNames(), new_.ThreatKindNames(),
        add_.ThreatKindNames(), remove_.ThreatKindNames());
    Map(kCategoryNamesIndex, "Categories", old_.CategoryNames(), new_.CategoryNames(),
        add_.CategoryNames(), remove_.CategoryNames());
  }

 private:
  void Warn(int index, std::string text) {
    warnings_->push_back(PlanWarning{index, std::move(text)});
  }

  void Added(int index, const ItemRecord& entry) {
    add_.List(index).Add(entry);
    if (index != Index::kActiveXTable) return;
    const std::string location = ActiveXLocation(old_, entry);
    // Compared as optionals, so an entry with no location at all differs from one with an empty
    // text.
    if (entry.Location() != std::optional<std::string_view>(location)) {
      Warn(index, EntryName(index, entry) +
                      ": the merge takes its threat names from OLD, " + "giving " +
                      Quoted(location) + " where NEW has " + Quoted(entry.Location()));
    }
  }

  // Lists with one entry per key, both walked in key order.
  void Keyed(int index) {
    // The smaller key moves on alone, equal keys move together. OLD A, B, D and NEW B, C, D give a
    // removal of A, an addition of C and a comparison for B and for D.
    const int32_t type = DefinitionTables::ListType(index);
    const ItemList& was = old_.List(index);
    const ItemList& is = new_.List(index);
    auto a = was.begin();
    auto b = is.begin();
    while (a != was.end() || b != is.end()) {
      // The end tests come first so that neither iterator is dereferenced at its end.
      if (b == is.end() || (a != was.end() && ItemRecord::PrecedesByType(type, *a, *b))) {
        remove_.List(index).Add(RemovalOf(index, *a++));
      } else if (a == was.end() || ItemRecord::PrecedesByType(type, *b, *a)) {
        Added(index, *b++);
      } else {
        // Neither key precedes the other, so both lists have it, and nothing is added or removed
        // even when the contents differ.
        if (!SameEntry(type, *a, *b)) {
          Warn(index, EntryName(index, *a) + ": " + Changes(index, *a, *b) +
                          std::string(kCannotReplace));
        }
        ++a;
        ++b;
      }
    }
  }

  // Inclusion rules, name and folder by name and folder.
  void Inclusions() {
    const int index = Index::kInclusionTable;
    const ItemList& was = old_.List(index);
    const ItemList& is = new_.List(index);
    // Rules of which neither comes before the other form one group.
    const auto key_before = [](const ItemRecord& x, const ItemRecord& y) {
      return ItemRecord::PrecedesByType(8, x, y);
    };
    const auto same_rule = [](const ItemRecord* x, const ItemRecord* y) {
      return x->Sizes() == y->Sizes() && x->ThreatIds() == y->ThreatIds();
    };
    auto a = was.begin();
    auto b = is.begin();
    while (a != was.end() || b != is.end()) {
      // The rules of the next name and folder in either list.
      const ItemRecord& key =
          b == is.end() || (a != was.end() && key_before(*a, *b)) ? *a : *b;
      // `key` refers to a list element, so it holds while the iterators move on. One vector stays
      // empty when just one list has this group.
      std::vector<const ItemRecord*> olds;
      std::vector<const ItemRecord*> news;
      for (; a != was.end() && !key_before(key, *a); ++a) olds.push_back(&*a);
      for (; b != is.end() && !key_before(key, *b); ++b) news.push_back(&*b);
      // The fewest leading OLD rules to remove so that the rest start NEW's.
      size_t removed = 0;
      // OLD r1, r2, r3 and NEW r2, r3, r4: with 0 removed r1 meets r2 and fails; with 1 removed
      // r2, r3 match NEW's start, so r1 goes and r4 is added. If nothing fits, the loop ends with
      // the whole group removed.
      for (; removed < olds.size(); ++removed) {
        const size_t kept = olds.size() - removed;
        // std::equal reads as many NEW rules as OLD ones are kept, so NEW must have at least that
        // many.
        if (kept <= news.size() &&
            std::equal(olds.begin() + static_cast<std::ptrdiff_t>(removed), olds.end(),
                       news.begin(), same_rule)) {
          break;
        }
      }
      // Added rules land behind OLD's, so removals that take the first rule still hit these
      // leading ones although the additions are merged earlier.
      for (size_t i = 0; i < removed; ++i)
        remove_.List(index).Add(RemovalOf(index, *olds[i]));
      for (size_t i = olds.size() - removed; i < news.size(); ++i)
        add_.List(index).Add(*news[i]);
    }
  }

  // Lists in arrival order, whose removals take the first entry of a name.
  void Sequence(int index) {
    std::vector<const ItemRecord*> olds;
    std::vector<const ItemRecord*> news;
    for (const ItemRecord& entry : old_.List(index)) olds.push_back(&entry);
    for (const ItemRecord& entry : new_.List(index)) news.push_back(&entry);
    const auto name = [](const ItemRecord* entry) {
      return entry->Name().value_or(std::string_view());
    };
    std::map<std::string_view, size_t> old_count;
    for (const ItemRecord* entry : olds) ++old_count[name(entry)];
    // The longest prefix of NEW whose names OLD has often enough.
    size_t longest = 0;
    {
      std::map<std::string_view, size_t> seen;
      // Asking old_count for a name OLD lacks gives 0, which ends the prefix. OLD A, B, A and NEW
      // B, A, C give 2.
      while (longest < news.size() &&
             ++seen[name(news[longest])] <= old_count[name(news[longest])]) {
        ++longest;
      }
    }
    std::vector<bool> kept(olds.size(), false);
    size_t prefix = longest;
    // Shortens the prefix until the survivors stand in its order. OLD A, B and NEW B, A start at
    // 2, but keeping both puts A first; at 1 just B is kept, so A is removed and added again at
    // the end.
    for (;; --prefix) {
      // Removing the first entries of each name keeps its last ones.
      std::map<std::string_view, size_t> need;
      for (size_t i = 0; i < prefix; ++i) ++need[name(news[i])];
      std::fill(kept.begin(), kept.end(), false);
      // With OLD A, B, A and the prefix B, A, going backwards keeps the last A and the B and
      // leaves the first A for removal.
      for (size_t i = olds.size(); i-- > 0;) {
        size_t& wanted = need[name(olds[i])];
        if (wanted > 0) {
          kept[i] = true;
          --wanted;
        }
      }
      // `at` cannot pass the prefix: each kept entry used up one of its names.
      size_t at = 0;
      bool match = true;
      for (size_t i = 0; i < olds.size() && match; ++i) {
        if (kept[i]) match = name(olds[i]) == name(news[at++]);
      }
      // The test for 0 stops the unsigned counter from wrapping; an empty prefix keeps nothing.
      if (match || prefix == 0) break;
    }
    for (size_t i = 0; i < olds.size(); ++i) {
      if (!kept[i]) remove_.List(index).Add(*olds[i]);
    }
    for (size_t i = prefix; i < news.size(); ++i) add_.List(index).Add(*news[i]);
  }

  void Map(int index, std::string_view section, const DefinitionTables::NameMap& was,
           const DefinitionTables::NameMap& is, DefinitionTables::NameMap& add,
           DefinitionTables::NameMap& remove) {
    for (const auto& [id, name] : was) {
      const auto found = is.find(id);
      if (found == is.end()) {
        remove.emplace(id, name);
      } else if (found->second != name) {
        Warn(index, std::string(section) + " id " + std::to_string(id) +
                        ": the name changed from " + Quoted(name) + " to " +
                        Quoted(found->second) + std::string(kCannotReplace));
      }
    }
    // Ids in both maps were dealt with above.
    for (const auto& [id, name] : is) {
      if (was.find(id) == was.end()) add.emplace(id, name);
    }
  }

  const DefinitionTables& old_;
  const DefinitionTables& new_;
  DefinitionTables& add_;
  DefinitionTables& remove_;
  std::vector<PlanWarning>* warnings_;
};

}  // namespace

void PlanDelta(const DefinitionTables& old_tables, const DefinitionTables& new_tables,
               DefinitionTables& additions, DefinitionTables& removals,
               std::vector<PlanWarning>* warnings) {
  Planner(old_tables, new_tables, additions, removals, warnings).Run();
}

}  // namespace vellum::defs
