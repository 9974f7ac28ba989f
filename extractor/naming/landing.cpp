#include "extractor/naming/landing.h"

namespace kippa {

void append_to_landing_key(std::string& key, std::string_view name) {
  const std::size_t at = key.size();
  key.resize(at + name.size());
  char* out = key.data() + at;
  for (char c : name) *out++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// FNV-1a, with 0 kept for the empty slot.

namespace {

std::uint64_t go_on(std::uint64_t hash, std::string_view text) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::uint64_t landing_hash_state(std::string_view part) {
  return go_on(14695981039346656037ull, part);
}

std::uint64_t landing_hash_from(std::uint64_t state, std::string_view rest) {
  const std::uint64_t hash = go_on(state, rest);
  return hash == 0 ? 1 : hash;
}

std::uint64_t landing_hash(std::string_view landing) {
  return landing_hash_from(landing_hash_state({}), landing);
}

}  // namespace kippa
