#pragma once

// Why each connection a combined route left open stays open: one
// certificate per open connection, built from the evidence the stages left
// (dead terminals, rip-up transactions, the grid stage's diagnosis, shove
// attempts). Certificates are reports; they decide nothing.

#include <string>
#include <vector>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/rip_up_records.h"
#include "routing/escape/certificate.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/routing_config.h"
#include "routing/trace/routing_trace.h"

namespace router::app {

// What one certification looks at; any member may be null.
struct CertificateInputs {
  const Board* board = nullptr;
  const routing::RoutingConfig* config = nullptr;
  const std::vector<routing::DeadTerminal>* dead_terminals = nullptr;
  const std::vector<routing::UnroutedConnection>* grid_unrouted = nullptr;
  const std::vector<pipeline::CombinedRipUpAttempt>* rip_ups = nullptr;
  const std::vector<pipeline::CombinedShoveAttempt>* shoves = nullptr;
  bool hand_off_ran = true;  // false: the run had only the search grid to leave a pad by
};

// A dead terminal as the run that left it open met it: the search grid
// found no way out of the pad; where the hand-off, which routes off the
// grid, did not run, nothing else looked.
[[nodiscard]] std::string DescribeDeadTerminalOfRun(const routing::DeadTerminal& terminal, bool hand_off_ran);

// The dead terminals at which one of `certificates` leaves a connection
// open, in the order of `dead_terminals`: a pad the run joined had a way
// out after all, off the grid, and explains nothing.
[[nodiscard]] std::vector<const routing::DeadTerminal*> OpenDeadTerminals(
    const std::vector<routing::DeadTerminal>& dead_terminals, const std::vector<routing::Certificate>& certificates);

// One certificate per open connection of the board, in the order of the
// board's airwire diagnosis; empty without a board or a configuration.
[[nodiscard]] std::vector<routing::Certificate> CertifyOpenConnections(const CertificateInputs& inputs);
[[nodiscard]] std::vector<routing::Certificate> CertifyOpenConnections(const pipeline::CombinedRoutingResult& result);

// One certificate_issued event per certificate; nothing for a null context.
void EmitCertificates(const routing::RoutingTraceContext* context,
                      const std::vector<routing::Certificate>& certificates);

}  // namespace router::app
