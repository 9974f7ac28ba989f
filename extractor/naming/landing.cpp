#include "extractor/naming/landing.h"

namespace kippa {

void append_to_landing_key(std::string& key, std::string_view name) {
  const std::size_t at = key.size();
  key.resize(at + name.size());
  char* out = key.data() + at;
  for (char c : name) *out++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool mapped_path_lands_at(std::string_view mapped_path, std::string_view landing) {
  while (!mapped_path.empty()) {
    const std::size_t end = mapped_path.find('\\');
    std::string_view component = mapped_path.substr(0, end);
    const bool directory = end != std::string_view::npos;
    mapped_path.remove_prefix(directory ? end + 1 : mapped_path.size());
    if (directory && component == ".") continue;
    if (component.size() + (directory ? 1 : 0) > landing.size()) return false;
    for (char c : component) {
      const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      if (upper != landing.front()) return false;
      landing.remove_prefix(1);
    }
    if (directory) {
      if (landing.front() != '\\') return false;
      landing.remove_prefix(1);
    }
  }
  return landing.empty();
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

// FNV-1a's last bytes reach its top bits through one multiplication only,
// so names that differ at their end would share most of them: the state is
// mixed once more at the end (the finalizer of MurmurHash3).
std::uint64_t landing_hash_from(std::uint64_t state, std::string_view rest) {
  std::uint64_t hash = go_on(state, rest);
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  return hash == 0 ? 1 : hash;
}

std::uint64_t landing_hash(std::string_view landing) {
  return landing_hash_from(landing_hash_state({}), landing);
}

}  // namespace kippa
