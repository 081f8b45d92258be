// The first problem each message reader reports, for every way a message
// can be wrong: the shared field rules and each message's own checks.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "cluster/protocol/agent_messages.h"
#include "cluster/protocol/job_messages.h"

namespace router::cluster {
namespace {

using Reader = std::function<bool(std::string_view, std::string&)>;

// Wraps a message reader so that readers of different record types fit into one table. The
// function is a template argument, so the lambda captures nothing. The record itself is dropped;
// what remains is success or failure and the error text.
template <auto FromJson>
Reader ReaderOf() {
  return [](std::string_view text, std::string& error) { return FromJson(text, error).has_value(); };
}

// The rows pair a faulty text with the exact error it must give. Several texts hold two faults,
// and those rows fix which is named first, so reordering the checks in a reader changes the error
// a peer is told even where the same texts are still refused.
TEST(MessageReaders, ReportTheFirstProblemInTheMessagesKeyOrder) {
  struct Case {
    const char* reader_name;
    Reader reader;
    std::string text;
    std::string error;
  };
  const Reader hello = ReaderOf<AgentHelloFromJson>();
  // Port 70000 is no error of its own: it reads as 0, and together with the empty address the wake
  // then names neither.
  const Reader wake = ReaderOf<WakeRequestFromJson>();
  // Its row with capabilities has two faults of type, in ephemeral and in memory_mb; the one
  // inside the nested object is reported.
  const Reader register_request = ReaderOf<RegisterRequestFromJson>();
  const Reader register_response = ReaderOf<RegisterResponseFromJson>();
  // State shows three distinct errors: an absent key is missing, a number is no string, and Idle
  // is a string but no known name, since case counts.
  const Reader heartbeat = ReaderOf<HeartbeatFromJson>();
  const Reader heartbeat_response = ReaderOf<HeartbeatResponseFromJson>();
  const Reader work_request = ReaderOf<WorkRequestFromJson>();
  // With type job, lease_ms is asked for before lease_token, so the text lacking both reports the
  // first. The row without a type holds an empty update and reports the update's missing version.
  const Reader assignment = ReaderOf<WorkAssignmentFromJson>();
  const Reader result = ReaderOf<JobResultFromJson>();
  // The kind timeout gives two answers: with the other keys present it is an unknown kind, and
  // without agent_id the missing key is named instead.
  const Reader failure = ReaderOf<JobFailureFromJson>();
  // Its rows carry malformed bytes: ff and fe do not occur in UTF-8, c0 af is an overlong slash,
  // and ed a0 80 encodes the surrogate U+D800. In the hello row, f4 90 80 80 would be U+110000,
  // one past the last code point. These texts are ordinary literals because a raw string would
  // keep the escapes as backslashes and digits.
  const Reader submit = ReaderOf<SubmitRequestFromJson>();
  const Reader acknowledgement = ReaderOf<AcknowledgementFromJson>();
  // This piece and the next are left open on purpose: answer ends after a comma, and versions ends
  // inside its object. A row adds the last key and closes both objects with two braces, so the
  // text is complete JSON whose one fault is in that key.
  const std::string versions = R"("versions":{"minimum_client_version":"0.1.0","preferred_client_version":"0.1.10",)";
  const std::string answer = R"({"agent_id":1,"machine_id":"m","heartbeat_interval_ms":5,"lease_ms":9,)";
  // In the work request, instance_id has a wrong type, yet agent_id comes first in the message's
  // order, so its absence is reported. 9223372036854775808 is one past the largest signed 64-bit
  // integer and counts as no integer. 4294967297 is an integer but too large for protocol_version;
  // cut to 32 bits it would become 1 and pass as a valid version.
  const Case cases[] = {
      // The document itself; no "missing field" follows a refused text.
      {"hello", hello, "", "not JSON: unexpected end of record"},
      {"hello", hello, "[]", "not a JSON object"},
      {"hello", hello, R"({"a":1,"a":2})", "not JSON: duplicate key a"},
      // Required keys in the message's order, not the text's.
      {"work request", work_request, R"({"instance_id":5})", "missing field agent_id"},
      {"heartbeat answer", heartbeat_response, "{}", "missing field commands"},
      {"acknowledgement", acknowledgement, "{}", "missing field accepted"},
      {"result", result, R"({"agent_id":1,"instance_id":"i","job_id":2,"attempt":1})", "missing field result"},
      {"submission", submit, R"({"job_type":"route"})", "missing field payload"},
      {"assignment", assignment, R"({"type":"job","job_id":1,"attempt":1,"job_type":"route","payload":{}})",
       "missing field lease_ms"},
      {"assignment", assignment,
       R"({"type":"job","job_id":1,"attempt":1,"job_type":"route","lease_ms":9,"payload":{}})",
       "missing field lease_token"},
      // Types: null is present and of no type; digits in a string are text.
      {"hello", hello, R"({"protocol_version":"1","machine_id":"m"})", "field protocol_version is not an integer"},
      {"hello", hello, R"({"machine_id":"m","name":null})", "field name is not a string"},
      {"hello", hello, R"({"machine_id":"m","agent_id":"7"})", "field agent_id is not an integer"},
      {"work request", work_request, R"({"agent_id":9223372036854775808,"instance_id":"i"})",
       "field agent_id is not an integer"},
      {"hello", hello, R"({"protocol_version":4294967297,"machine_id":"m"})",
       "field protocol_version is out of range"},
      {"registration", register_request,
       R"({"protocol_version":1,"version":"v","machine_id":"m","instance_id":"i","ephemeral":"yes"})",
       "field ephemeral is not a boolean"},
      {"submission", submit, R"({"job_type":"route","payload":null,"requires":["a",1]})",
       "field requires is not a list of strings"},
      {"assignment", assignment, R"({"type":"no_work","update":5})", "field update is not an object"},
      // Each message's own checks run only while nothing else was wrong.
      {"hello", hello, R"({"machine_id":""})", "machine_id must not be empty"},
      {"hello", hello, "{}", "missing field machine_id"},
      {"wake", wake, R"({"server_address":"","server_port":70000})", "a wake names server_address or server_port"},
      {"registration", register_request, R"({"protocol_version":1,"version":"v","machine_id":"m","instance_id":""})",
       "machine_id and instance_id must not be empty"},
      {"registration answer", register_response, answer + versions + R"("supported_protocol_versions":[1,"2"]}})",
       "field supported_protocol_versions holds a non-integer"},
      {"registration answer", register_response, answer + versions + R"("supported_protocol_versions":1}})",
       "field supported_protocol_versions is not a list"},
      {"registration answer", register_response, R"({"agent_id":1,"machine_id":"m","heartbeat_interval_ms":5,"lease_ms":9})",
       "missing field versions"},
      {"heartbeat", heartbeat, R"({"agent_id":1,"instance_id":"i","state":"Idle"})", "unknown agent state"},
      {"heartbeat", heartbeat, R"({"agent_id":1,"instance_id":"i","state":3})", "field state is not a string"},
      {"heartbeat", heartbeat, R"({"agent_id":1,"instance_id":"i"})", "missing field state"},
      {"failure", failure, R"({"agent_id":1,"instance_id":"i","job_id":2,"attempt":1,"kind":"timeout"})",
       "unknown failure kind"},
      {"failure", failure, R"({"agent_id":1,"instance_id":"i","job_id":2,"attempt":1,"kind":"unknown"})",
       "unknown failure kind"},
      {"failure", failure, R"({"instance_id":"i","job_id":2,"attempt":1,"kind":"timeout"})", "missing field agent_id"},
      {"submission", submit, R"({"job_type":"","payload":{}})", "job_type must not be empty"},
      // Texts are UTF-8 without a zero byte: no lone or overlong bytes, no surrogates.
      {"submission", submit, R"({"job_type":"route\u0000","payload":{}})", "field job_type holds a zero byte"},
      {"submission", submit, "{\"job_type\":\"\xff\xfe\",\"payload\":{}}", "field job_type is not UTF-8"},
      {"submission", submit, "{\"job_type\":\"probe\",\"payload\":{},\"note\":\"\xc0\xaf\"}",
       "field note is not UTF-8"},
      {"submission", submit, "{\"job_type\":\"probe\",\"payload\":{},\"requires\":[\"\xed\xa0\x80\"]}",
       "field requires is not UTF-8"},
      {"hello", hello, "{\"machine_id\":\"m\",\"name\":\"\xf4\x90\x80\x80\"}", "field name is not UTF-8"},
      // A nested object's own message wins, even over an earlier problem.
      {"registration", register_request, R"({"protocol_version":1,"version":"v","machine_id":"m","instance_id":"i",)"
                                         R"("ephemeral":"yes","capabilities":{"memory_mb":"x"}})",
       "field memory_mb is not an integer"},
      {"assignment", assignment, R"({"update":{}})", "missing field version"},
      {"heartbeat answer", heartbeat_response, R"({"commands":[],"update":{"version":"1.0.0"}})",
       "missing field platform"},
      {"registration answer", register_response, R"({"versions":{}})", "missing field minimum_client_version"},
  };
  for (const Case& c : cases) {
    // With a preset text, a refusal that sets no error fails the comparison, and so does a reader
    // that appends instead of replacing.
    std::string error = "untouched";
    EXPECT_FALSE(c.reader(c.text, error)) << c.reader_name << ": " << c.text;
    EXPECT_EQ(error, c.error) << c.reader_name << ": " << c.text;
  }
}

// What programs print may hold any bytes: the writers of free texts show
// them as \xHH, so that the readers, which take UTF-8 only, take them.
TEST(MessageReaders, FreeTextsOfAnyBytesTravelAsUtf8) {
  JobFailure failure;
  failure.agent_id = 1;
  failure.instance_id = "i";
  failure.job_id = 2;
  failure.attempt = 1;
  // The length is given because the text holds a zero byte, at which a constructor without it
  // would stop. The 13 bytes include a lone e9, the zero byte and the valid pair c3 af; the first
  // two are no acceptable text, and the pair is.
  failure.error = std::string("caf\xe9 \x00 na\xc3\xafve", 13);
  std::string error;
  const std::optional<JobFailure> read = JobFailureFromJson(ToJson(failure), error);
  ASSERT_TRUE(read.has_value()) << error;
  // The escapes are plain characters by now, a backslash, an x and two upper-case digits, and the
  // reader does not turn them back into bytes. The valid pair has passed unchanged.
  EXPECT_EQ(read->error, "caf\\xE9 \\x00 na\xc3\xafve");
  Heartbeat beat;
  beat.agent_id = 1;
  beat.instance_id = "i";
  beat.detail = "\xff";
  // The three bytes of the second line have the shape of one UTF-8 character but encode a
  // surrogate, so they are shown as three separate escapes. The first line shows that good text is
  // left as it is.
  beat.log_lines = {"ok", "\xed\xa0\x80"};
  const std::optional<Heartbeat> beat_read = HeartbeatFromJson(ToJson(beat), error);
  ASSERT_TRUE(beat_read.has_value()) << error;
  EXPECT_EQ(beat_read->detail, "\\xFF");
  EXPECT_EQ(beat_read->log_lines, (std::vector<std::string>{"ok", "\\xED\\xA0\\x80"}));
}

// Unknown keys are passed over wherever they stand and whatever they hold, here a nested list in
// front and a null in the middle.
TEST(MessageReaders, LeaveTheErrorTextAloneOnSuccessAndIgnoreUnknownKeys) {
  std::string error = "untouched";
  const std::optional<WorkRequest> request =
      WorkRequestFromJson(R"({"zz":[1,{}],"instance_id":"x","extra":null,"agent_id":7})", error);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(error, "untouched");
  // The text has no available_threads, which is where the 1 comes from.
  EXPECT_EQ(*request, (WorkRequest{7, "x", 1}));
}

// A port out of range is no error but reads as 0, so the caller cannot tell it from a 0 that was
// sent. The rows also tell a range check from a cut to 16 bits, which would make 70000 into 4464
// and -1 into 65535.
TEST(MessageReaders, KeepPortsOnlyInTheirRangeWithoutAMessage) {
  struct Case {
    // Kept as text because it is pasted into the JSON without quotes; the record's own 16-bit
    // field could not hold -1 or 70000.
    std::string port;
    std::uint16_t expected;
  };
  const Case cases[] = {{"0", 0}, {"-1", 0}, {"70000", 0}, {"65536", 0}, {"1", 1}, {"65535", 65535}};
  for (const Case& c : cases) {
    std::string error;
    const std::optional<RegisterRequest> request = RegisterRequestFromJson(
        R"({"protocol_version":1,"version":"v","machine_id":"m","instance_id":"i","listen_port":)" + c.port + "}",
        error);
    ASSERT_TRUE(request.has_value()) << c.port << ": " << error;
    EXPECT_EQ(request->listen_port, c.expected) << c.port;
    // The address is filled so that a port of 0 does not run into the rule that a wake names an
    // address or a port.
    const std::optional<WakeRequest> wake =
        WakeRequestFromJson(R"({"server_address":"h:1","server_port":)" + c.port + "}", error);
    ASSERT_TRUE(wake.has_value()) << c.port << ": " << error;
    EXPECT_EQ(wake->server_port, c.expected) << c.port;
  }
}

}  // namespace
}  // namespace router::cluster
