// Who owns a file, for the messages that tell a user whose file stops them.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

// The owner of the file at `path` (links followed) as people know it: on POSIX the
// user name, or "uid N" for a number that names no user; on Windows the account as
// "DOMAIN\name".
Result<std::string> file_owner(std::string_view path);

// How users of this platform change a file's owner and access rules.
enum class RightsTools {
  Posix,    // chown and chmod
  Windows,  // icacls, or the file's Properties in Explorer
};
extern const RightsTools kRightsTools;

}  // namespace quillet::platform
