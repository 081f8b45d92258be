#pragma once

// What the process's allocator holds, given back between long pieces of work.

namespace router::platform {

// Gives the system back the memory the allocator holds free, in every
// thread's heap. A stage run on many threads leaves each thread's heap
// holding as much as its largest piece of work held; without this, the next
// stage starts on top of all of it and the run's peak is their sum.
void ReturnFreeMemory();

}  // namespace router::platform
