#include "platform/whole_inflate.h"

#include <libdeflate.h>

namespace quillet::platform {

struct WholeInflater::State {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  ~State() { libdeflate_free_decompressor(decompressor); }
};

bool WholeInflater::available() { return true; }

WholeInflater::WholeInflater() : state_(std::make_unique<State>()) {}
WholeInflater::~WholeInflater() = default;

bool WholeInflater::inflate(std::string_view compressed, char* out, size_t size) {
  if (state_->decompressor == nullptr) return false;
  size_t used = 0;
  size_t made = 0;
  // With both counts asked for, libdeflate stops at the stream's end and says where
  // (libdeflate.h, libdeflate_deflate_decompress_ex): bytes left over, or fewer
  // bytes made than `size`, are no success here.
  return libdeflate_deflate_decompress_ex(state_->decompressor, compressed.data(), compressed.size(), out, size, &used,
                                          &made) == LIBDEFLATE_SUCCESS &&
         used == compressed.size() && made == size;
}

}  // namespace quillet::platform
