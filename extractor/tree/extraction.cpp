/*
 * Ends the run if the listing or the map stream holds a write error, so one call covers the writes
 * made before it.
 */
#include "extractor/tree/extraction.h"

#include "extractor/failures.h"

namespace kippa {

void check_writes(Extraction& extraction) {
  if (const int error = extraction.out.write_error(); error != 0) {
    fail_system(extraction.failures, failure_status(Failure::kOutputWrite), error);
  }
  // Without a map stream only the listing is checked.
  if (extraction.map_stream) {
    if (!extraction.map_stream->error_text().empty()) {
      fail_message(extraction.failures, failure_status(Failure::kMapWrite),
                   extraction.ledger.map_failure_text());
    }
  }
}

}  // namespace kippa
