/*
 * Pins the JSON form of the records for hello, wake, registration and heartbeat. A record is
 * written with ToJson, and the text is either read back through the matching FromJson reader and
 * compared with the record, or compared byte for byte with a literal, so that key order counts
 * too. Hand-written texts cover what a writer does not produce, such as an absent optional key.
 * The tests share no state.
 */
#include "cluster/protocol/agent_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace router::cluster {
namespace {

// Writes the record, reads the text back and compares the two with operator==, so a field lost on
// the way shows up wherever its value differs from the default. The ASSERT returns from this
// helper alone; the calling test goes on to its next record.
template <typename Record, typename Reader>
void ExpectReadsBackEqual(const Record& record, Reader reader) {
  const std::string text = ToJson(record);
  std::string error;
  const std::optional<Record> read = reader(text, error);
  ASSERT_TRUE(read.has_value()) << text << ": " << error;
  EXPECT_EQ(*read, record) << text;
}

// Fills the fields with values unlike their defaults. Both benchmark numbers are positive because
// the capabilities writer leaves the benchmark members out for a score of zero or less, and the
// digest would then come back empty.
Capabilities SomeCapabilities() {
  return {"x86_64", 8, 16000, {"grid"}, {"pinned_builds"}, {"route", "exec"}, 77, 950, std::string(64, 'b')};
}

TEST(AgentMessages, EveryWriterReadsBackEqual) {
  const UpdateManifest update{"0.2.0", "linux-x64", "/v1/downloads/quorvel_cli", std::string(64, 'f'), 99, ""};
  ExpectReadsBackEqual(AgentHello{1, "0.1.10", "m-1", 42, "bench \"A\"", "host\n", "linux-x64", "c-1"},
                       AgentHelloFromJson);
  // The machine id stays filled even in this sparse record, because the reader refuses an empty
  // one. The absent agent id has to return as nullopt, not as 0.
  ExpectReadsBackEqual(AgentHello{2, "", "m", std::nullopt, "", "", "", ""}, AgentHelloFromJson);
  ExpectReadsBackEqual(WakeRequest{"10.0.0.2:8080", 8080, "c-1"}, WakeRequestFromJson);
  // A port without an address is enough; with neither, the reader refuses the wake.
  ExpectReadsBackEqual(WakeRequest{"", 9000, ""}, WakeRequestFromJson);
  ExpectReadsBackEqual(RegisterRequest{1, "0.1.10", "m", "i", 3, "n", "h", "linux-x64", true, true,
                                       SomeCapabilities(), 8891, "srv:8080", "main"},
                       RegisterRequestFromJson);
  ExpectReadsBackEqual(RegisterRequest{1, "0.1.10", "m", "i", std::nullopt, "", "", "", false, false, {}, 0, "", ""},
                       RegisterRequestFromJson);
  // The paired flag is true here because the cluster id and token are written under it; filled
  // strings beside a false flag could not read back equal.
  ExpectReadsBackEqual(RegisterResponse{5, "m2", true, 5000, 30000, "0.1.0", "0.1.10", {1, 2}, update, true, "c-1",
                                        "secret"},
                       RegisterResponseFromJson);
  ExpectReadsBackEqual(RegisterResponse{5, "m", false, 1, 2, "", "", {}, std::nullopt, false, "", ""},
                       RegisterResponseFromJson);
  ExpectReadsBackEqual(Heartbeat{5, "i", AgentState::Busy, 12, 2, 500, "routing", "report", {"a", "b"},
                                 std::string(32, '7')},
                       HeartbeatFromJson);
  // Without a job the attempt and the lease token are not written, so they must hold their
  // defaults for the records to compare equal.
  ExpectReadsBackEqual(Heartbeat{5, "i", AgentState::Idle, std::nullopt, 0, 0, "", "", {}, ""}, HeartbeatFromJson);
  ExpectReadsBackEqual(HeartbeatResponse{{"cancel_job", "drain"}, 12, 2, update}, HeartbeatResponseFromJson);
  ExpectReadsBackEqual(HeartbeatResponse{}, HeartbeatResponseFromJson);
}

// The token key stays in the written text with an empty value. Reading checks the key's type yet
// drops its content, so the test searches the rewritten record for a piece of the token that was
// sent.
TEST(AgentMessages, AgentsNeverSendTheTokenInABody) {
  const std::string wake = ToJson(WakeRequest{"", 8080, "c-1"});
  EXPECT_EQ(wake, R"({"server_address":"","server_port":8080,"cluster_id":"c-1","token":""})");
  const std::string request = ToJson(RegisterRequest{});
  EXPECT_NE(request.find(R"("pairing_token":"")"), std::string::npos) << request;
  // A peer that still sends one is read, and the token is not kept.
  std::string error;
  const std::optional<WakeRequest> read =
      WakeRequestFromJson(R"({"server_port":8080,"token":"from an older peer"})", error);
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_EQ(ToJson(*read).find("older"), std::string::npos);
  // Dropped does not mean unchecked: a number under this key fails the whole read.
  EXPECT_EQ(WakeRequestFromJson(R"({"server_port":8080,"token":5})", error), std::nullopt);
  EXPECT_EQ(error, "field token is not a string");
}

TEST(AgentMessages, LeaveOutConditionalMembers) {
  struct Case {
    std::string written;
    std::string expected;
  };
  // Heartbeats hinge on the job id: with nullopt, attempt 3 and the lease token are held back;
  // with job 12 all three keys appear. Job 0 in a heartbeat answer keeps attempt 4 out in the same
  // way. The cast value 9 has no name in the enum and is written as unknown instead of failing.
  const Case cases[] = {
      // An unpaired answer hands over no token, whatever the record holds.
      {ToJson(RegisterResponse{5, "m", false, 5000, 30000, "0.1.0", "0.1.10", {1}, std::nullopt, false, "c", "t"}),
       R"({"agent_id":5,"machine_id":"m","identity_reassigned":false,"heartbeat_interval_ms":5000,"lease_ms":30000,)"
       R"("versions":{"minimum_client_version":"0.1.0","preferred_client_version":"0.1.10",)"
       R"("supported_protocol_versions":[1]}})"},
      {ToJson(Heartbeat{5, "i", AgentState::Idle, std::nullopt, 3, 0, "", "", {}, "lease"}),
       R"({"agent_id":5,"instance_id":"i","state":"idle","progress_permille":0,"detail":""})"},
      {ToJson(Heartbeat{5, "i", AgentState::Busy, 12, 3, 10, "d", "", {}, "lease"}),
       R"({"agent_id":5,"instance_id":"i","state":"busy","job_id":12,"attempt":3,"progress_permille":10,)"
       R"("detail":"d","lease_token":"lease"})"},
      {ToJson(Heartbeat{5, "i", static_cast<AgentState>(9), std::nullopt, 0, 0, "", "", {}, ""}),
       R"({"agent_id":5,"instance_id":"i","state":"unknown","progress_permille":0,"detail":""})"},
      {ToJson(HeartbeatResponse{{}, 0, 4, std::nullopt}), R"({"commands":[]})"},
      {ToJson(AgentHello{1, "v", "m", std::nullopt, "", "", "", ""}),
       R"({"protocol_version":1,"version":"v","machine_id":"m","name":"","hostname":"","platform":"","cluster_id":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(AgentMessages, ReadDefaultsWhereKeysAreOptional) {
  std::string error;
  // A null agent_id reads as no agent id, although null counts as a wrong type for a key such as
  // name.
  const std::optional<AgentHello> hello = AgentHelloFromJson(R"({"machine_id":"m","agent_id":null})", error);
  ASSERT_TRUE(hello.has_value()) << error;
  EXPECT_EQ(hello->protocol_version, 1);
  EXPECT_EQ(hello->agent_id, std::nullopt);

  const std::optional<WakeRequest> wake = WakeRequestFromJson(R"({"server_address":"h:9"})", error);
  ASSERT_TRUE(wake.has_value()) << error;
  EXPECT_EQ(wake->server_port, 0);

  // An empty list of protocol versions is a valid list; leaving out the versions object would be
  // an error.
  const std::optional<RegisterResponse> response = RegisterResponseFromJson(
      R"({"agent_id":1,"machine_id":"m","heartbeat_interval_ms":5,"lease_ms":9,"versions":)"
      R"({"minimum_client_version":"a","preferred_client_version":"b","supported_protocol_versions":[]}})",
      error);
  ASSERT_TRUE(response.has_value()) << error;
  EXPECT_TRUE(response->supported_protocol_versions.empty());
  EXPECT_FALSE(response->paired);

  const std::optional<Heartbeat> heartbeat =
      HeartbeatFromJson(R"({"agent_id":1,"instance_id":"i","state":"draining"})", error);
  ASSERT_TRUE(heartbeat.has_value()) << error;
  EXPECT_EQ(heartbeat->state, AgentState::Draining);
  EXPECT_EQ(heartbeat->lease_token, "");
}

}  // namespace
}  // namespace router::cluster
