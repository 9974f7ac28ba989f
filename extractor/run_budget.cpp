#include "extractor/run_budget.h"

#include "extractor/decode/decode_ahead.h"
#include "extractor/parallel/workers.h"

namespace kippa {

RunBudget run_budget(int cores, const char* setting) {
  return RunBudget{pool_workers(cores, setting), decode_threads(cores, setting)};
}

}  // namespace kippa
