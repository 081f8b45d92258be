#pragma once

#include <exception>
#include <functional>
#include <string>

namespace router {

// What escaped a guarded body: nothing, or the text of the exception.
struct GuardedOutcome {
  bool failed = false;
  std::string message;
};

// Runs a thread body so that no exception can end the process: a
// std::exception gives its what() text, anything else a fixed sentence.
// Thread bodies that have no slot of their own to report into use this.
GuardedOutcome RunGuarded(const std::function<void()>& body);

// The text used when something that is not a std::exception escaped.
inline constexpr const char* kUnknownExceptionText = "an unknown exception escaped the router";

}  // namespace router
