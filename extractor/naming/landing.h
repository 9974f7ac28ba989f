// Where a member's file lands, as the DOS file system that the tree is for
// tells files apart: its mapped path less its "." components, each
// component in its DOS form (mapfile/dos_form.h: ASCII letters in upper
// case, cut to 8 and 3 characters around the full stop), and the hash by
// which a landing is known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kippa {

// Appends `name` to a landing key, as DOS reads it.
void append_to_landing_key(std::string& key, std::string_view name);

// Whether the mapped path `mapped_path`, as a map line holds it, lands at
// `landing`.
bool mapped_path_lands_at(std::string_view mapped_path, std::string_view landing);

// The 64-bit hash (FNV-1a, mixed at the end; never 0) by which a landing
// is known.
std::uint64_t landing_hash(std::string_view landing);

// The hash's state over a landing's first part, and the hash of the
// landing from it and the rest: landing_hash(a + b) is
// landing_hash_from(landing_hash_state(a), b).
std::uint64_t landing_hash_state(std::string_view part);
std::uint64_t landing_hash_from(std::uint64_t state, std::string_view rest);

}  // namespace kippa
