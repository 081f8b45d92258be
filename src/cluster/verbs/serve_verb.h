#pragma once

// The --serve verb: this process becomes a cluster server. It reads the
// endpoint and the options into the server's settings, opens the state
// folder's log and store, serves the HTTP API, answers LAN discovery,
// probes the agents of its pairing file and ticks the server every 250 ms
// until Ctrl-C or SIGTERM. Jobs, attempts and leases stay in the store for
// the next start on the same folder.
//
// The server's token is its pairing file's, made at the first start: every
// route wants it, whatever address the server listens on.

#include <ostream>

#include "app/options/cli_words.h"

namespace router::cluster {

// Runs the verb: 0 after a stop by Ctrl-C or SIGTERM, 2 for a bad endpoint,
// option or client package, 3 when the store cannot be opened or the port
// cannot be listened on.
[[nodiscard]] int RunServe(const app::CliWords& words, std::ostream& out, std::ostream& err);

}  // namespace router::cluster
