#include "core/process_memory.h"

#include <malloc.h>

#include "core/thread_placement.h"

namespace router::platform {

void ReturnFreeMemory() {
  // glibc's trim walks every arena and returns the free pages inside them,
  // not only the top of the main heap.
  (void)malloc_trim(0);
}

FreeMemoryReturner::~FreeMemoryReturner() { Wait(); }

void FreeMemoryReturner::Return() {
  Wait();
  if (!beside_) {
    ReturnFreeMemory();
    return;
  }
  returning_ = std::thread(Placed([] { ReturnFreeMemory(); }));
}

void FreeMemoryReturner::Wait() {
  if (returning_.joinable()) returning_.join();
}

}  // namespace router::platform
