// What a walk up the parents holds between levels on Windows: nothing, since the
// file functions take a path of any length in its extended-length form.
#pragma once

namespace quillet::platform {

struct ParentWalkState {};

}  // namespace quillet::platform
