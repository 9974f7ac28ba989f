#include "extractor/parallel/workers.h"

#include <cstdlib>

namespace kippa {
namespace {

constexpr int kMostWorkers = 12;

}  // namespace

int pool_workers(int cores, const char* setting) {
  if (setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    const long threads = std::strtol(setting, &end, 10);
    if (*end == '\0' && threads >= 1)
      return threads - 1 < kMostWorkers ? static_cast<int>(threads - 1) : kMostWorkers;
  }
  if (cores <= 1) return 0;
  // On two processors three workers made the files faster than two.
  const int workers = cores - 1 < 3 ? 3 : cores - 1;
  return workers < kMostWorkers ? workers : kMostWorkers;
}

}  // namespace kippa
