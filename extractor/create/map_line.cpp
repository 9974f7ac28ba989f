/*
 * Splits a map line into its two paths and gives the form in which DOS reads a name. As blanks may
 * stand inside either path, the split tries each blank in turn and tests it by the checksums that
 * end the mapped names.
 */
#include "extractor/create/map_line.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kippa {
namespace {

// Empty parts are dropped, so "a//b/" gives "a" and "b". The loop runs one step past the last
// character to take the final part.
std::vector<std::string_view> components(std::string_view path, bool backslash_too) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || (backslash_too && path[i] == '\\')) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string checksum_suffix(std::string_view component) {
  std::uint16_t sum = 0;
  // Bytes are added as signed values whatever the platform's char is, and the sum wraps at 16
  // bits. "ab" is 97 + 98 = 195, so ".0C3"; a lone byte 0xE9 counts as -23 and gives ".FFE9", four
  // digits.
  for (char c : component) sum = static_cast<std::uint16_t>(sum + static_cast<signed char>(c));
  char text[8];
  std::snprintf(text, sizeof text, ".%03X", static_cast<unsigned>(sum));
  return text;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Whether `mapped` can be the mapped path of `archive`: component for
// component, each mapped name ends in its archive name's checksum.
bool pairs_up(std::string_view archive, std::string_view mapped) {
  const std::size_t colon = mapped.find(':');
  if (colon != std::string_view::npos) mapped.remove_prefix(colon + 1);
  const std::size_t archive_colon = archive.find(':');
  if (archive_colon != std::string_view::npos) archive.remove_prefix(archive_colon + 1);
  const std::vector<std::string_view> names = components(archive, true);
  const std::vector<std::string_view> mapped_names = components(mapped, true);
  if (names.empty() || names.size() != mapped_names.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "." || names[i] == "..") {
      if (mapped_names[i] != names[i]) return false;
    } else if (!ends_with(mapped_names[i], checksum_suffix(names[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

MapLine split_map_line(std::string_view line) {
  MapLine result;
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || first + 1 >= line.size()) {
    result.archive_path = std::string(line.substr(0, first));
    return result;
  }
  std::size_t chosen = first;
  // For "a b X.0E3" the first blank fails, as "a" needs ".061"; the second leaves "a b", whose sum
  // 227 is 0E3, and is chosen.
  for (std::size_t at = first; at != std::string_view::npos; at = line.find(' ', at + 1)) {
    if (pairs_up(line.substr(0, at), line.substr(at + 1))) {
      chosen = at;
      break;
    }
  }
  result.archive_path = std::string(line.substr(0, chosen));
  if (chosen + 1 < line.size()) result.mapped_path = std::string(line.substr(chosen + 1));
  return result;
}

std::string dos_read_form(std::string_view component) {
  if (component == "." || component == "..") return std::string(component);
  const std::size_t dot = component.find('.');
  std::string_view base = component.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  // "longfilename.tar.gz" becomes "LONGFILE.TAR": the extension begins after the first full stop.
  // Bytes outside a to z stay as they are.
  std::string form(base.substr(0, 8));
  if (dot != std::string_view::npos) {
    form += '.';
    form += extension.substr(0, 3);
  }
  for (char& c : form) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return form;
}

}  // namespace kippa
