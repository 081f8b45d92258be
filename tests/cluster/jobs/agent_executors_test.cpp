// A worker made with the agent's executors against a real cluster server on
// 127.0.0.1: it announces the product job type and answers a product route,
// fetching the board and sending the trace back as blobs of that server.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/product/product_job.h"
#include "cluster/jobs/agent_executors.h"
#include "core/sha256.h"
#include "kicad/kicad_reader.h"

#include "../worker/worker_test_support.h"

namespace router::cluster {
namespace {

using namespace cluster::test;

// Reads in binary mode so that the digest is taken over the exact bytes on disk. A file that
// cannot be opened gives an empty string and no error.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AgentExecutors, EveryJobTypeAnAgentRunsHasItsExecutor) {
  const cluster::ExecutorTable executors = AgentExecutors();
  for (const char* type : {"probe", "product", "route", "transaction"}) EXPECT_EQ(executors.count(type), 1U) << type;
}

TEST(AgentExecutors, AWorkerAnswersAProductRouteThroughTheServer) {
  const cluster::ExecutorTable executors = AgentExecutors();
  ASSERT_EQ(executors.count("product"), 1U);
  ASSERT_EQ(executors.count("probe"), 1U);

  cluster::ServerSettings server_settings;
  server_settings.heartbeat_interval_ms = 50;
  server_settings.lease_ms = 2000;
  server_settings.offline_after_ms = 1500;
  TestHost host(server_settings);
  const std::string board = FileText(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb");
  // The board must be on the server before the job is submitted, since the job names it only by
  // its digest and the worker fetches it from there.
  ASSERT_EQ(host.Call("POST", "/v1/blobs", board).status, 201);

  json::ObjectWriter entry;
  entry.Text("name", "amp.kicad_pcb").Text("sha256", Sha256Hexadecimal(board));
  app::ProductJobInputs inputs;
  // The window names its trace by a path of its own machine; the job carries
  // only the name.
  inputs.trace_path = (host.scratch.path / "window" / "amp.rtrace.jsonl").string();
  inputs.trace_level = 1;
  // The payload holds the board's name and digest but not its contents.
  const std::int64_t job = Submit(host, "product", app::ProductJobPayload(entry.Str(), "[]", inputs, 0));

  SinkLines sink;
  cluster::WorkerSettings settings =
      SettingsFor({"127.0.0.1", host.Port()}, host.token, host.scratch.path / "agent", sink);
  settings.max_jobs = 1;
  RunningWorker running(settings, executors);
  // The worker runs in the background while this waits; it is joined only once the job has ended.
  const json::Value record = WaitForJobEnd(host, job);
  ASSERT_EQ(TextOf(record, "state"), "completed") << json::Write(record);
  EXPECT_EQ(running.Join(), cluster::kWorkerStopped);

  const json::Value* result = json::Find(*std::get<json::kObjectIndex>(record.data), "result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(TextOf(*result, "board_sha256"), Sha256Hexadecimal(board));
  EXPECT_EQ(TextOf(*result, "trace_note"), "");
  // Checked for being empty before it goes into the path below, so a job without a trace fails
  // here with the whole result printed.
  const std::string trace_sha256 = TextOf(*result, "trace_sha256");
  ASSERT_FALSE(trace_sha256.empty()) << json::Write(*result);
  const Exchange trace = host.Call("GET", "/v1/blobs/" + trace_sha256);
  ASSERT_EQ(trace.status, 200);
  // The digest is worked out again from the fetched bytes, which shows that the blob is the very
  // trace the result names.
  EXPECT_EQ(Sha256Hexadecimal(trace.body), trace_sha256);
  EXPECT_NE(trace.body.find("\"source_name\":\"amp.kicad_pcb\""), std::string::npos);

  app::ProductState window;
  // The result is read back against a window that holds the same board. It is loaded from the test
  // data under the name amp.kicad_pcb, the name the job gave it.
  window.LoadNative(kicad::KicadReader{}.Read(std::filesystem::path(QUORVEL_TEST_DATA) /
                                              "two_nets_unrouted_kicad6.kicad_pcb"),
                    host.scratch.path / "amp.kicad_pcb");
  const app::AgentRouteResult read = app::ReadRouteResult(*result, window);
  // The run is optional, and a result that cannot be read leaves it empty with the reason in
  // `error`, so it is asserted before use.
  ASSERT_TRUE(read.run) << read.error;
  EXPECT_TRUE(read.run->Routed());
  EXPECT_EQ(read.files.trace_sha256, trace_sha256);
}

}  // namespace
}  // namespace router::cluster
