// The toolchain a command asks for: the one it names, else the configured default;
// and the one a command line runs, which a project or the environment may choose.
// What resolution finds missing that an install could bring (a managed version that
// is not under toolchains) is installed on first use by the commands that run the
// toolchain (commands/first_use.h); the others name the command that installs it.
#pragma once

#include <optional>
#include <string>

#include "commands/first_use.h"
#include "commands/installation.h"
#include "output/output.h"
#include "support/result.h"
#include "toolchain/resolve.h"

namespace quillet::commands {

// Where a toolchain named on the command line was named, for the line that says
// whom an install is for.
enum class NamedBy { plus_argument, which_argument };

// What a failed resolution lacks that an install could bring, and why a first use
// may not install it on its own.
struct Shortfall {
  std::optional<MissingVersion> missing;
  std::optional<NoInstall> refused;
};

// Loads the configuration and resolves `name`, or the default toolchain when there
// is no name (an empty default is requested as the empty name). A managed version
// that is missing is named in the help with the command that installs it.
Result<toolchain::ResolvedToolchain> resolve_requested_toolchain(const std::optional<std::string>& name,
                                                                 const Installation& paths);

// The same for a command that runs the toolchain's files (the delphi commands): a
// managed version that is missing is installed first, its lines on the standard
// error of `output`.
Result<toolchain::ResolvedToolchain> resolve_requested_toolchain(const std::optional<std::string>& name,
                                                                 const Installation& paths, const Output& output);

// What a forward runs: `name` when given, else the toolchain that QUILLET_TOOLCHAIN or
// the nearest quillet-toolchain.json chooses, else the default. A choice that cannot
// be read or names nothing configured is an error; the default never stands in. A
// managed version that is missing is installed first (first use), all its lines on
// the standard error of `output`: a forwarded program's standard output carries only
// that program's bytes.
Result<toolchain::ResolvedToolchain> resolve_active_toolchain(const std::optional<std::string>& name,
                                                              NamedBy named_by, const Installation& paths,
                                                              const Output& output);

// resolve_active_toolchain without installing anything: on failure, `shortfall`
// says what an install could bring, and the error has no help about it yet.
Result<toolchain::ResolvedToolchain> try_resolve_active(const std::optional<std::string>& name, NamedBy named_by,
                                                        const Installation& paths, Shortfall& shortfall);

}  // namespace quillet::commands
