// Letter case as Windows ignores it in the names of environment variables and of files.
#pragma once

#include <string>
#include <string_view>

namespace quillet::platform {

// `name` upper-cased unit for unit, as CompareStringOrdinal ignores case.
std::u16string upper_case_name(std::u16string_view name);

}  // namespace quillet::platform
