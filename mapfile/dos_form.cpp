/*
 * Reduces one path component to its upper-case 8.3 form, so that a_very_long.tar.gz gives
 * A_VERY_L.TAR.
 */
#include "mapfile/dos_form.h"

namespace mapfile {
namespace {

constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtensionLength = 3;

}  // namespace

std::string dos_form(std::string_view component) {
  // Without this, ".." would come out as ".": an empty base, the full stop, and an extension cut
  // at the second one.
  if (component == "." || component == "..") return std::string(component);
  const std::size_t dot = component.find('.');
  std::string form(component.substr(0, dot).substr(0, kBaseLength));
  if (dot != std::string_view::npos) {
    form += '.';
    const std::string_view extension = component.substr(dot + 1);
    form += extension.substr(0, extension.find('.')).substr(0, kExtensionLength);
  }
  for (char& c : form) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return form;
}

}  // namespace mapfile
