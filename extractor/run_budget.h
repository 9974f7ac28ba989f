// The threads that a run takes, decided by the driver and handed down as
// values: the archive reader and the file pool take what they are handed.
#pragma once

namespace kippa {

struct RunBudget {
  // Worker threads that make small members' files; 0: the main thread
  // makes every file.
  int workers = 0;
  // Threads that decode a compressed archive; 0 decodes it on the main
  // thread.
  int decoders = 0;
};

// The budget of a run on `cores` processors, as `setting` (the value of
// KIPPA_THREADS, or null) asks: the workers as parallel/workers.h counts
// them, the decoding threads as decode/decode_ahead.h does. The run then
// only lowers it: no workers into an image, none where the memory that
// they take cannot be had (run.cpp).
RunBudget run_budget(int cores, const char* setting);

}  // namespace kippa
