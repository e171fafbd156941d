// The vellum-defs commands over a release repository: "publish" and
// "verify" (release_repository.h does the work). They read the key files,
// the password and the options, and print what was done or why not; the
// exit codes are defs_command.h's. A build without libsodium has the
// options only (defs_command.cc refuses the two commands there).
#ifndef VELLUM_TOOLS_DEFS_RELEASE_COMMANDS_H_
#define VELLUM_TOOLS_DEFS_RELEASE_COMMANDS_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vellum::defs {

struct ReleaseOptions {
  std::optional<std::string> key;  // publish: a secret key file; verify: a public one
  std::optional<std::string> expires;
  std::optional<std::string> password_file;
  std::optional<std::string> new_key;
  std::vector<std::string> revoke;

  bool Given() const {
    return key || expires || password_file || new_key || !revoke.empty();
  }
};

// `key_password` is used when no --password-file is given.
int PublishCommand(const std::string& repository, const std::string& file,
                   const ReleaseOptions& options,
                   const std::optional<std::string>& key_password,
                   platform::Platform& platform, std::string_view definitions_key,
                   std::ostream& out, std::ostream& err);

int VerifyCommand(const std::string& repository, const std::string& public_key,
                  platform::Platform& platform, std::ostream& out, std::ostream& err);

}  // namespace vellum::defs

#endif  // VELLUM_TOOLS_DEFS_RELEASE_COMMANDS_H_
