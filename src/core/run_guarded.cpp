/*
 * Turns whatever the body throws into a returned outcome, so callers need no handler.
 */
#include "core/run_guarded.h"

namespace router {

GuardedOutcome RunGuarded(const std::function<void()>& body) {
  try {
    body();
    return {};
  } catch (const std::exception& error) {
    return {true, error.what()};
  } catch (...) {
    return {true, kUnknownExceptionText};
  }
}

}  // namespace router
