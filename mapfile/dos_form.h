// A name as DOS reads it back: what a mapped path names on a DOS disk,
// whatever case DOS or its editors wrote it in, and whatever the host kept
// past the 8.3 cut.
#pragma once

#include <string>
#include <string_view>

namespace mapfile {

// `component` as DOS reads it: the ASCII letters in upper case (other
// bytes as they are), the part before the first full stop cut to 8
// characters and the part after it, up to a second full stop, to 3. "."
// and ".." are their own forms. Two names that DOS takes for one name
// have the same form.
std::string dos_form(std::string_view component);

}  // namespace mapfile
