// Semantic Versioning 2.0.0, strictly: MAJOR.MINOR.PATCH without leading zeros, an
// optional pre-release after "-" and an optional build after "+".
#pragma once

#include <string_view>

namespace quillet {

bool is_semantic_version(std::string_view text);

}  // namespace quillet
