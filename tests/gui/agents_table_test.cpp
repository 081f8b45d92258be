// The Agents tab's rows from a status, its filters, search, grouping and
// machine summaries, and the tab drawn without a window: its head before a
// status and with one, and the clicks that queue actions for the watch.

#include "gui/agents_table.h"

#include <gtest/gtest.h>

#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

cluster::ClusterAgentProgress Agent(std::int64_t id, std::string name, std::string host, std::string state = "idle") {
  cluster::ClusterAgentProgress agent;
  agent.agent_id = id;
  agent.name = std::move(name);
  agent.hostname = std::move(host);
  agent.state = std::move(state);
  agent.machine_id = "machine-" + agent.hostname;
  agent.address = "10.0.0.1";
  agent.listen_port = 7000;
  agent.version = "1.0";
  return agent;
}

cluster::LanAgentEntry Lan(std::string machine, std::string host, bool ours = false) {
  cluster::LanAgentEntry entry;
  entry.agent.machine_id = std::move(machine);
  entry.agent.hostname = std::move(host);
  entry.agent.name = "lan";
  entry.agent.state = "idle";
  entry.agent.address = "10.0.0.9:7001";
  entry.ours = ours;
  return entry;
}

cluster::ClusterStatusView::Paired Paired(std::int64_t id, std::string name, std::string host) {
  cluster::ClusterStatusView::Paired paired;
  paired.agent_id = id;
  paired.name = std::move(name);
  paired.hostname = std::move(host);
  paired.address = "10.0.0.7:7002";
  paired.state = "never registered here";
  paired.probe = "refused: connection refused";
  return paired;
}

// A status of every kind of row: two registered agents on "alpha" (one
// without a name, one busy), one without an address or port on "beta",
// LAN entries of which only one is new, and paired agents of which one is
// registered.
cluster::ClusterStatusView MixedStatus() {
  cluster::ClusterStatusView status;
  status.reachable = true;
  status.server = "127.0.0.1:4000";
  status.agents.push_back(Agent(1, "", "alpha"));
  cluster::ClusterAgentProgress busy = Agent(2, "worker", "alpha", "busy");
  busy.job_id = 17;
  busy.progress_permille = 455;
  busy.detail = "routing";
  status.agents.push_back(busy);
  cluster::ClusterAgentProgress bare = Agent(3, "bare", "beta");
  bare.listen_port = 0;
  bare.version = "2.0";
  status.agents.push_back(bare);
  cluster::ClusterAgentProgress unaddressed = Agent(4, "quiet", "beta");
  unaddressed.address.clear();
  unaddressed.version = "2.0";
  status.agents.push_back(unaddressed);
  status.lan.push_back(Lan("machine-alpha", "alpha"));        // a registered machine
  status.lan.push_back(Lan("machine-gamma", "Gamma", true));  // ours
  status.lan.push_back(Lan("machine-delta", "delta"));
  status.lan.push_back(Lan("machine-delta", "delta"));  // the same machine again
  status.paired.push_back(Paired(2, "worker", "alpha"));
  status.paired.push_back(Paired(8, "", "epsilon"));
  return status;
}

TEST(AgentRows, EachAgentOnceFromItsBestSource) {
  std::map<std::int64_t, bool> pending;
  const std::vector<Row> rows = AgentRows(MixedStatus(), pending);
  ASSERT_EQ(rows.size(), 6u);
  struct Expected {
    const char* name;
    const char* address;
    const char* works_for;
    const char* registered;
    bool ours, paired, forgettable;
  };
  const Expected expected[] = {
      {"agent 1", "10.0.0.1:7000", "this server", "registered", true, false, false},
      {"worker", "10.0.0.1:7000", "this server", "registered", true, true, false},
      {"bare", "10.0.0.1 (no port)", "this server", "registered", true, false, false},
      {"quiet", "-", "this server", "registered", true, false, false},
      {"lan", "10.0.0.9:7001", "no server", "-", false, false, false},
      {"agent 8", "10.0.0.7:7002", "-", "refused: connection refused", false, true, true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].address, expected[i].address);
    EXPECT_EQ(rows[i].works_for, expected[i].works_for);
    EXPECT_EQ(rows[i].registered_text, expected[i].registered);
    EXPECT_EQ(rows[i].ours, expected[i].ours);
    EXPECT_EQ(rows[i].paired, expected[i].paired);
    EXPECT_EQ(rows[i].forgettable, expected[i].forgettable);
  }
  EXPECT_EQ(rows[4].hostname, "delta");
  EXPECT_EQ(rows[4].cluster, "-");

  // What agents say of themselves on the network cannot act on a terminal
  // or a log line.
  cluster::ClusterStatusView status;
  status.lan.push_back(Lan("machine-x", "evil\x1b[2J\n"));
  EXPECT_EQ(AgentRows(status, pending)[0].hostname, "evil\\x1B[2J\\x0A");
}

