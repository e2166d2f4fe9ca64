#include "platform/atomic_file.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace quillet::platform {

namespace detail {

namespace {

constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// splitmix64: fast, and enough because exclusive creation makes a collision
// harmless; names need not be unpredictable.
struct NameGenerator {
  uint64_t state;

  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  // Uniform over the 62 characters: rejects the top values that would bias it.
  char next_char() {
    constexpr uint64_t kLimit = UINT64_MAX - UINT64_MAX % kNameChars.size();
    uint64_t value;
    do {
      value = next();
    } while (value >= kLimit);
    return kNameChars[value % kNameChars.size()];
  }
};

uint64_t initial_seed() {
  uint64_t seed = 0;
  if (system_random(&seed, sizeof seed)) return seed;
  // Without a system source, anything that differs between threads and runs will do.
  seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed ^= std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9e3779b97f4a7c15ull;
  return seed;
}

NameGenerator& generator() {
  thread_local NameGenerator instance{initial_seed()};
  return instance;
}

}  // namespace

std::string temporary_file_name(unsigned attempt) {
  NameGenerator& names = generator();
  if (attempt == 3) {
    uint64_t seed = 0;
    if (system_random(&seed, sizeof seed)) names.state ^= seed;
  }
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += names.next_char();
  return name;
}

}  // namespace detail

bool is_temporary_file_name(std::string_view name) {
  if (name.size() != 10 || name.substr(0, 4) != ".tmp") return false;
  for (char c : name.substr(4)) {
    if (detail::kNameChars.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string at_path(std::string_view message, std::string_view path) {
  std::string text(message);
  text += " at path \"";
  for (char c : path) {
    if (c == '\\') text += '\\';
    text += c;
  }
  text += '"';
  return text;
}

}  // namespace quillet::platform
