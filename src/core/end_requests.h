#pragma once

// A desktop program's way out when the system asks it to end (SIGTERM, or
// SIGHUP when its session goes away): the handlers only set a flag, and
// the program's own loop leaves and runs its normal exit, settings saved.
// And the last resort of a program whose exit hangs: ending at once with a
// code of its own, running nothing more.

#include <atomic>

namespace router::platform {

// Set by SIGTERM and SIGHUP once EndRequestHandlers were installed; never
// cleared.
[[nodiscard]] std::atomic<bool>& EndRequested();

// Installs the flag-setting handlers of SIGTERM and SIGHUP for the life of
// the object and puts the earlier actions back after it.
class EndRequestHandlers {
 public:
  EndRequestHandlers();
  ~EndRequestHandlers();
  EndRequestHandlers(const EndRequestHandlers&) = delete;
  EndRequestHandlers& operator=(const EndRequestHandlers&) = delete;

 private:
  struct Saved;
  Saved* saved_;
};

// Ends the process with `code` at once: no destructor, no exit handler and
// no buffered output runs (_exit).
[[noreturn]] void EndProcessAtOnce(int code);

}  // namespace router::platform
