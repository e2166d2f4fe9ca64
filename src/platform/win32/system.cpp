#include "platform/system.h"

namespace quillet::platform {

const std::string_view kSystemName = "windows";

}  // namespace quillet::platform
