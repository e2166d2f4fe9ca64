#include "platform/whole_inflate.h"

namespace quillet::platform {

struct WholeInflater::State {};

bool WholeInflater::available() { return false; }

WholeInflater::WholeInflater() = default;
WholeInflater::~WholeInflater() = default;

bool WholeInflater::inflate(std::string_view, char*, size_t) { return false; }

}  // namespace quillet::platform
