/*
 * Checks how script declarations change a rule registry and, through it, a routing configuration.
 * The helpers Declared, Disable and Scoped build declarations, and Apply plays them over the
 * records of a configuration on one small fixed board. The tests then read each entry's status,
 * status text and notes, and DeriveConfig or ApplyToConfig shows whether the values reach the
 * router. The order counts: the configuration's records go in first, because a declaration is
 * judged by whether its id is already in the registry. Earlier tests cover the two building
 * blocks, resolving a scope to net numbers and making a net's starting rule.
 */
#include "rules/rule_declaration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/rule_config.h"
#include "rules_test_support.h"

namespace router::rules {
namespace {

using routing::NetRule;
using routing::RoutingConfig;
using testing::Combined;
using testing::ExpectSameConfig;
using testing::Leaf;
using testing::Record;
using Kind = RuleScope::Kind;
using Nets = std::vector<std::int32_t>;

// Declared stamps this on each declaration, and the expected notes and status texts below spell
// the same text out, so changing it means changing those strings too.
constexpr const char* kSource = "script:board.rules.lua:4";

// Fills in the nets alone; the other parts of Board keep their defaults, which is enough for
// resolving scopes.
Board BoardWithNets(std::vector<Net> nets) {
  Board board;
  board.nets = std::move(nets);
  return board;
}

// ---------------------------------------------------------------------------
// Scopes resolved to nets

TEST(NetResolver, AnswersByScopeKind) {
  const Board board = BoardWithNets({{0, ""}, {2, "GND"}, {5, "VCC"}, {6, "SIG"}, {-1, "NEG"}});
  // GND has no class here, while SIG is mapped to a class spelled "default". That pair separates
  // the built-in "Default", which collects unmapped nets, from a mapped class whose name differs
  // only in case.
  const NetResolver resolve = NetResolverFor(board, {{"VCC", "Power"}, {"SIG", "default"}});
  // Names and ids in one scope add up: GND gives net 2 and the id gives net 5, so the answer is
  // {2, 5}. In the next scope no net has id 8, and it drops out without spoiling the GND part.
  RuleScope gnd_and_5 = Leaf(Kind::nets, {"GND"});
  gnd_and_5.net_ids = {5};
  RuleScope gnd_and_8 = Leaf(Kind::nets, {"GND"});
  gnd_and_8.net_ids = {8};
  RuleScope ids_0_and_negative = Leaf(Kind::nets, {});
  ids_0_and_negative.net_ids = {0, -1};

  // An empty list and nullopt are different answers. An empty list means the scope was understood
  // and selects no net; nullopt means it cannot be expressed as nets at all.
  struct Case {
    const char* what;
    RuleScope scope;
    std::optional<Nets> answer;
  };
  // Combinations work as set operations over the selectable nets {2, 5, 6}. all_of meets {2, 5}
  // with {5} and leaves {5}; not GND takes {2} away and leaves {5, 6}. One child that cannot be
  // resolved makes the whole combination nullopt, even in any_of. A combination without children
  // selects nothing, so an empty all_of does not mean every net, and not_ needs exactly one child.
  const std::vector<Case> cases = {
      {"everything, never net 0 or below", RuleScope{}, Nets{2, 5, 6}},
      {"name and existing id", gnd_and_5, Nets{2, 5}},
      {"name and an id no net has", gnd_and_8, Nets{2}},
      {"ids 0 and -1 select nothing", ids_0_and_negative, Nets{}},
      {"ascending whatever the order named", Leaf(Kind::nets, {"SIG", "GND"}), Nets{2, 6}},
      {"class Default holds the unmapped nets", Leaf(Kind::net_class, {"Default"}), Nets{2}},
      {"class names are exact", Leaf(Kind::net_class, {"default"}), Nets{6}},
      {"all_of", Combined(Kind::all_of, {Leaf(Kind::nets, {"GND", "VCC"}), Leaf(Kind::net_class, {"Power"})}),
       Nets{5}},
      {"all_of with an area", Combined(Kind::all_of, {Leaf(Kind::nets, {"GND"}), Leaf(Kind::area, {"a"})}),
       std::nullopt},
      {"any_of", Combined(Kind::any_of, {Leaf(Kind::nets, {"SIG"}), Leaf(Kind::net_class, {"Power"})}), Nets{5, 6}},
      {"any_of with a footprint", Combined(Kind::any_of, {Leaf(Kind::footprint, {"U1"})}), std::nullopt},
      {"all_of without children", Combined(Kind::all_of, {}), Nets{}},
      {"any_of without children", Combined(Kind::any_of, {}), Nets{}},
      {"not everything", Combined(Kind::not_, {RuleScope{}}), Nets{}},
      {"not GND", Combined(Kind::not_, {Leaf(Kind::nets, {"GND"})}), Nets{5, 6}},
      {"not with two children", Combined(Kind::not_, {RuleScope{}, RuleScope{}}), std::nullopt},
      {"area", Leaf(Kind::area, {"GND"}), std::nullopt},
      {"courtyard", Leaf(Kind::courtyard, {}), std::nullopt},
      {"layers", Leaf(Kind::layers, {"F.Cu"}), std::nullopt},
      {"package", Leaf(Kind::package, {"BGA"}), std::nullopt},
      {"kind off the table", Leaf(static_cast<Kind>(11), {"GND"}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.scope), c.answer) << c.what;

  // The temporary board lives until the end of this statement, so the resolver is called while its
  // board still exists. Net 0 alone leaves nothing to select.
  EXPECT_EQ(NetResolverFor(BoardWithNets({{0, ""}}), {})(RuleScope{}), Nets{});
  // A default-made resolver tests false; ApplyDeclarations accepts one, as a later test shows.
  EXPECT_FALSE(static_cast<bool>(NetResolver{}));
}

TEST(NetBase, TakesTheBoardWideValuesAtThisMoment) {
  // The clearance is stored as a count on purpose: the base takes its number, 150000, and states
  // it as a length. No via record is added, so both via values come out as 0 instead of failing.
  Registry registry;
  (void)registry.Add(Record("geometry.trace_width", "trace_width", RuleKind::hard, {{"width", LengthValue(200000)}}));
  (void)registry.Add(Record("geometry.clearance", "clearance", RuleKind::hard,
                            {{"clearance", {ParameterUnit::count, std::int64_t{150000}}}}));
  const RuleRecord base = NetBase(registry, 12);
  EXPECT_EQ(base.id, "geometry.net.12");
  EXPECT_EQ(base.kernel, "net_class");
  EXPECT_EQ(base.source, "default");
  EXPECT_EQ(base.kind, RuleKind::hard);
  EXPECT_EQ(base.weight, std::nullopt);
  EXPECT_EQ(base.scope.kind, Kind::nets);
  EXPECT_EQ(base.scope.net_ids, Nets{12});
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(base.parameters, (Parameters{{"clearance", LengthValue(150000)},
                                         {"via_diameter", LengthValue(0)},
                                         {"via_drill", LengthValue(0)},
                                         {"width", LengthValue(200000)}}));
}

// ---------------------------------------------------------------------------
// Declarations applied to a registry

Declaration Declared(std::string id, Parameters parameters = {}) {
  // Zone, kind, kernel and scope stay unset. For an id already in the registry that means "change
  // the values, keep the rest"; a new board-wide id needs zone, kind and kernel filled in by the
  // test.
  Declaration declaration;
  declaration.id = std::move(id);
  declaration.parameters = std::move(parameters);
  declaration.source = kSource;
  return declaration;
}

Declaration Disable(std::string id) {
  Declaration declaration = Declared(std::move(id));
  declaration.disable = true;
  return declaration;
}

// Zone and kind are left out because a scoped declaration does not have to name them; the
// trace_width case below ends up as a hard geometry rule without them.
Declaration Scoped(std::string id, std::string kernel, RuleScope scope, Parameters parameters) {
  Declaration declaration = Declared(std::move(id), std::move(parameters));
  declaration.kernel = std::move(kernel);
  declaration.scope = std::move(scope);
  return declaration;
}

// Looking up a missing id throws with that id in the message, so a test fails readably instead of
// dereferencing null. The returned reference points into the registry, so the Applied object must
// outlive it.
struct Applied {
  Registry registry;
  const RuleEntry& operator[](std::string_view id) const {
    const RuleEntry* entry = registry.Find(id);
    if (entry == nullptr) throw std::runtime_error("no entry " + std::string(id));
    return *entry;
  }
};

// The records of `config`, then the declarations, over a board of nets 3 "A",
// 4 "B", 7 "C" and 9 "D" with B and D in class Power.
Applied Apply(std::vector<Declaration> declarations, const RoutingConfig& config = RoutingConfig{}) {
  // Built once and shared by the calls; nothing changes it. A and C have no class below, so they
  // make up class Default.
  static const Board board = BoardWithNets({{0, ""}, {3, "A"}, {4, "B"}, {7, "C"}, {9, "D"}});
  DeclarationSet set;
  set.declarations = std::move(declarations);
  set.net_classes = {{"B", "Power"}, {"D", "Power"}};
  Applied applied;
  // These must be in place before ApplyDeclarations runs: without them a declaration for
  // geometry.clearance would count as a new id instead of a change to an existing rule.
  for (RuleRecord& record : RecordsFromConfig(config, "configuration")) (void)applied.registry.Add(std::move(record));
  ApplyDeclarations(applied.registry, set, NetResolverFor(board, set.net_classes));
  return applied;
}

TEST(ApplyDeclarations, EmptySetLeavesTheRegistry) {
  const Applied applied = Apply({});
  // Comparing two separate runs also shows that building the registry gives the same entries each
  // time. The 40 is the number of records a default configuration produces, so adding or removing
  // one means changing it.
  EXPECT_EQ(applied.registry.entries, Apply({}).registry.entries);
  EXPECT_EQ(applied.registry.entries.size(), 40u);
}

TEST(ApplyDeclarations, DisableStatements) {
  // The scope of a disable statement does not narrow it: policy.seed ends up disabled outright,
  // just like policy.via_cost.
  Declaration scoped_disable = Disable("policy.seed");
  scoped_disable.scope = Leaf(Kind::area, {"x"});
  const Applied applied =
      Apply({Disable("user.nothing"), Disable("geometry.clearance"), Disable("policy.via_cost"), scoped_disable});

  // Disabling an unknown id leaves a visible placeholder entry, so a misspelt id shows up in the
  // registry instead of vanishing. Its zone, kind and weight are fillers, as there is no rule to
  // take them from.
  const RuleEntry& nothing = applied["user.nothing"];
  EXPECT_EQ(nothing.kernel, "(none)");
  EXPECT_EQ(nothing.zone, RuleZone::policy);
  EXPECT_EQ(nothing.kind, RuleKind::weighted);
  EXPECT_EQ(nothing.weight, 1.0);
  EXPECT_EQ(nothing.status, RuleStatus::unsupported);
  EXPECT_EQ(nothing.status_text, "disable names no rule");

  // A refused change to an existing rule goes into the notes and leaves the status alone, since
  // the rule itself still applies.
  const RuleEntry& clearance = applied["geometry.clearance"];
  EXPECT_EQ(clearance.status, RuleStatus::applied);
  EXPECT_EQ(clearance.notes,
            std::vector<std::string>{"refused from script:board.rules.lua:4: a hard rule cannot be disabled"});

  for (const char* id : {"policy.via_cost", "policy.seed"}) {
    EXPECT_EQ(applied[id].status, RuleStatus::disabled) << id;
    EXPECT_EQ(applied[id].status_text, "by script:board.rules.lua:4; the router's default applies") << id;
  }
}

TEST(ApplyDeclarations, BoardWideDeclarations) {
  // Complete and with a known kernel, yet still unsupported: the router reads board-wide values
  // from fixed ids, so a second board-wide clearance would have no reader.
  Declaration new_clearance = Declared("user.clearance", {{"clearance", LengthValue(300000)}});
  new_clearance.zone = RuleZone::geometry;
  new_clearance.kind = RuleKind::hard;
  new_clearance.kernel = "clearance";
  Declaration new_unknown = Declared("user.spacing");
  new_unknown.zone = RuleZone::geometry;
  new_unknown.kind = RuleKind::hard;
  new_unknown.kernel = "spacing";
  // The zone is missing, and that is reported before anything else about the declaration.
  Declaration no_zone = Declared("user.seed");
  no_zone.kind = RuleKind::weighted;
  no_zone.kernel = "seed";
  // Raising a clearance makes it stricter, from 250000 to 300000, so a hard rule accepts it. The
  // zone and doc are passed over and the entry keeps its own, as the checks on zone and
  // description show.
  Declaration changed = Declared("geometry.clearance", {{"clearance", LengthValue(300000)}});
  changed.zone = RuleZone::report;
  changed.doc = "ignored";
  // These two try to change what a rule is, one its kind and the other its kernel. Both get the
  // same refusal, and the value declared alongside does not make the change acceptable.
  Declaration to_weighted = Declared("geometry.hole_clearance", {{"clearance", LengthValue(1)}});
  to_weighted.kind = RuleKind::weighted;
  Declaration other_kernel = Declared("geometry.edge_clearance", {{"clearance", LengthValue(1)}});
  other_kernel.kernel = "hole_clearance";
  Declaration weighted = Declared("policy.via_cost", {{"cost", LengthValue(5)}});

  const Applied applied =
      Apply({new_clearance, new_unknown, no_zone, changed, to_weighted, other_kernel, weighted});

  EXPECT_EQ(applied["user.clearance"].status, RuleStatus::unsupported);
  EXPECT_EQ(applied["user.clearance"].status_text,
            "the router reads no new board-wide id for kernel clearance; to change the board-wide rule, declare id "
            "geometry.clearance");
  EXPECT_EQ(applied["user.spacing"].status, RuleStatus::unsupported);
  EXPECT_EQ(applied["user.spacing"].status_text, "no kernel named spacing");
  EXPECT_EQ(applied["user.seed"].status_text, "a new rule names its zone, kind and kernel");

  const RuleEntry& clearance = applied["geometry.clearance"];
  EXPECT_EQ(clearance.zone, RuleZone::geometry);
  EXPECT_EQ(clearance.description,
            "Copper of different nets stays at least this far apart; the default, before classes and areas.");
  EXPECT_EQ(clearance.parameters.at("clearance"), LengthValue(300000));
  EXPECT_EQ(clearance.source, kSource);
  EXPECT_EQ(clearance.weight, std::nullopt);

  const std::string refusal =
      "refused from script:board.rules.lua:4: it changes the rule's kind or kernel, which a script may not";
  EXPECT_EQ(applied["geometry.hole_clearance"].notes, std::vector<std::string>{refusal});
  EXPECT_EQ(applied["geometry.edge_clearance"].notes, std::vector<std::string>{refusal});
  // A declaration without a weight keeps the rule's weight.
  EXPECT_EQ(applied["policy.via_cost"].weight, 1.0);
  // The declared value replaces the old one together with the unit it was declared in.
  EXPECT_EQ(applied["policy.via_cost"].parameters.at("cost"), LengthValue(5));
}

// A scoped width reaching nets without a rule of their own gives them one
// with the declared width; the status and the per-net rules read back agree.
TEST(ApplyDeclarations, ScopedWidthGivesTheNetsTheirOwnRule) {
  // A is net 3 and C is net 7, so two per-net entries should appear beside user.wide itself.
  const Declaration wide =
      Scoped("user.wide", "trace_width", Leaf(Kind::nets, {"A", "C"}), {{"width", LengthValue(300000)}});
  const Applied applied = Apply({wide});

  const RuleEntry& own = applied["user.wide"];
  EXPECT_EQ(own.zone, RuleZone::geometry);
  EXPECT_EQ(own.kind, RuleKind::hard);
  EXPECT_EQ(own.weight, std::nullopt);
  EXPECT_EQ(own.status, RuleStatus::applied);
  EXPECT_EQ(own.status_text, "applied to 2 net(s) as their own rules (geometry.net.*)");
  // The per-net entry names the script as its source, not the "default" that NetBase starts with,
  // so the origin of the width can be traced.
  EXPECT_EQ(applied["geometry.net.3"].source, kSource);

  // The width is declared; clearance, via diameter and via drill are copied from the board-wide
  // values when the net gets its rule.
  const NetRule expected{300000, 250000, 800000, 400000};
  const RoutingConfig derived = DeriveConfig(applied.registry, RoutingConfig{});
  // The list is indexed by net number, so net 7 makes it 8 long. The positions between hold
  // default rules, as net 4 shows, and do not count as rules of their own.
  ASSERT_EQ(derived.net_rules.size(), 8u);
  EXPECT_EQ(derived.net_rules[3], expected);
  EXPECT_EQ(derived.net_rules[7], expected);
  EXPECT_EQ(derived.net_rules[4], NetRule{});
  EXPECT_EQ(derived.ForNet(7).trace_width, 300000);
}

// A net whose own rule already states a width keeps it (a hard width is
// exact); the declaration's status counts only the nets it reached.
TEST(ApplyDeclarations, ScopedWidthStatusFollowsWhatTookEffect) {
  RoutingConfig config;
  // Ten default entries cover nets 0 to 9 without giving any of them a rule of its own. Net 7 then
  // gets a stated width, so the declaration can reach only net 3, which is "1 of 2".
  config.net_rules.resize(10);
  config.net_rules[7] = {200000, 0, 0, 0};
  const Declaration wide =
      Scoped("user.wide", "trace_width", Leaf(Kind::nets, {"A", "C"}), {{"width", LengthValue(300000)}});
  const Applied partly = Apply({wide}, config);
  EXPECT_EQ(partly["user.wide"].status, RuleStatus::applied);
  EXPECT_EQ(partly["user.wide"].status_text,
            "applied to 1 of 2 net(s) as their own rules (geometry.net.*); the own rules of the other 1 keep their "
            "values (see their notes)");
  EXPECT_EQ(partly["geometry.net.7"].notes,
            std::vector<std::string>{"refused from script:board.rules.lua:4: width 200000 -> 300000 loosens a hard rule"});
  // The registry read back must agree with the status text: net 3 took 300000 and net 7 kept
  // 200000.
  const RoutingConfig derived = DeriveConfig(partly.registry, config);
  EXPECT_EQ(derived.net_rules[3].width, 300000);
  EXPECT_EQ(derived.net_rules[7].width, 200000);

  // With net 3 also stating a width, no net is left to reach, and the declaration turns from
  // applied to refused.
  config.net_rules[3] = {250000, 0, 0, 0};
  const Applied none = Apply({wide}, config);
  EXPECT_EQ(none["user.wide"].status, RuleStatus::refused);
  EXPECT_EQ(none["user.wide"].status_text,
            "the own rules of its 2 net(s) keep their values (see the notes of geometry.net.*)");
}

TEST(ApplyDeclarations, ScopedDeclarationsThatTakeNoEffect) {
  // Shared ending of the messages. The same text is the status of a new id and, with the "refused
  // from" prefix, a note on an existing one.
  const std::string only_nets =
      " is applied by the router only to the clearance, trace_width, via_geometry and net_class kernels over nets";
  // Built through Declared because Scoped always assigns a kernel.
  Declaration no_kernel = Declared("user.nokernel", {{"width", LengthValue(1)}});
  no_kernel.scope = Leaf(Kind::nets, {"A"});

  // Each entry fails for its own reason. Z names no net on the board, which is inert and not an
  // error. One unknown parameter x rejects the whole via declaration, valid values included. An
  // area cannot be turned into nets, and hole_clearance has no per-net form. The last two reuse
  // existing ids: with nets the id is the complaint, with an area the scope is, so the scope is
  // judged first.
  const Applied applied = Apply({
      Scoped("user.none", "trace_width", Leaf(Kind::nets, {"Z"}), {{"width", LengthValue(300000)}}),
      Scoped("user.via", "via_geometry", Leaf(Kind::nets, {"A"}),
             {{"diameter", LengthValue(1)}, {"drill", LengthValue(1)}, {"x", LengthValue(1)}}),
      Scoped("user.area", "clearance", Leaf(Kind::area, {"rf"}), {{"clearance", LengthValue(1)}}),
      no_kernel,
      Scoped("user.other", "hole_clearance", Leaf(Kind::nets, {"A"}), {}),
      Scoped("geometry.clearance", "clearance", Leaf(Kind::nets, {"A"}), {{"clearance", LengthValue(1)}}),
      Scoped("geometry.via", "clearance", Leaf(Kind::area, {"rf"}), {{"clearance", LengthValue(1)}}),
  });

  EXPECT_EQ(applied["user.none"].status, RuleStatus::inert);
  EXPECT_EQ(applied["user.none"].status_text, "its scope selects no net on this board");
  EXPECT_EQ(applied["user.via"].status, RuleStatus::unsupported);
  EXPECT_EQ(applied["user.via"].status_text, "kernel via_geometry has no per-net parameter x the router reads");
  EXPECT_EQ(applied["user.area"].status_text, "a scope of area:rf" + only_nets);
  EXPECT_EQ(applied["user.nokernel"].status_text, "a scope of nets:A" + only_nets);
  EXPECT_EQ(applied["user.nokernel"].kernel, "(none)");
  EXPECT_EQ(applied["user.other"].status_text, "a scope of nets:A" + only_nets);
  EXPECT_EQ(applied["geometry.clearance"].notes,
            std::vector<std::string>{
                "refused from script:board.rules.lua:4: a scoped rule needs an id of its own, not an existing one"});
  EXPECT_EQ(applied["geometry.via"].notes,
            std::vector<std::string>{"refused from script:board.rules.lua:4: a scope of area:rf" + only_nets});
  // rfind from position 0 can match only at the start, which makes it a prefix test. No failed
  // declaration may leave a per-net rule behind.
  for (const RuleEntry& entry : applied.registry.entries) {
    EXPECT_NE(entry.id.rfind("geometry.net.", 0), 0u) << entry.id;
  }

  // Without a resolver no scope selects nets.
  Registry registry;
  // The registry starts empty, and the declaration still gets an entry that explains itself. A
  // scope of nets is reported with the same text as an area when there is nothing to resolve it.
  DeclarationSet set;
  set.declarations = {Scoped("user.wide", "trace_width", Leaf(Kind::nets, {"A"}), {{"width", LengthValue(1)}})};
  ApplyDeclarations(registry, set, NetResolver{});
  EXPECT_EQ(registry.Find("user.wide")->status_text, "a scope of nets:A" + only_nets);
}

// A declared value in the wrong unit leaves the declaration unsupported, and
// no net gets a rule it could not read.
TEST(ApplyDeclarations, ScopedValueInTheWrongUnitReachesNoNet) {
  // The number is plausible and only the unit is wrong, which shows that declared units are
  // checked before any net is touched.
  const Applied applied =
      Apply({Scoped("user.wide", "trace_width", Leaf(Kind::nets, {"A"}), {{"width", CountValue(300000)}})});
  EXPECT_EQ(applied["user.wide"].status, RuleStatus::unsupported);
  EXPECT_EQ(applied["user.wide"].status_text, "parameter width is in the wrong unit");
  // Find is used directly because absence is expected here, and Applied's lookup would throw.
  EXPECT_EQ(applied.registry.Find("geometry.net.3"), nullptr);
}

TEST(ApplyDeclarations, TwoScopedDeclarationsOnOneNet) {
  // The first declaration makes the rule of net 3. The second covers class Default, nets 3 and 7,
  // so it tightens the clearance of net 3 from 250000 to 400000 and makes the rule of net 7. The
  // third repeats an id and is refused before it can reach any net.
  const Applied applied = Apply({
      Scoped("user.wide", "trace_width", Leaf(Kind::nets, {"A"}), {{"width", LengthValue(300000)}}),
      Scoped("user.apart", "clearance", Leaf(Kind::net_class, {"Default"}), {{"clearance", LengthValue(400000)}}),
      Scoped("user.wide", "trace_width", Leaf(Kind::nets, {"C"}), {{"width", LengthValue(1)}}),
  });
  std::size_t net_rules = 0;
  for (const RuleEntry& entry : applied.registry.entries) net_rules += entry.id.rfind("geometry.net.", 0) == 0;
  EXPECT_EQ(net_rules, 2u);  // nets 3 and 7, each made once
  const RuleEntry& net3 = applied["geometry.net.3"];
  EXPECT_EQ(net3.parameters.at("width"), LengthValue(300000));
  EXPECT_EQ(net3.parameters.at("clearance"), LengthValue(400000));
  EXPECT_EQ(net3.notes, std::vector<std::string>{"overridden by script:board.rules.lua:4"});
  // Both nets count as reached, whether the rule was made by this declaration or already there.
  EXPECT_EQ(applied["user.apart"].status_text, "applied to 2 net(s) as their own rules (geometry.net.*)");
  EXPECT_EQ(applied["user.wide"].notes,
            std::vector<std::string>{
                "refused from script:board.rules.lua:4: a scoped rule needs an id of its own, not an existing one"});
}

// ---------------------------------------------------------------------------
// Declarations applied to a configuration

TEST(ApplyToConfig, DeclarationsReachTheConfiguration) {
  const Board board = BoardWithNets({{0, ""}, {4, "B"}, {9, "D"}, {11, "E"}});
  RoutingConfig config;
  config.trace_width = 180000;
  config.net_workers = 5;

  // Mapping nets to classes changes nothing by itself; a declaration has to use the class.
  DeclarationSet classes_only;
  classes_only.net_classes = {{"B", "Power"}};
  ExpectSameConfig(ApplyToConfig(config, classes_only, board), config);

  DeclarationSet set;
  set.net_classes = {{"B", "Power"}, {"D", "Power"}};
  set.declarations = {
      Scoped("user.power", "clearance", Leaf(Kind::net_class, {"Power"}), {{"clearance", LengthValue(200000)}}),
      Declared("geometry.trace_width", {{"width", LengthValue(1)}}),  // refused: exact
      Declared("policy.seed", {{"value", CountValue(42)}}),
  };
  const RoutingConfig result = ApplyToConfig(config, set, board);
  // Net 9 is the highest one reached, hence 10 entries. Net 11 is on the board but not in Power,
  // so it does not lengthen the list.
  ASSERT_EQ(result.net_rules.size(), 10u);
  // The clearance of 200000 is below the board-wide 250000 and is still accepted, because these
  // nets had no rule of their own to loosen. The width comes from this configuration's 180000, not
  // from the built-in default.
  EXPECT_EQ(result.net_rules[4], (NetRule{180000, 200000, 800000, 400000}));
  EXPECT_EQ(result.net_rules[9], (NetRule{180000, 200000, 800000, 400000}));
  EXPECT_EQ(result.trace_width, 180000);
  EXPECT_EQ(result.seed, 42u);
  EXPECT_EQ(result.net_workers, 5u);
  // A second run from the same inputs gives the same result, so the first one left the
  // configuration and the declarations unchanged.
  ExpectSameConfig(ApplyToConfig(config, set, board), result);

  DeclarationSet nowhere;
  nowhere.declarations = {
      Scoped("user.wide", "trace_width", Leaf(Kind::nets, {"Z"}), {{"width", LengthValue(300000)}})};
  // Net 1 is not on the board, yet its values must survive the trip through the registry when no
  // declaration takes effect.
  config.net_rules = {{}, {1, 2, 3, 4}};
  ExpectSameConfig(ApplyToConfig(config, nowhere, board), config);
}

}  // namespace
}  // namespace router::rules
