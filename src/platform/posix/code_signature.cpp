#include "platform/code_signature.h"

namespace quillet::platform {

Result<CodeSignature> code_signature(std::string_view) { return CodeSignature{}; }

}  // namespace quillet::platform
