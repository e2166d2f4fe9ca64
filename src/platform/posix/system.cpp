#include "platform/system.h"

namespace quillet::platform {

// The POSIX build is the Linux port.
const std::string_view kSystemName = "linux";

}  // namespace quillet::platform
