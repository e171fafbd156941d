// The registry value text of a value detection (object kinds 3 and 8):
// fields separated by "|": value name, root text, key path, and for a
// start-up value optionally the path of the file it launches and the
// value's text data. The scans write the first three fields.
#ifndef VELLUM_REMEDY_REGISTRY_VALUE_TEXT_H_
#define VELLUM_REMEDY_REGISTRY_VALUE_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

namespace vellum {

struct RegistryValueFields {
  std::string value_name;                   // field 1
  std::string root_text;                    // field 2
  std::string key_path;                     // field 3
  std::optional<std::string> launched_file; // field 4, when a third "|" exists
  std::optional<std::string> data;          // field 5, when a fourth "|" exists
};

// Splits a value text. Field 1 ends at the first "|", field 2 at the second
// (or at the end); field 3 ends at the third "|" or the end, field 4 at the
// fourth or the end, the search for each of those two separators starting
// at the field's second character, except that a field 4 that starts with
// "|" is empty ("V|R|K||data" has no launched file and the data "data");
// field 5 runs to the end. A text whose
// first character is "|" (an empty value name) is not split: every field is
// empty and absent.
RegistryValueFields SplitRegistryValueText(std::string_view text);

// The text of the fields, the inverse of SplitRegistryValueText for fields
// without "|" in the first three.
std::string JoinRegistryValueText(const RegistryValueFields& fields);

}  // namespace vellum

#endif  // VELLUM_REMEDY_REGISTRY_VALUE_TEXT_H_
