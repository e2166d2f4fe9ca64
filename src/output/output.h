// Where every command writes its lines: the standard streams, or a recorder in tests.
// A line that cannot be written fails the command.
#pragma once

#include <functional>
#include <string_view>

#include "platform/console.h"
#include "support/result.h"

namespace quillet {

using Output = std::function<Status(platform::StdStream stream, std::string_view text)>;

// Writes to the process's standard streams.
inline Output standard_output() { return platform::write_stream; }

}  // namespace quillet