TEST(AgentRows, AnAskedJobsValueShowsUntilTheStatusReportsIt) {
  std::map<std::int64_t, bool> pending{{1, false}, {99, true}};
  cluster::ClusterStatusView status = MixedStatus();
  EXPECT_FALSE(AgentRows(status, pending)[0].takes_jobs);
  EXPECT_EQ(pending.size(), 2u);
  status.agents[0].takes_jobs = false;
  EXPECT_FALSE(AgentRows(status, pending)[0].takes_jobs);
  // Caught up: the entry goes; one for an agent not in the status stays.
  EXPECT_EQ(pending, (std::map<std::int64_t, bool>{{99, true}}));
}

TEST(AgentRows, FiltersAndSearchKeepTheirRows) {
  std::map<std::int64_t, bool> pending;
  const std::vector<Row> rows = AgentRows(MixedStatus(), pending);
  struct Case {
    std::int32_t filter;
    const char* search;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0, "", {"agent 1", "worker", "bare", "quiet", "lan", "agent 8"}},
      {1, "", {"agent 1", "worker", "bare", "quiet"}},
      {2, "", {"lan", "agent 8"}},
      {3, "", {"worker"}},
      {4, "", {"agent 1", "bare", "quiet", "lan"}},
      {5, "", {"agent 8"}},
      {6, "", {"worker", "agent 8"}},
      {42, "", {"agent 1", "worker", "bare", "quiet", "lan", "agent 8"}},
      // Capitals find small letters; the machine id is not searched.
      {0, "DELTA", {"lan"}},
      {0, "machine-delta", {}},
      {0, "no port", {"bare"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> kept;
    for (const Row& row : rows) {
      if (RowKept(row, c.filter, Lowered(c.search))) kept.push_back(row.name);
    }
    EXPECT_EQ(kept, c.names) << c.filter << " " << c.search;
  }
  // An idle-state agent with a job is not idle.
  Row odd = rows[0];
  odd.job_id = 3;
  EXPECT_FALSE(RowKept(odd, 4, ""));
}

TEST(AgentRows, MachinesInByteOrderTheirRowsByName) {
  std::map<std::int64_t, bool> pending;
  const std::vector<Row> rows = AgentRows(MixedStatus(), pending);
  std::vector<const Row*> all;
  for (const Row& row : rows) all.push_back(&row);
  const auto machines = ByMachine(all);
  std::vector<std::string> order;
  for (const auto& [name, list] : machines) {
    order.push_back(name);
    for (const Row* row : list) order.push_back("  " + row->name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "  agent 1", "  worker", "beta", "  bare", "  quiet", "delta",
                                             "  lan", "epsilon", "  agent 8"}));
}

TEST(MachineSummary, CountedAndCommonValues) {
  Row a;
  a.state = "idle";
  a.version = "1.0";
  Row b = a;
  b.state = "busy";
  b.version = "";
  Row c = a;
  const RowKey state = [](const Row& row) { return row.state; };
  const RowKey version = [](const Row& row) { return row.version; };
  EXPECT_EQ(Counted({&a, &b, &c}, state), "2 idle, 1 busy");
  EXPECT_EQ(Counted({&b, &a}, state), "1 busy, 1 idle");
  EXPECT_EQ(Counted({}, state), "");
  // A version then none is mixed; none then a version is that version.
  EXPECT_EQ(CommonValue({&a, &b}, version), "mixed");
  EXPECT_EQ(CommonValue({&b, &a}, version), "1.0");
  EXPECT_EQ(CommonValue({&b}, version), "");
  EXPECT_EQ(CommonValue({&a, &c}, version), "1.0");
  EXPECT_EQ(HostPart("10.0.0.1:7000"), "10.0.0.1");
  EXPECT_EQ(HostPart("10.0.0.1 (no port)"), "10.0.0.1 (no port)");
}

// The Agents tab in a window of its own, as the main area draws it.
class AgentsTab : public ::testing::Test {
 protected:
  void Frame() {
    frames_.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1400, 860));
      ui::Begin("##main");
      canvas_.DrawAgentsTab();
      ImGui::End();
    });
  }
  // A click, then the frame that shows what it changed.
  void Click(std::string_view id) {
    ClickOn(frames_, id, [&] { Frame(); });
    Frame();
  }
  void Show(cluster::ClusterStatusView status) {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    canvas_.cluster_status = std::move(status);
    canvas_.cluster_status_time = 1;
  }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
};

