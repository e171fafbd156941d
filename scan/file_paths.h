// The texts the file check takes from a path: the extension key of the
// digest test, the name and folder a detection records, and the ASCII
// upper-casing of the rule test. "Separator" is platform::PathSeparator().
#ifndef VELLUM_SCAN_FILE_PATHS_H_
#define VELLUM_SCAN_FILE_PATHS_H_

#include <string>
#include <string_view>

namespace vellum {

// The key of a path whose text holds no ".".
inline constexpr std::string_view kNoExtensionKey = "_____";

// The text after the last "." anywhere in the path, in lower case (ASCII
// letters only). The whole path is searched, so a dot in a folder name
// counts when the file name has none: C:\TEMP\A.B\NAME gives "b\name", which
// no extension list holds. kNoExtensionKey when the path holds no ".".
std::string ExtensionKey(std::string_view path);

// The path split at its last separator: the folder is the text before it,
// the name the text after it. Without a separator both are the whole path.
struct PathParts {
  std::string_view folder;
  std::string_view name;
};
PathParts SplitAtLastSeparator(std::string_view path);

// The text up to and including the last separator ("" without one), and the
// text after it (the whole path without one): a digest detection's location
// and name, as given.
std::string_view LocationWithSeparator(std::string_view path);
std::string_view NameAfterSeparator(std::string_view path);

// `folder` and `name` joined by one separator: none is added when the
// folder already ends with one ("/" and "etc" give "/etc", "C:\" and
// "x" give "C:\x"), and an empty folder gives the name alone.
std::string JoinPath(std::string_view folder, std::string_view name);

// `text` with its ASCII letters in upper case.
std::string UpperAscii(std::string_view text);

}  // namespace vellum

#endif  // VELLUM_SCAN_FILE_PATHS_H_
