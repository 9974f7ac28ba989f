// How many worker threads make files.
#pragma once

namespace kippa {

// The workers that a run on `cores` processors has, as `setting` (the
// value of the environment variable KIPPA_THREADS, or null) asks: a number
// N is N threads in all, the main one and N - 1 workers, so 1 forces the
// one-at-a-time run. Without a setting: cores - 1, at least 3 and at most
// 12; none on one processor.
int pool_workers(int cores, const char* setting);

}  // namespace kippa
