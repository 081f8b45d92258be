// The walk of a design: parse, root, parser block, units, then the
// sections in order. Missing sections and failed units end the walk; every
// other problem is recorded and the walk goes on, so that one reading
// reports every problem of the design.

#include <utility>

#include "specctra/dsn_reader.h"
#include "specctra/dsn_reading.h"

namespace router::specctra {

namespace {

// Stores the policy before looking for the block, so a design that declares none still leaves its
// policy in the context while the host fields keep their initial values.
void ReadParserBlock(reading::Reading& reading, const LexicalPolicy& policy) {
  reading.context.policy = policy;
  const Node* parser = reading.root->Find("parser");
  if (parser == nullptr) return;
  reading.context.host_cad = reading::AtomValue(parser->Find("host_cad"), 1);
  reading.context.host_version = reading::AtomValue(parser->Find("host_version"), 1);
  reading.Record("pcb.parser", Disposition::Supported, "", "admitted lexical modes only", parser->location);
}

// Runs the stages in dependency order. The parse figures are copied before the check of ok, so a
// refused text still reports its size and nesting.
void Walk(reading::Reading& reading, const ParseLimits& limits, std::string_view text) {
  ImportReport& report = reading.result.report;
  ParseResult parsed = ParseDocument(text, limits);
  report.source_bytes = parsed.source_bytes;
  report.atoms = parsed.atoms;
  report.deepest_nesting = parsed.deepest_nesting;
  report.longest_token = parsed.longest_token;
  if (!parsed.ok) {
    report.diagnostics = std::move(parsed.diagnostics);
    return;
  }
  const Node& root = *parsed.root;
  // The root points into parsed, a local of this function, so reading.root must not be followed
  // once Walk returns.
  reading.root = &root;
  if (root.Head() != "pcb") {
    report.diagnostics.push_back(Diagnostic{"DSN_SYN_UNEXPECTED_ROOT", "the root list is not a pcb list", root.location});
    return;
  }
  // ParseResult carries no policy, so the declaration is read again from the finished tree.
  std::variant<DeclaredPolicy, Diagnostic> declared = ReadDeclaredPolicy(root);
  if (Diagnostic* refusal = std::get_if<Diagnostic>(&declared)) {
    report.diagnostics.push_back(std::move(*refusal));
    return;
  }
  ReadParserBlock(reading, std::get<DeclaredPolicy>(declared).policy);
  if (!reading::ReadUnits(reading)) return;
  reading::CheckLists(reading, root, "pcb",
                      {"parser", "resolution", "unit", "structure", "placement", "library", "network", "wiring"},
                      {"parser", "resolution", "unit", "structure", "placement", "library", "network", "wiring"});
  reading.board.generator = reading.context.host_cad.empty() ? "specctra" : reading.context.host_cad;
  // The library step needs the via name and layer map in the context, and the network step
  // compares classes with the structure's width and clearance, so structure goes first.
  if (!reading::ReadStructure(reading)) return;
  if (!reading::ReadLibrary(reading)) return;
  if (!reading::ReadPlacement(reading)) return;
  if (!reading::ReadNetwork(reading)) return;
  reading::ReadWiringAndPlanes(reading);
  reading::BuildFootprints(reading);
  reading::CheckNetworkPins(reading);
  reading::Publish(reading);
}

}  // namespace

// All working state sits in a local Reading, so calls share nothing. Name and input size are set
// before the walk and survive every early return.
ReadResult DsnReader::Parse(std::string_view text, std::string_view source_name, const ParseLimits& limits,
                            std::uint64_t max_capability_records) const {
  reading::Reading reading;
  reading.result.report.source_name = std::string(source_name);
  reading.result.report.input_bytes = text.size();
  reading.result.report.capabilities = CapabilityReport(max_capability_records);
  reading.context.design = std::string(source_name);
  reading.board.version = 0;
  Walk(reading, limits, text);
  // A member of a local is not moved implicitly on return; without std::move the whole result
  // would be copied.
  return std::move(reading.result);
}

}  // namespace router::specctra
