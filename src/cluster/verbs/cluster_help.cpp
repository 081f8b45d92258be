/*
 * Holds the help of the cluster verbs as tables and turns an entry into the text --help prints.
 * MakeHelps joins the four group functions into one list, which ClusterVerbHelps builds on its
 * first call and keeps. ClusterHelpAskedFor finds out whose help a command line wants, and
 * ClusterHelpText looks that verb up and lays out its usage, wrapped summary and options. The
 * tables are text only: no option is parsed or enforced here, so a default or rule that changes
 * elsewhere has to be changed here by hand.
 */
#include "cluster/verbs/cluster_help.h"

#include <utility>

namespace router::cluster {
namespace {

// Compares the whole word, so neither "--help=submit" nor "-help" counts as asking for help.
bool IsHelpWord(std::string_view word) { return word == "--help" || word == "-h"; }

// The options --submit and --submit-search share.
std::vector<ClusterOption> RouteJobOptions(std::vector<ClusterOption> options) {
  // Only options that mean the same for both verbs belong here. --variants does not, since its
  // default is 1 for --submit and 4 for --submit-search, so each verb passes its own row in.
  const std::vector<ClusterOption> shared = {
      {"--output", "FILE", "none", "where the best job's routed copy is written; it must not exist"},
      {"--no-wait", "", "wait", "queue the jobs and end; --cluster-status and --cluster-fetch follow them later"},
      {"--max-attempts", "N", "the server's", "attempts each job is given before it fails"},
      {"--min-memory-mb", "N", "0", "only agents with this much memory take the jobs"},
      {"--require", "TEXT", "none", "a requirement an agent must meet (may be given more than once)"},
      {"--build", "[PLATFORM=]FILE", "this agent's own program",
       "run the jobs with this program build, uploaded at once; agents run it only with --allow-pinned-builds and "
       "its digest in their trusted-builds.txt"},
      {"routing flags", "", "the configuration's",
       "any other word goes to the route as a --route-combined option, with this user's routing settings"},
  };
  // The verb's own options come first and the shared ones after them, which keeps the "routing
  // flags" row last: it speaks of any other word, so it reads correctly only below all the named
  // options.
  options.insert(options.end(), shared.begin(), shared.end());
  return options;
}

// The server and the worker.
std::vector<ClusterVerbHelp> ProgramHelps() {
  // A row gives name, value, default and meaning, the order in which ClusterHelpText prints them.
  // An empty value marks a flag, and its default then tells what happens without it: --pair prints
  // as "--pair  [default: off]". Long texts are adjacent string literals, which the compiler joins
  // with nothing between them, so each piece but the last must end in a blank. The time defaults
  // of --serve relate to each other: at a heartbeat every 5000 ms, 15000 ms of silence is three
  // heartbeats and the 30000 ms lease six.
  return {
      {"--serve",
       "--serve [HOST:]PORT [options]",
       "Runs a cluster server in this console until Ctrl-C; a bare PORT listens on every interface. Its token is "
       "the \"token\" of pairing.json in its state folder: clients and workers read it from QUORVEL_CLUSTER_TOKEN "
       "or cluster.token.",
       {
           {"--server-dir", "DIR", "router-server",
            "the state folder: server.log, cluster.sqlite, blobs, logs and pairing.json"},
           {"--pairing-file", "FILE", "pairing.json in the state folder", "the pairing file (the cluster's token)"},
           {"--pair", "", "off", "pairing mode: an agent that registers without the token is recorded and enrolled"},
           {"--paired-only", "", "off", "serve paired agents only"},
           {"--cluster", "NAME", "none", "the cluster's name, which discovery answers for"},
           {"--discovery-port", "PORT", "8890", "the UDP port discovery is answered on; 0 answers none"},
           {"--advertise", "HOST:PORT", "none", "the address agents are told to use when it is not this one"},
           {"--heartbeat-ms", "MS", "5000", "how often agents send a heartbeat (at least 50)"},
           {"--lease-ms", "MS", "30000", "how long a job stays an agent's without a heartbeat (at least 50)"},
           {"--offline-after-ms", "MS", "15000", "silence after which an agent counts as offline (at least 50)"},
           {"--max-attempts", "N", "5", "attempts a job is given unless its submission says; 0 counts as 1"},
           {"--no-backups", "", "backups on", "never start a backup attempt of a slow job"},
           {"--backup-factor", "X", "1.5",
            "a job running this many times its kind's median run time gets a backup attempt; 0 turns the rule off"},
           {"--stall-min", "M", "10", "a job whose progress stands this many minutes gets a backup; 0 turns it off"},
           {"--minimum-client-version", "x.y.z", "0.0.0", "agents older than this are told to update"},
           {"--client-package", "[PLATFORM=]FILE", "none",
            "offer this program build to agents that need an update (may be given more than once)"},
           {"--client-version", "x.y.z", "this build's", "the version of the offered builds"},
       }},
      {"--server",
       "--server HOST:PORT|discover [options]",
       "Runs this machine as an agent (a worker) of the server until Ctrl-C: the first Ctrl-C finishes the job in "
       "hand and offers its result once (a result the server does not take stays kept for the next start), a "
       "second stops it at once. Its token is read from QUORVEL_CLUSTER_TOKEN, else cluster.token "
       "in the settings folder, else its identity file once enrolled by a server in pairing mode.",
       {
           {"--name", "NAME", "none", "the agent's name in the server's lists"},
           {"--cluster", "NAME", "none", "the cluster it joins and asks for in discovery"},
           {"--state-dir", "DIR", "$XDG_STATE_HOME/quorvel/agent (~/.local/state/quorvel/agent)",
            "its lock, identity, kept results, scratch and logs/worker.log"},
           {"--jobs", "N|auto", "auto", "jobs at once, each on a worker of its own (auto: one per 512 MB, at most one "
                                        "per thread)"},
           {"--threads", "N", "the machine's", "helper threads of all jobs together"},
           {"--max-jobs", "N", "0 (no limit)", "stop after this many jobs"},
           {"--exit-when-idle", "SECONDS", "never", "stop after this long without work; 0 at the first idle moment"},
           {"--exit-with-parent", "PID", "none", "stop at once when that process ends"},
           {"--listen", "[HOST:]PORT", "none", "answer probes of a pairing server there; a bare port on every interface"},
           {"--beacon-port", "PORT", "8891", "the UDP port LAN listings and takes are answered on; 0 answers none"},
           {"--discovery-port", "PORT", "8890", "the UDP port a discover search asks on"},
           {"--log-level", "error|warn|info|debug", "info", "the lines it logs"},
           {"--feature", "NAME", "none", "a feature it announces (may be given more than once)"},
           {"--auto-update", "", "off", "fetch and stage updates the server or the release feed offers, then end with "
                                        "75 (the agent program installs them)"},
           {"--update-feed", "URL", "the maker's feed", "the release feed; {platform} in it is filled in"},
           {"--update-interval-min", "M", "30", "how often the release feed is asked"},
           {"--no-internet-updates", "", "asked", "never ask the release feed; updates come from the server only"},
           {"--ephemeral", "", "off", "a temporary state folder and a new identity every start; no log file"},
           {"--reset-identity", "", "off", "forget the stored identity: the server sees a new machine"},
           {"--pin-cores", "", "off", "pin each job to a core of its own"},
           {"--leave-first-core", "", "off", "with --pin-cores, leave the first core to the desktop"},
           {"--allow-pinned-builds", "", "off", "run jobs pinned to another build whose digest is in "
                                                "trusted-builds.txt of the state folder"},
           {"--no-benchmark", "", "benchmark on", "skip the start-up benchmark; the agent reports no score"},
           {"--no-nested-rounds", "", "on", "its jobs hand no work back to the cluster"},
       }},
  };
}

// The submissions of jobs and searches.
std::vector<ClusterVerbHelp> SubmissionHelps() {
  // The two board verbs pass their own options through RouteJobOptions. --submit-probe lists
  // --no-wait itself instead, because the other shared options concern routed boards or the choice
  // of agents and its help does not offer them.
  return {
      {"--submit",
       "--submit HOST:PORT BOARD.kicad_pcb [options] [routing flags]",
       "Routes a KiCad board on the cluster as one route job per variant, watches them, and writes the variant "
       "with the fewest connections left. Ends as --route-board does for the same board (5 with connections left, 4 "
       "with its blocked: lines, 7 or 8 for an --output it cannot write, refused before anything is sent); Ctrl-C "
       "ends the watch and leaves the jobs on the server.",
       RouteJobOptions({
           {"--variants", "N", "1", "route jobs of the same board, each with its own variant number; 0 counts as 1"},
           {"--mode", "full|grid", "full", "the whole route, or its grid stage only"},
       })},
      {"--submit-probe",
       "--submit-probe HOST:PORT [options]",
       "Puts probe jobs (which route nothing) on the server and watches them: a cluster tested end to end.",
       {
           {"--count", "N", "1", "probe jobs"},
           {"--duration-ms", "MS", "2000", "how long each probe runs"},
           {"--fail", "TEXT", "none", "the probes fail with this text"},
           {"--no-wait", "", "wait", "queue them and end"},
       }},
      {"--submit-search",
       "--submit-search HOST:PORT BOARD.kicad_pcb [options] [routing flags]",
       "Runs a multi-round route search of a board on the cluster, watches it and writes its best board.",
       RouteJobOptions({
           {"--variants", "N", "4", "route jobs of the first round"},
           {"--keep", "K", "2", "boards kept after each round"},
           {"--rounds", "R", "1", "rounds"},
           {"--continuations", "C", "1", "jobs that continue each kept board in the next round"},
           {"--budget-min", "M", "0 (none)", "the search's time budget in minutes"},
       })},
  };
}

// The views and orders of a running cluster.
std::vector<ClusterVerbHelp> AdministrationHelps() {
  // One text for every verb that takes an agent id. It views a string literal, which lives as long
  // as the program, so the entries may go on using it after this function has returned.
  const std::string_view admin_id = "the id is the agent's number in --cluster-status";
  // The AGENT rows use an option row for a positional argument: the name is the word from the
  // usage line, and "required" fills the place of the default. Verbs with an empty option list get
  // no "options:" heading. The words here must match those in AdminPath and RunOperatorVerb letter
  // for letter, or the help describes a verb that is not dispatched under that name.
  return {
      {"--cluster-status",
       "--cluster-status HOST:PORT",
       "Prints the server's job counts, the queued jobs no connected agent can run, one line per job (its id, "
       "state, type, board and attempts) and one per agent.",
       {}},
      {"--cluster-fetch",
       "--cluster-fetch HOST:PORT JOB --source BOARD --output FILE",
       "Writes a finished route job's copper as a routed copy of the board it was routed from. Ends as "
       "--route-board does for the same copy: 7 when FILE is there already, 5 with connections left.",
       {
           {"--source", "BOARD", "required", "the board the job was routed from (its SHA-256 is checked)"},
           {"--output", "FILE", "required", "the routed copy; it must not exist"},
       }},
      {"--cluster-cancel", "--cluster-cancel HOST:PORT JOB", "Cancels a job, queued or running.", {}},
      {"--cluster-drain",
       "--cluster-drain HOST:PORT AGENT",
       "Lets an agent finish its job in hand and take no other; its worker then stops.",
       {{"AGENT", "", "required", admin_id}}},
      {"--cluster-resume",
       "--cluster-resume HOST:PORT AGENT",
       "Lets a drained agent take jobs again once its worker runs.",
       {{"AGENT", "", "required", admin_id}}},
      {"--cluster-jobs-off",
       "--cluster-jobs-off HOST:PORT AGENT",
       "The agent takes no new jobs; a job it holds runs to its end.",
       {{"AGENT", "", "required", admin_id}}},
      {"--cluster-jobs-on", "--cluster-jobs-on HOST:PORT AGENT", "The agent takes jobs again.",
       {{"AGENT", "", "required", admin_id}}},
      {"--cluster-forget",
       "--cluster-forget HOST:PORT AGENT",
       "Removes an agent that is not connected from the server and its pairing file.",
       {{"AGENT", "", "required", admin_id}}},
      {"--cluster-log", "--cluster-log HOST:PORT AGENT", "Prints an agent's recent log lines as the server holds them.",
       {{"AGENT", "", "required", admin_id}}},
      {"--cluster-probe",
       "--cluster-probe HOST:PORT",
       "Has the server probe its paired agents and prints one line each; fails when one did not answer.",
       {}},
  };
}

// What runs on this machine alone: the benchmark, a pinned job, releases and updates.
std::vector<ClusterVerbHelp> LocalHelps() {
  // These entries have no option rows, so their help ends after the summary and the usage line
  // alone has to show every option they take.
  return {
      {"--benchmark", "--benchmark", "Routes the built-in benchmark board here and prints the agent's score.", {}},
      {"--execute-job", "--execute-job DIR", "Runs the pinned job of a job folder (what a worker starts).", {}},
      {"--release-keygen", "--release-keygen KEYFILE", "Makes a release signing key; the file must not exist.", {}},
      {"--release-manifest",
       "--release-manifest --key KEYFILE --platform P --version V --url URL --file FILE --output MANIFEST",
       "Signs a release manifest of a program build.",
       {}},
      {"--check-update",
       "--check-update [--update-feed URL] [--platform P]",
       "Asks the release feed whether a newer program is offered.",
       {}},
  };
}

// Every cluster verb's help, in the order --help lists them.
std::vector<ClusterVerbHelp> MakeHelps() {
  std::vector<ClusterVerbHelp> helps;
  // A loop over function pointers, called in the order of the list, which is also the order of the
  // finished help. A new group has to be added here; otherwise ClusterHelpText does not find its
  // verbs and ClusterHelpAskedFor does not recognise them.
  for (std::vector<ClusterVerbHelp> (*group)() :
       {&ProgramHelps, &SubmissionHelps, &AdministrationHelps, &LocalHelps}) {
    // The range-for keeps the vector that group() returns alive for the whole loop, and nobody
    // else holds it, so its entries can be moved out rather than copied.
    for (ClusterVerbHelp& help : group()) helps.push_back(std::move(help));
  }
  return helps;
}

}  // namespace

const std::vector<ClusterVerbHelp>& ClusterVerbHelps() {
  // Built on the first call and once only, even when threads make that call together, as the
  // language guarantees for a local static. The reference returned stays valid until the program
  // ends, so callers may hold on to it and to its entries.
  static const std::vector<ClusterVerbHelp> helps = MakeHelps();
  return helps;
}

namespace {

// The words of `text` in lines of at most `width` characters.
std::string Wrapped(std::string_view text, std::size_t width) {
  // Greedy filling: `line` is the length of the current output line, and a word goes onto it while
  // it still fits with the blank before it. With width 10, "run the jobs now" gives "run the" (3 +
  // 1 + 3 = 7); "jobs" would make 7 + 1 + 4 = 12, so it starts a new line, and "now" joins it at
  // 8.
  std::string out;
  std::size_t line = 0;
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    // For the last word `end` is npos, and substr then takes everything that is left.
    const std::string_view word = text.substr(0, end);
    // The test for line > 0 lets a word longer than the width stand whole on a line of its own,
    // and keeps such a word from opening the text with an empty line. Words are not split, so a
    // long path or URL can exceed the width.
    if (line > 0 && line + 1 + word.size() > width) {
      out += '\n';
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += word;
    line += word.size();
    // The end needs its own case: npos + 1 wraps round to 0, so substr would return the same text
    // again and the loop would never finish. Otherwise the text moves past the blank, which the
    // next round writes again or replaces by a line break.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  // Ends with a line feed for every input; an empty text gives just that line feed.
  return out + '\n';
}

}  // namespace

// The lookup is an exact match on the verb, and nothing is returned for an unknown one.
// ClusterHelpAskedFor relies on that to tell cluster verbs from other words.
std::optional<std::string> ClusterHelpText(std::string_view verb) {
  for (const ClusterVerbHelp& help : ClusterVerbHelps()) {
    if (help.verb != verb) continue;
    // The width of 100 applies to the summary only; the usage line and the meanings of the options
    // are printed unwrapped, however long they are.
    std::string text = "usage: quorvel_cli " + std::string(help.usage) + "\n\n" + Wrapped(help.summary, 100);
    if (!help.options.empty()) text += "\noptions:\n";
    for (const ClusterOption& option : help.options) {
      text += "  " + std::string(option.name);
      // A flag has an empty value and skips this, so no stray blank stands between its name and
      // the default.
      if (!option.value.empty()) text += " " + std::string(option.value);
      text += "  [default: " + std::string(option.fallback) + "]\n";
      text += "      " + std::string(option.meaning) + "\n";
    }
    return text;
  }
  return std::nullopt;
}

// Two forms are recognised: the help word before the verb, and the help word anywhere after it.
// The result is a view of the caller's words, so the text behind them must outlive it.
std::optional<std::string_view> ClusterHelpAskedFor(const app::CliWords& words) {
  // This form takes exactly two words, as in "--help --submit". With a third word the command
  // falls through to the next test, where "--help" is not a cluster verb, and nothing is returned.
  if (words.size() == 2 && IsHelpWord(words[0]) && ClusterHelpText(words[1])) return words[1];
  // The emptiness test has to come first, since words[0] is read right after it.
  if (words.empty() || !ClusterHelpText(words[0])) return std::nullopt;
  // Starts after the verb and looks at every word, whatever its place: "--submit HOST:PORT
  // board.kicad_pcb --help" asks for the help of --submit, and so does a help word standing where
  // an option's value would be.
  for (std::size_t at = 1; at < words.size(); ++at) {
    if (IsHelpWord(words[at])) return words[0];
  }
  return std::nullopt;
}

}  // namespace router::cluster