TEST_F(AgentsTab, BeforeAStatusItAsksAndWithOneItCountsAgentsAndJobs) {
  Frame();
  EXPECT_TRUE(canvas_.agents_tab_drawn);
  EXPECT_TRUE(TextHolds("Asking the server...")) << LastFrameText();
  EXPECT_TRUE(TextHolds("No server reached yet.")) << LastFrameText();
  cluster::ClusterStatusView unreached;
  unreached.message = "no status from 127.0.0.1:9 (connection refused)";
  Show(unreached);
  Frame();
  EXPECT_TRUE(TextHolds("no status from 127.0.0.1:9 (connection refused)")) << LastFrameText();
  EXPECT_TRUE(TextHolds("No server reached yet."));

  cluster::ClusterStatusView status = MixedStatus();
  status.queued = 1;
  status.running = 2;
  status.completed = 3;
  status.failed = 4;
  Show(status);
  Frame();
  EXPECT_TRUE(TextHolds("127.0.0.1:4000: 4 agent(s), 1 busy")) << LastFrameText();
  EXPECT_TRUE(TextHolds("Jobs: 1 queued, 2 running, 3 completed, 4 failed"));
  EXPECT_TRUE(TextHolds("6 of 6 agent(s), 4 machine(s)")) << LastFrameText();
  EXPECT_TRUE(TextHolds("alpha  (2 agent(s), 1 busy)")) << LastFrameText();
  EXPECT_TRUE(TextHolds("1 idle, 1 busy")) << LastFrameText();
  EXPECT_TRUE(TextHolds("1 job(s)  45 %"));

  // Filtered to nothing: the header only.
  canvas_.Settings().view.agent_filter = 3;
  std::snprintf(canvas_.agent_search.data(), canvas_.agent_search.size(), "%s", "EPSILON");
  Frame();
  EXPECT_TRUE(TextHolds("0 of 6 agent(s), 0 machine(s)")) << LastFrameText();
  EXPECT_TRUE(TextHolds("Machine / agent"));
  cluster::ClusterStatusView empty;
  empty.reachable = true;
  empty.server = "127.0.0.1:4000";
  Show(empty);
  Frame();
  EXPECT_TRUE(TextHolds("No agents connected, paired or on the network.")) << LastFrameText();
}

TEST_F(AgentsTab, ClicksQueueTheirActionsForTheWatch) {
  cluster::ClusterStatusView status = MixedStatus();
  status.lan.push_back(Lan("machine-zeta", "zeta"));
  Show(status);
  Frame();
  Frame();
  // Take on one machine, then on another within the round: only the second.
  // (The first's message moves the table down a line.)
  for (int nth = 0; nth < 2; ++nth) {
    std::vector<NotedRect> takes;
    for (const NotedItem& item : LastFrameItems()) {
      if (item.id == "Take") takes.push_back(item.rect);
    }
    ASSERT_EQ(takes.size(), 2u);
    const NotedRect& rect = takes[static_cast<std::size_t>(nth)];
    ClickAt(frames_, ImVec2((rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2), [&] { Frame(); });
    Frame();
  }
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    EXPECT_EQ(canvas_.pending_takes, std::vector<std::string>{"machine-zeta"});
    EXPECT_EQ(canvas_.action_message, "taking 1 agent(s) of zeta...");
  }
  // Updates accumulate.
  Click("Update");
  Click("Update");
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    EXPECT_EQ(canvas_.pending_updates, (std::vector<std::int64_t>{1, 2, 1, 2}));
    EXPECT_EQ(canvas_.action_message, "asking alpha to update...");
  }
  // The machine's box: all take jobs, so a click switches all off, and the
  // rows show the asked value at once.
  Click("##machine-jobs");
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    ASSERT_EQ(canvas_.pending_job_switches.size(), 1u);
    EXPECT_EQ(canvas_.pending_job_switches[0].agent_ids, (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(canvas_.pending_job_switches[0].take_jobs);
  }
  EXPECT_EQ(canvas_.pending_job_values, (std::map<std::int64_t, bool>{{1, false}, {2, false}}));
  Frame();
  EXPECT_EQ(Drawn("##machine-jobs")->tooltip, "0 of 2 take jobs.");

  // Open alpha: its rows' Log asks for that agent's log.
  Click("##machine");
  Frame();
  const NotedItem* jobs = Drawn("##jobs");
  ASSERT_NE(jobs, nullptr);
  EXPECT_EQ(jobs->tooltip, "Takes no jobs.");
  EXPECT_FALSE(TextHolds("1.0")) << "an open machine's rows show no version";
  EXPECT_TRUE(TextHolds("2.0")) << "a closed machine's row shows it";
  Click("Log");
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    EXPECT_TRUE(canvas_.log_requested);
    EXPECT_EQ(canvas_.log_request_agent, 1);
    EXPECT_EQ(canvas_.log_title, "agent 1 (alpha)");
    EXPECT_EQ(canvas_.log_status, "asking the agent...");
  }
  EXPECT_TRUE(canvas_.log_window_open);

  // Forget on epsilon asks first; Forget in the popup queues it.
  Click("Forget");
  Frame();
  EXPECT_TRUE(TextHolds("Forget 1 agent(s) of epsilon?")) << LastFrameText();
  Click("##forget-machine::Forget");
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    EXPECT_EQ(canvas_.pending_forgets, std::vector<std::int64_t>{8});
    EXPECT_EQ(canvas_.action_message, "forgetting 1 agent(s) of epsilon...");
  }
  EXPECT_TRUE(canvas_.forget_popup_agents.empty());
  Frame();
  EXPECT_TRUE(TextHolds("forgetting 1 agent(s) of epsilon..."));
}

}  // namespace
}  // namespace router::gui
