// The placement and network sections, then the wiring and plane checks.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "specctra/dsn_reading.h"

namespace router::specctra::reading {

namespace {

constexpr const char* kPlace = "pcb.placement.component.place";

// Reads (place REFERENCE X Y SIDE ROTATION ...); false when it is left out.
bool ReadPlace(Reading& reading, const Node& record, Placement& place) {
  place.reference = AtomValue(&record, 1);
  place.location = record.location;
  const Converter convert = reading.Convert();
  // Element 3 is tested first, and its presence implies element 2. A missing coordinate is thus
  // reported like one that does not convert.
  if (record.At(3) == nullptr || !convert.X(record.At(2), place.x) || !convert.Y(record.At(3), place.y)) {
    reading.Block(kPlace, "DSN_NUM_INEXACT", "a component position does not convert exactly", record.location);
    return false;
  }
  // The comparison is exact, so a missing side or one in other letter case is refused. It must
  // pass before the next assignment, which treats everything but "front" as the back.
  const std::string side = AtomValue(&record, 4);
  if (side != "front" && side != "back") {
    reading.Block(kPlace, "DSN_CAP_SIDE_UNSUPPORTED", "component side is neither front nor back", record.location);
    return false;
  }
  place.front = side == "front";
  switch (ReadAngle(AtomValue(&record, 5), place.rotation)) {
    case AngleStatus::Invalid:
      reading.Block(kPlace, "DSN_NUM_INVALID_ANGLE", "a component angle does not parse", record.location);
      return false;
    case AngleStatus::Overflow:
      reading.Block(kPlace, "DSN_NUM_OVERFLOW", "a component angle overflows", record.location);
      return false;
    case AngleStatus::Inexact:
      // Cutting the angle would turn every pad of the part off its place.
      reading.Block(kPlace, "DSN_NUM_INEXACT", "a component rotation cannot be stated exactly in millidegrees",
                    record.location);
      return false;
    case AngleStatus::Ok:
      break;
  }
  return true;
}

// Turns one class into a ClassRule. Width and clearance stay unset when the class does not state
// them, which is how later code can tell an absent value from one equal to the structure's.
// Problems are recorded and the rule is kept.
void ReadClass(Reading& reading, const Node& record) {
  ClassRule rule;
  rule.name = AtomValue(&record, 1);
  // Atoms after the name are net names and lists are skipped, so (class power GND VCC (rule ...))
  // yields GND and VCC.
  for (std::size_t i = 2; i < record.children.size(); ++i) {
    if (record.children[i].IsAtom()) rule.nets.push_back(record.children[i].text);
  }
  CheckLists(reading, record, "pcb.network.class", {"circuit", "rule"}, {"circuit", "rule"});
  const Converter convert = reading.Convert();
  if (const Node* rules = record.Find("rule")) {
    CheckLists(reading, *rules, "pcb.network.class.rule", {"width", "clearance"}, {"width"});
    if (const Node* width = rules->Find("width"); width != nullptr && width->At(1) != nullptr) {
      std::int64_t value = 0;
      if (!convert.X(width->At(1), value)) {
        reading.Block("pcb.network.class.rule.width", "DSN_NUM_INEXACT",
                      "class " + rule.name + " width does not convert exactly", width->location);
      }
      rule.width_nm = value;
    }
    // Typed clearances wait for the second loop, since their check needs the final general value
    // and the file may state them before it.
    for (const Node* clearance : rules->FindAll("clearance")) {
      if (clearance->Find("type") != nullptr || clearance->At(1) == nullptr) continue;
      std::int64_t value = 0;
      if (!convert.X(clearance->At(1), value)) {
        reading.Block("pcb.network.class.rule.clearance", "DSN_NUM_INEXACT",
                      "class " + rule.name + " clearance does not convert exactly", clearance->location);
      }
      // With several general clearances the largest holds: 200 and then 250 give 250, and so does
      // the reverse order. The first one is taken as it is because there is nothing yet to
      // compare.
      rule.clearance_nm = rule.clearance_nm ? std::max(*rule.clearance_nm, value) : value;
    }
    // The class's nets are held to its clearance, else to the structure's.
    for (const Node* clearance : rules->FindAll("clearance")) {
      if (clearance->Find("type") == nullptr) continue;
      CheckTypedClearance(reading, *clearance, "pcb.network.class.rule.clearance.type", true,
                          rule.clearance_nm.value_or(reading.context.clearance_nm),
                          "the clearance class " + rule.name + " is held to", nullptr);
    }
  }
  if (const Node* circuit = record.Find("circuit")) {
    CheckLists(reading, *circuit, "pcb.network.class.circuit", {"use_via"}, {"use_via"});
    if (const Node* use_via = circuit->Find("use_via")) {
      rule.via = AtomValue(use_via, 1);
      const std::string& structure_via = reading.context.via.name;
      // A mismatch needs both names; a class without a via, or a structure without one, raises no
      // finding here. The comparison is by name only, not by geometry.
      if (!rule.via.empty() && !structure_via.empty() && rule.via != structure_via) {
        reading.Block("pcb.network.class.circuit.use_via", "DSN_CAP_VIA_UNSUPPORTED",
                      "class " + rule.name + " uses via " + rule.via + ", not the structure's " + structure_via,
                      use_via->location);
      }
    }
  }
  // An unstated value never counts as the class's own. Against a structure of width 250 and
  // clearance 200, a class stating only width 250 repeats the structure's rule, while one stating
  // clearance 150 has its own.
  const bool own = (rule.width_nm && *rule.width_nm != reading.context.track_width_nm) ||
                   (rule.clearance_nm && *rule.clearance_nm != reading.context.clearance_nm);
  reading.Record("pcb.network.class.rule", Disposition::Supported, "",
                 own ? "class " + rule.name + " holds its nets to its own width and clearance"
                     : "class " + rule.name + " states the structure's rule",
                 record.location);
  // Moved last, because the record above still uses the name.
  reading.context.class_rules.push_back(std::move(rule));
}

}  // namespace

// Flattens the components into one list, each place carrying its component's image name. The name
// is not looked up here. A place that ReadPlace refuses is dropped alone, and only a missing
// section returns false.
bool ReadPlacement(Reading& reading) {
  const Node* placement = reading.root->Find("placement");
  if (placement == nullptr) {
    reading.Block("pcb.placement", "DSN_CAP_NO_PLACEMENT", "the placement section is missing", reading.root->location);
    return false;
  }
  CheckLists(reading, *placement, "pcb.placement", {"component"}, {});
  for (const Node* component : placement->FindAll("component")) {
    CheckLists(reading, *component, "pcb.placement.component", {"place"}, {});
    const std::string image = AtomValue(component, 1);
    for (const Node* record : component->FindAll("place")) {
      Placement place;
      place.image = image;
      if (ReadPlace(reading, *record, place)) reading.placements.push_back(std::move(place));
    }
  }
  return true;
}

// Works in two passes over the nets: the first collects the unique names, the second reads the
// pins once the final numbers are known. Pins could not be numbered in one pass, as a later net
// may sort ahead of an earlier one.
bool ReadNetwork(Reading& reading) {
  const Node* network = reading.root->Find("network");
  if (network == nullptr) {
    reading.Block("pcb.network", "DSN_CAP_NO_NETWORK", "the network section is missing", reading.root->location);
    return false;
  }
  CheckLists(reading, *network, "pcb.network", {"net", "class"}, {});
  // Number 0 goes to an unnamed net, so declared nets start at 1.
  reading.board.nets.push_back(Net{0, ""});
  for (const Node* record : network->FindAll("class")) ReadClass(reading, *record);

  // Only the records whose names were accepted, so a duplicate net adds neither a number nor pins.
  // The pointers refer to the parsed tree.
  std::vector<const Node*> kept;
  std::vector<std::string>& names = reading.context.net_names;
  for (const Node* record : network->FindAll("net")) {
    std::string name = AtomValue(record, 1);
    if (name.empty()) {
      reading.Block("pcb.network.net", "DSN_ID_NET_UNRESOLVED", "a net has no name", record->location);
      continue;
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      reading.Block("pcb.network.net", "DSN_ID_NET_DUPLICATE", "net " + name + " is declared more than once",
                    record->location);
      continue;
    }
    names.push_back(std::move(name));
    kept.push_back(record);
  }
  // Numbers follow the names in byte order, not the file's order, so that a
  // design numbers its nets the same however its writer ordered them.
  std::vector<std::string> sorted = names;
  // Sorting works on a copy, and net_names keeps the file's order. Nets declared as VCC, GND
  // become GND 1 and VCC 2.
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    reading.board.nets.push_back(Net{static_cast<std::int32_t>(i + 1), sorted[i]});
  }
  for (const Node* record : kept) {
    const std::string name = AtomValue(record, 1);
    // The search always lands on the name itself, because each kept record put its name in the
    // sorted list and the names are unique. The added 1 matches the numbering above.
    const auto number =
        static_cast<std::int32_t>(std::lower_bound(sorted.begin(), sorted.end(), name) - sorted.begin()) + 1;
    CheckLists(reading, *record, "pcb.network.net", {"pins"}, {"pins"});
    const Node* pins = record->Find("pins");
    if (pins == nullptr) continue;
    // Element 0 is the head "pins", so the references start at 1.
    for (std::size_t i = 1; i < pins->children.size(); ++i) {
      const Node& element = pins->children[i];
      std::string reference = element.IsAtom() ? element.text : std::string();
      // A writer quotes a component reference that holds a hyphen and then
      // writes the pin straight after the closing quote ("TA-101"-1): the
      // two tokens that touch are one pin reference.
      if (element.IsAtom() && element.quoted && i + 1 < pins->children.size()) {
        const Node& next = pins->children[i + 1];
        // The 2 stands for the quotes, which the text leaves out. If "TA-101" opens at offset 40,
        // its six bytes and two quotes end at 48, so -1 must start there; after a space it would
        // start at 49 and stay a separate reference.
        if (next.IsAtom() && !next.quoted && next.text.starts_with('-') &&
            next.location.offset == element.location.offset + element.text.size() + 2) {
          reference += next.text;
          ++i;
        }
      }
      // The first claim stands and later ones are refused, so each reference maps to one net. The
      // test comes after the joining above, so it sees the complete reference.
      if (reading.pin_map.contains(reference)) {
        reading.Block("pcb.network.net.pins", "DSN_ID_PIN_DUPLICATE",
                      "pin " + reference + " is claimed by more than one net", element.location);
        continue;
      }
      // The list takes a copy first, because the next line moves the string away. It holds the
      // accepted references in the order read.
      reading.pin_claims.push_back(reference);
      reading.pin_map.emplace(std::move(reference), PinNet{number, name, element.location});
    }
  }
  return true;
}

