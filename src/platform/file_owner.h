// Whose a file is: whose files a user takes a choice from, and who owns a file that
// stops a command, for the message that says so.
//
// git ignores a repository that another user owns (CVE-2022-24765: a .git that
// someone else made in C:\ or in a shared /tmp); a file that chooses what a command
// line runs is passed over on the same rule.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

// Owners are written as the system names them: a user id in decimal on POSIX, a SID
// in its string form ("S-1-5-21-...") on Windows.

// The owners whose files every user trusts besides their own: root on POSIX; on
// Windows the Administrators group (S-1-5-32-544), which owns what an elevated
// administrator makes, and SYSTEM (S-1-5-18).
extern const std::span<const std::string_view> kSystemOwners;

// The same, for messages: "root", "the Administrators group or SYSTEM".
extern const std::string_view kSystemOwnersText;

// Whether `current_user` trusts a file of `owner`: its own, or one of
// `system_owners`. A file whose owner the file system does not record (FAT, a share
// without owners) is trusted, since nothing tells whose it is.
bool is_trusted_owner(const std::optional<std::string>& owner, std::string_view current_user,
                      std::span<const std::string_view> system_owners);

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
