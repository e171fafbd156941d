// The two small files of the data folder that `vellum update` reads back:
//   update.state  "WORD VALUE" lines: version, expires and installed (UTC
//                 times), mirror, etag, last-modified, one revoke KEYID a
//                 line, one retry-after TIME URL a line; a line with an
//                 unknown word or a value that does not parse is passed over
//   mirrors       one mirror address a line
// Both are read a line at a time, with the CR and spaces at a line's end
// and empty lines dropped. Linux only, as vellum update is.
#ifndef VELLUM_TOOLS_VELLUM_UPDATE_STATE_H_
#define VELLUM_TOOLS_VELLUM_UPDATE_STATE_H_

#include <string>
#include <vector>

#include "tools/vellum/host/release_mirror.h"

namespace vellum::cli {

UpdateState ParseUpdateState(const std::string& text);
// The text of update.state: the fields that are set, in the order above.
std::string UpdateStateText(const UpdateState& state);

std::vector<std::string> ParseMirrorList(const std::string& text);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_UPDATE_STATE_H_