// Returns nothing, so its findings do not stop the steps after it. A wiring section must exist but
// hold no more than its head; a missing one and a filled one are both blocked, under different
// codes.
void ReadWiringAndPlanes(Reading& reading) {
  const Node* wiring = reading.root->Find("wiring");
  if (wiring == nullptr) {
    reading.Block("pcb.wiring", "DSN_CAP_NO_WIRING_SECTION", "the wiring section is missing", reading.root->location);
  } else if (wiring->children.size() <= 1) {
    reading.Record("pcb.wiring", Disposition::Supported, "", "no pre-existing wiring", wiring->location);
  } else {
    reading.Block("pcb.wiring", "DSN_CAP_EXISTING_WIRING", "pre-existing wiring is present; KiCad import may replace it",
                  wiring->location);
  }
  // The structure section must exist, since it is used without a test; Walk reaches this call only
  // after ReadStructure has returned true.
  const Node* structure = reading.root->Find("structure");
  const std::vector<const Node*> planes = structure->FindAll("plane");
  if (planes.empty()) {
    reading.Record("pcb.structure.plane", Disposition::IgnoredMetadata, "DSN_CAP_NO_POUR_INFORMATION",
                   "this export conveys no copper pour; a net carried by one must be declared with a poured-net rule "
                   "or it will be routed with track",
                   structure->location);
  } else {
    // However many planes are declared, one finding is made, at the first of them.
    reading.Block("pcb.structure.plane", "DSN_CAP_PLANE_UNSUPPORTED",
                  "a copper plane is declared and this project does not model one", planes.front()->location);
  }
}

}  // namespace router::specctra::reading
