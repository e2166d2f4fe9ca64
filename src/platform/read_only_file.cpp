#include "platform/read_only_file.h"

namespace quillet::platform {

Error file_ends_early_error() { return Error("the file ends before the bytes that were to be read"); }

}  // namespace quillet::platform
