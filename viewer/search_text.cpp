#include "viewer/search_text.h"

#include <algorithm>

namespace viewer {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

SearchText::SearchText(std::string text) : text_(std::move(text)) {
  any_case_ = std::none_of(text_.begin(), text_.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool SearchText::found_in(std::string_view name) const {
  if (!any_case_) return name.find(text_) != std::string_view::npos;
  return std::search(name.begin(), name.end(), text_.begin(), text_.end(),
                     [](char a, char b) { return lower(a) == b; }) != name.end() ||
         text_.empty();
}

}  // namespace viewer
