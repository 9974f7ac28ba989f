#include "viewer/search_text.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace viewer {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

SearchText::SearchText(std::string text) : text_(std::move(text)) {
  any_case_ = std::none_of(text_.begin(), text_.end(), is_upper);
}

// In any case, the places where the text's first character stands in
// either case are found by the library's byte search, as the exact search
// finds them, and the rest is compared there.
bool SearchText::found_in(std::string_view name) const {
  if (!any_case_) return name.find(text_) != std::string_view::npos;
  if (text_.empty()) return true;
  if (name.size() < text_.size()) return false;
  const char first = text_[0];
  const char other = upper(first);
  const std::size_t last = name.size() - text_.size();
  for (std::size_t from = 0; from <= last;) {
    const char* start = name.data() + from;
    const std::size_t room = last - from + 1;
    const char* found = static_cast<const char*>(std::memchr(start, first, room));
    if (other != first) {
      const char* found_other = static_cast<const char*>(std::memchr(start, other, room));
      if (found == nullptr || (found_other != nullptr && found_other < found)) found = found_other;
    }
    if (found == nullptr) return false;
    const std::size_t at = static_cast<std::size_t>(found - name.data());
    if (std::equal(text_.begin() + 1, text_.end(),
                   name.begin() + static_cast<std::ptrdiff_t>(at + 1),
                   [](char wanted, char c) { return lower(c) == wanted; })) {
      return true;
    }
    from = at + 1;
  }
  return false;
}

}  // namespace viewer
