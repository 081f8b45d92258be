#pragma once

// What the process's allocator holds, given back between long pieces of work.

#include <thread>

namespace router::platform {

// Gives the system back the memory the allocator holds free, in every
// thread's heap. A stage run on many threads leaves each thread's heap
// holding as much as its largest piece of work held; without this, the next
// stage starts on top of all of it and the run's peak is their sum.
void ReturnFreeMemory();

// ReturnFreeMemory on a thread of its own, so that the caller goes on with
// its next piece of work while the pages go back. The trim walks every
// thread's heap: after a stage run on sixteen workers it held the route's
// thread up to 70 ms, 0.23 s over kit-dev's stages, against 0.08 s on one
// worker. A return asked while one is under way waits for it; so does the
// end of the object. Without `beside` it returns on the caller's thread: a
// route on one worker gains little from the overlap, and video's route on
// one worker, its next stage allocating while the trim went through its
// heap, peaked at up to 610 MB against 491 MB.
class FreeMemoryReturner {
 public:
  explicit FreeMemoryReturner(bool beside) : beside_(beside) {}
  ~FreeMemoryReturner();
  FreeMemoryReturner(const FreeMemoryReturner&) = delete;
  FreeMemoryReturner& operator=(const FreeMemoryReturner&) = delete;

  void Return();
  // Waits for the return under way, if any.
  void Wait();

 private:
  bool beside_ = true;
  std::thread returning_;
};

}  // namespace router::platform
