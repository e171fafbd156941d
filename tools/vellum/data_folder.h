// The data folder: where the command keeps the definitions (Vod.DAT), the
// trust and settings files of the engine, the saved detections and the
// quarantine catalogue. It defaults to $XDG_DATA_HOME/vellum (else
// ~/.local/share/vellum); on Windows, the folder of the program. When it
// holds no definitions, the bundled sample definitions are copied there.
#ifndef VELLUM_TOOLS_VELLUM_DATA_FOLDER_H_
#define VELLUM_TOOLS_VELLUM_DATA_FOLDER_H_

#include <string>

namespace vellum::cli {

// The default data folder; "" with `*error` when no home folder is known.
std::string DefaultDataFolder(std::string* error);

// The bundled sample definitions file that this program was installed or
// built with; "" when none is found. Looked for beside the program
// (sample-data/Vod.DAT), in the install tree (../share/vellum/Vod.DAT) and
// in the build tree it was built in.
std::string BundledDefinitions();

// Makes `folder` ready: a default folder is created when missing (a folder
// given with --defs must exist); when it holds no Vod.DAT, the bundled
// sample definitions are copied in and `*notice` gets one line saying so.
// false with `*error` (one line naming the folder and what to do).
bool PrepareDataFolder(const std::string& folder, bool given_by_user, std::string* notice,
                       std::string* error);

// The folder's quarantine folder (created on demand by the quarantine).
std::string QuarantineFolder(const std::string& data_folder);

}  // namespace vellum::cli

#endif  // VELLUM_TOOLS_VELLUM_DATA_FOLDER_H_
