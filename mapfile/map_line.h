// One line of a map file: the archive path of a member, a blank and the
// mapped path under which it was stored. The extractor forms the lines,
// the viewer and the readers of a map take them apart, both through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mapfile {

// The longest mapped path that a line records.
constexpr std::size_t kLongestMappedPath = 255;

// The line end as it stands in the file. A line is formed as text ending
// in "\n", which the file holds as kLineEnd; so does every "\n" of the
// text, as a DOS text stream writes it.
constexpr std::string_view kLineEnd = "\r\n";

// Sets `line` to the text of the line of a member named `name` stored as
// `mapped_path`, "\n" at its end.
void form_line(std::string& line, std::string_view name, std::string_view mapped_path);

// The bytes that `text` takes in the file: one more for each "\n".
std::size_t file_bytes(std::string_view text);

// `text` as the file holds it, and the file's `bytes` as the text that
// was written: each "\n" is kLineEnd there.
std::string file_form(std::string_view text);
std::string text_of_file_form(std::string_view bytes);

// True when `text` reads as a mapped path: an optional drive part (up to
// the first colon, with no separator or white space), an optional
// backslash, and components separated by backslashes, with a backslash
// after the last for a directory; each component reads as a mapped name
// (reads_as_mapped_name). `components` gets their number.
bool reads_as_mapped_path(std::string_view text, std::size_t& components);

// The same where a component may also be a name that DOS holds as it
// stands (mapfile::is_short_name), as the extractor stores it with `k`.
bool reads_as_stored_path(std::string_view text, std::size_t& components);

// A line taken apart: views into the line given to split_line.
struct SplitLine {
  std::string_view name;  // the archive path
  std::string_view path;  // the mapped path; empty when the line has none
};

// Takes one line apart (its line end already taken off), after the white
// space at its end is dropped; the white space at its start is no part of
// the archive path. White space is blank, tab, carriage return, vertical
// tab and form feed.
//
// A line of two words one white space character apart is the first as
// archive path and the second as mapped path; a line of one word has no
// mapped path. A line of more words, or of two further apart, is split at
// the white space character after which the rest, at most 512
// characters, reads as a mapped path (see reads_as_stored_path) with as
// many components as the extractor makes of the archive path before it
// (its directories after the drive part, which ends at the first colon,
// and its base name, the last component of the whole path); where several
// do, the one whose last component best fits the base name (the base name
// itself, kept as it stands; its checksum, then its kept characters or a
// variant of them, KEPT~N), of equals the first (of two words, the one
// before the second word, and a split that fits not at all leaves the two
// words). Where none does, or when `whole` is false (only the start of a
// longer line is given), the whole text is the archive path and there is
// no mapped path.
//
// False, with `split` unchanged, when the line holds no word.
bool split_line(std::string_view line, bool whole, SplitLine& split);

// Takes apart a line that form_line() formed for a name of `name_length`
// bytes, its "\n" end there or not: the name, and the mapped path, blanks
// and all.
SplitLine split_formed_line(std::string_view line, std::size_t name_length);

// True when the last character of `name` is '/' or '\': a directory's
// line, which a reader of file entries passes over.
bool ends_with_separator(std::string_view name);

}  // namespace mapfile
