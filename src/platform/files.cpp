#include "platform/files.h"

namespace quillet::platform {

Error not_a_regular_file_error() { return Error("not a regular file"); }

Error file_too_large_error(uint64_t max_bytes) {
  return Error("the file is larger than the limit of " + std::to_string(max_bytes) + " bytes");
}

}  // namespace quillet::platform
