/*
 * Ends the run on a write error that the listing's stream or the map file's writer has kept; the
 * listing is asked first, so its error is the one reported when both failed.
 */
#include "extractor/tree/extraction.h"

#include "extractor/naming/printable.h"

namespace kippa {

void check_writes(Extraction& extraction) {
  if (const int error = extraction.out.write_error(); error != 0) {
    fail_system(extraction.failures, kStatusReadWrite, error);
  }
  if (extraction.map_stream) {
    const std::string text = extraction.map_stream->error_text();
    if (!text.empty()) {
      fail_message(extraction.failures, kStatusReadWrite,
                   platform::format("kippa: cannot write the map file %s\n",
                                    printable(extraction.map_path).c_str()) +
                       dos_error(text));
    }
  }
}

}  // namespace kippa
