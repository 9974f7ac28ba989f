// One record of a map file: a line, taken apart as archive path and
// mapped path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text_input.h"

namespace viewer {

constexpr std::size_t kNameLimit = 256;  // characters kept of an archive path
constexpr std::size_t kPathLimit = 80;   // characters kept of a mapped path
// The longest line that is looked at whole: an archive path as long as
// the extractor takes, its blank and the longest mapped path. Of a longer
// line only the start is kept.
constexpr std::size_t kLineLimit = (std::size_t{1} << 20) + 512;

struct Record {
  std::string name;  // the archive path, at most kNameLimit characters
  std::string path;  // the mapped path, at most kPathLimit; empty when none
};

// Takes one line apart (its line end already taken off), after the white
// space at its end is dropped; the white space at its start is no part of
// the archive path kept. White space is blank, tab, carriage return,
// vertical tab and form feed.
//
// A line of two words one white space character apart is a record of the
// first as archive path and the second as mapped path; a line of one word
// has no mapped path. A line of more words, or of two further apart, is
// split at the white space character after which the rest, at most 512
// characters, reads as a mapped path (see reads_as_mapped_path) with as
// many components as the extractor makes of the archive path before it
// (its directories after the drive part, which ends at the first colon,
// and its base name, the last component of the whole path); where several
// do, the one whose last component best fits the base name (its checksum,
// then its kept characters), of equals the first (of two words, the one
// before the second word, and a split that fits not at all leaves the two
// words). Where none does, or when `whole` is false (the line was longer
// than kLineLimit and only its start is given), the whole text is the
// archive path and there is no mapped path.
//
// Each field is kept to its limit and to its first NUL, as a C string
// ends there. False, with `record` unchanged, when the line holds no word.
bool parse_line(std::string_view line, bool whole, Record& record);

// True when `text` reads as a mapped path: an optional drive part (up to
// the first colon, with no separator or white space), an optional
// backslash, and components separated by
// backslashes, with a backslash after the last for a directory. Each
// component is "." or "..", or at most 8 characters that a mapped name
// keeps, a full stop and at least three hexadecimal digits (upper case).
// `components` gets their number.
bool reads_as_mapped_path(std::string_view text, std::size_t& components);

// Reads from the position of `input` to the end of its line, the line
// feed taken too, and parses it with parse_line. `line` is room for the
// line's text, kept between calls so that reading allocates nothing.
// Unless `to_line_end`, the reading stops once a line is longer than
// kLineLimit, the rest of it unread: what is kept of it is read by then.
bool read_line_record(platform::TextInput& input, std::string& line, Record& record,
                      bool to_line_end = true);

// True when the last character of `text` is '/' or '\'.
bool ends_with_separator(std::string_view text);

}  // namespace viewer
