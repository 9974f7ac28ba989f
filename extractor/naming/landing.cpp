#include "extractor/naming/landing.h"

#include "mapfile/dos_form.h"

namespace kippa {

void append_to_landing_key(std::string& key, std::string_view name) {
  key += mapfile::dos_form(name);
}

bool mapped_path_lands_at(std::string_view mapped_path, std::string_view landing) {
  std::string read;
  read.reserve(landing.size());
  while (!mapped_path.empty()) {
    const std::size_t end = mapped_path.find('\\');
    const std::string_view component = mapped_path.substr(0, end);
    const bool directory = end != std::string_view::npos;
    mapped_path.remove_prefix(directory ? end + 1 : mapped_path.size());
    if (directory && component == ".") continue;
    append_to_landing_key(read, component);
    if (directory) read += '\\';
    if (read.size() > landing.size() || landing.substr(0, read.size()) != read) return false;
  }
  return read == landing;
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
