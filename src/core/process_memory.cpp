#include "core/process_memory.h"

#include <malloc.h>

namespace router::platform {

void ReturnFreeMemory() {
  // glibc's trim walks every arena and returns the free pages inside them,
  // not only the top of the main heap.
  (void)malloc_trim(0);
}

}  // namespace router::platform
