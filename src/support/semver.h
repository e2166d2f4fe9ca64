// Semantic Versioning 2.0.0, strictly: MAJOR.MINOR.PATCH without leading zeros, an
// optional pre-release after "-" and an optional build after "+".
#pragma once

#include <string_view>

namespace quillet {

bool is_semantic_version(std::string_view text);

// Whether `a` has lower precedence than `b`, by the rules of semver.org section 11:
// core numbers compared as numbers, a pre-release below its release, pre-release
// identifiers compared one by one (numbers as numbers and below words), build
// metadata ignored. Both must be semantic versions.
bool semantic_version_less(std::string_view a, std::string_view b);

}  // namespace quillet
