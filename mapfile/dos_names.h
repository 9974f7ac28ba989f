// The names that DOS cannot take as they are, and the variants that keep
// apart the names it reads as one. DOS reads every name in its DOS form
// (dos_form.h), so that A_very_l.1548 and A_very_l.1549 are both
// A_VERY_L.154 there and aB.0A3 is Ab.0A3; and a name whose part before the
// full stop is a device's (CON, AUX, NUL, PRN, CLOCK$, COM1 to COM9, LPT1
// to LPT9) names that device, whatever comes after it. The rule knows no
// host: the tree's writer and a disk image's writer each say what is taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mapfile {

// Whether DOS reads `name` as a device: the part before its first full
// stop is, in any letter case, one of the device names.
bool is_device_name(std::string_view name);

// Whether `name` can be stored on DOS as it stands: 1 to 8 characters, then
// at most one full stop and 1 to 3 more, all of them characters that DOS
// allows in a short name (printable ASCII but for blank and
// "*+,/:;<=>?[\]|), and no device name. "." and ".." are not.
bool is_short_name(std::string_view name);

// The most variants of one name: `~N` and nothing before it fills 8.
constexpr std::uint32_t kMostVariants = 9999999;

// The N-th variant of the stored name `name` (N from 1 to kMostVariants):
// the part before its first full stop cut so that "~N" fits in 8
// characters after it, "~N", then the rest of the name from its full stop
// on, unchanged: test-ine.64E gives test-i~1.64E, pr.0E2 gives pr~1.0E2,
// A_very_l.1549 gives A_very~1.1549.
std::string variant_name(std::string_view name, std::uint32_t n);

// Whether `component` is a variant of a name that keeps `kept` (the
// characters of a component that its mapped name keeps, at most 8): the
// part before its full stop is a start of `kept`, "~" and a number from 1
// on, in at most 8 characters.
bool is_variant_of(std::string_view component, std::string_view kept);

}  // namespace mapfile
