/*
 * Gives remote text the same control-byte escaping the server's lines get.
 */
#include "cluster/verbs/remote_text.h"

#include "cluster/protocol/log_stamp.h"

namespace router::cluster {

std::string ForTerminal(std::string_view text) { return ControlBytesEscaped(text); }

}  // namespace router::cluster
