#include "viewer/screen_text.h"

namespace viewer {

std::string cut_to_width(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  if (width == 0) return {};
  return std::string(text.substr(0, width - 1)) + '>';
}

std::string tail_to_width(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  if (width == 0) return {};
  return '<' + std::string(text.substr(text.size() - (width - 1)));
}

}  // namespace viewer
