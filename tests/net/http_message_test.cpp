#include "net/http_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace router::net {
namespace {

// A peer that delivers the given pieces one receive at a time (splitting a
// piece larger than the receive asks for), then closes; `receives` counts
// the calls.
struct ScriptedPeer {
  std::vector<std::string> pieces;
  std::size_t next = 0;
  std::size_t offset = 0;
  int receives = 0;

  ReceiveBytes Receiver() {
    return [this](char* buffer, std::int32_t capacity) -> std::int32_t {
      ++receives;
      if (next == pieces.size()) return 0;
      const std::string& piece = pieces[next];
      const std::size_t count = std::min(piece.size() - offset, static_cast<std::size_t>(capacity));
      std::memcpy(buffer, piece.data() + offset, count);
      offset += count;
      if (offset == piece.size()) {
        ++next;
        offset = 0;
      }
      return static_cast<std::int32_t>(count);
    };
  }
};

std::optional<Message> Read(std::vector<std::string> pieces, bool read_to_close = false) {
  ScriptedPeer peer{std::move(pieces)};
  return ReadMessage(peer.Receiver(), read_to_close);
}

TEST(HttpMessageTest, ReadsMessagesAsFramed) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool read_to_close;
    bool read;  // false: no message at all
    std::string start_line;
    HttpHeaders headers;
    std::string body;
    std::string error;
  };
  const std::string kRequest = "POST /v1 HTTP/1.1";
  const Case cases[] = {
      {"head and its end split over receives",
       {"GET / HTTP/1.1\r\nHo", "st: a\r\n\r", "\n"}, false, true, "GET / HTTP/1.1", {{"host", "a"}}, "", ""},
      {"names lowered, names and values trimmed",
       {"X\r\nContent-Type:text/plain\r\n \tContent-TYPE \t:  a b \t\r\nno colon here\r\n\r\n"}, false, true, "X",
       {{"content-type", "a b"}}, "", ""},
      {"a repeated header keeps the second value",
       {"X\r\nHost: one\r\nHost: two\r\n\r\n"}, false, true, "X", {{"host", "two"}}, "", ""},
      {"digits before other text are no length",
       {"X\r\nContent-Length: 2abc\r\n\r\nhi"}, false, true, "X", {{"content-length", "2abc"}}, "hi",
       kBadContentLength},
      {"a length given twice is no length",
       {"X\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nhi"}, false, true, "X", {{"content-length", "3"}},
       "hi", kBadContentLength},
      {"a list of lengths is no length",
       {"X\r\nContent-Length: 2, 2\r\n\r\nhi"}, false, true, "X", {{"content-length", "2, 2"}}, "hi",
       kBadContentLength},
      {"a message ends with its length",
       {kRequest + "\r\nContent-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n"}, false, true, kRequest,
       {{"content-length", "5"}}, "hello", ""},
      {"a body over several receives",
       {kRequest + "\r\nContent-Length: 10\r\n\r\nhel", "lo", "world!"}, false, true, kRequest,
       {{"content-length", "10"}}, "helloworld", ""},
      {"a request without length has no body",
       {kRequest + "\r\n\r\nstray"}, false, true, kRequest, {}, "", ""},
      {"a response without length is read to the close",
       {"HTTP/1.1 200 OK\r\n\r\nall", " of", " it"}, true, true, "HTTP/1.1 200 OK", {}, "all of it", ""},
      {"a bad length refuses the body",
       {kRequest + "\r\nContent-Length: -1\r\n\r\nabc"}, false, true, kRequest, {{"content-length", "-1"}}, "abc",
       kBadContentLength},
      {"a body cut short is no message", {kRequest + "\r\nContent-Length: 9\r\n\r\nabc"}, false, false, "", {}, "", ""},
      {"a head cut short is no message", {"GET / HTTP/1.1\r\nHost: a\r\n"}, false, false, "", {}, "", ""},
      {"nothing before the blank line", {"\r\n\r\n"}, false, true, "", {}, "", ""},
      {"an empty line first hides the request line",
       {"\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n"}, false, true, "", {{"host", "a"}}, "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<Message> message = Read(c.pieces, c.read_to_close);
    ASSERT_EQ(message.has_value(), c.read) << c.name;
    if (!c.read) continue;
    EXPECT_EQ(message->start_line, c.start_line) << c.name;
    EXPECT_EQ(message->headers, c.headers) << c.name;
    EXPECT_EQ(message->body, c.body) << c.name;
    EXPECT_EQ(message->error, c.error) << c.name;
  }
}

// The head may take 65,536 bytes before its blank line and not one more,
// however the receives cut it; nothing past the limit is asked for.
TEST(HttpMessageTest, HeadLimitEndsTheReadOnlyOncePassed) {
  const std::string filler(kReceiveChunkBytes, 'a');
  // Exactly 65,536 bytes, then the blank line in a receive of its own.
  ScriptedPeer accepted{{"X\r\nY: ", filler, filler, filler, filler.substr(6), "\r\n\r\n"}};
  const std::optional<MessageHead> head = ReadHead(accepted.Receiver());
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->headers.at("y").size(), kMaxHeadBytes - 6);

  ScriptedPeer refused{{std::string(kMaxHeadBytes + 1, 'a'), "\r\n\r\n"}};
  EXPECT_FALSE(ReadHead(refused.Receiver()).has_value());
  EXPECT_EQ(refused.receives, 5);  // the blank line was never asked for

  // One byte too many, its blank line in the same piece: refused all the same.
  ScriptedPeer one_more{{"X\r\nY: " + std::string(kMaxHeadBytes - 5, 'a') + "\r\n\r\n"}};
  EXPECT_FALSE(ReadHead(one_more.Receiver()).has_value());
  // A blank line begun at the limit is waited for, byte by byte.
  ScriptedPeer at_the_limit{{"X\r\nY: " + std::string(kMaxHeadBytes - 6, 'a') + "\r\n\r", "\n"}};
  EXPECT_TRUE(ReadHead(at_the_limit.Receiver()).has_value());
}

TEST(HttpMessageTest, ContentLengthRules) {
  struct Case {
    const char* text;
    bool valid;
    bool too_large;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"0", true, false, 0},          {"268435456", true, false, 268435456}, {"007", true, false, 7},
      {"12abc", false, false, 0},     {"5, 5", false, false, 0},             {"+5", false, false, 0},
      {"-1", false, false, 0},        {"", false, false, 0},                 {" 5", false, false, 0},
      {"0x10", false, false, 0},      {"268435457", true, true, 0},          {"99999999999999999999999", true, true, 0},
  };
  for (const Case& c : cases) {
    const ContentLength length = ContentLengthOf(HttpHeaders{{"content-length", c.text}});
    EXPECT_TRUE(length.present) << c.text;
    EXPECT_EQ(length.valid, c.valid) << c.text;
    EXPECT_EQ(length.too_large, c.too_large) << c.text;
    if (c.valid && !c.too_large) {
      EXPECT_EQ(length.bytes, c.bytes) << c.text;
    }
  }
  EXPECT_FALSE(ContentLengthOf(HttpHeaders{}).present);
}

// A request head is judged byte by byte: the first byte no request head may
// hold ends it, wherever the head stands; a head that may still become good
// waits for more.
TEST(HttpMessageTest, RequestHeadsAreScreenedAsTheyArrive) {
  using Verdict = RequestHeadScreen::Verdict;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Verdict verdict;
  };
  const Case cases[] = {
      {"a whole head", {"GET /v1?x=1 HTTP/1.1\r\nHost: a\r\nX-Y:\t v \x80\r\n\r\nbody bytes \x01"}, Verdict::Plausible},
      {"a head in pieces", {"PO", "ST / HTTP/1", ".0\r", "\nA:b\r\n", "\r\n"}, Verdict::Plausible},
      {"half a request line", {"GET /v1/sta"}, Verdict::Plausible},
      {"an unknown version still has the form", {"GET / HTTP/2.0\r\n\r\n"}, Verdict::Plausible},
      {"line feeds alone", {"GET / HTTP/1.1\nHost: a\n\n"}, Verdict::BadRequestLine},
      {"a line feed alone after the request line", {"GET / HTTP/1.1\r\nHost: a\n"}, Verdict::BadHeader},
      {"HTTP/0.9", {"GET /\r\n"}, Verdict::BadRequestLine},
      {"no version", {"GET / \r\n\r\n"}, Verdict::BadRequestLine},
      {"a version of another form", {"GET / HTTP/11\r\n"}, Verdict::BadRequestLine},
      {"two blanks", {"GET  / HTTP/1.1\r\n"}, Verdict::BadRequestLine},
      {"an empty line first", {"\r\nGET / HTTP/1.1\r\n\r\n"}, Verdict::BadRequestLine},
      {"a control byte in the method", {std::string("G\0T / HTTP/1.1\r\n", 17)}, Verdict::BadRequestLine},
      {"random bytes", {"\xff\xfe\x01"}, Verdict::BadRequestLine},
      {"a folded header", {"GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n"}, Verdict::BadHeader},
      {"a blank before the colon", {"GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n"}, Verdict::BadHeader},
      {"a header without a colon", {"GET / HTTP/1.1\r\nno colon\r\n\r\n"}, Verdict::BadHeader},
      {"a control byte in a value", {"GET / HTTP/1.1\r\nA: b\x7f\r\n\r\n"}, Verdict::BadHeader},
  };
  for (const Case& c : cases) {
    RequestHeadScreen screen;
    std::string so_far;
    Verdict verdict = Verdict::Plausible;
    for (const std::string& piece : c.pieces) {
      so_far += piece;
      verdict = screen.Look(so_far);
    }
    EXPECT_EQ(verdict, c.verdict) << c.name;
  }
  EXPECT_TRUE(IsServedVersion("GET / HTTP/1.1"));
  EXPECT_TRUE(IsServedVersion("GET / HTTP/1.0"));
  EXPECT_FALSE(IsServedVersion("GET / HTTP/2.0"));
  EXPECT_FALSE(IsServedVersion("PRI * HTTP/2.0"));
}

// What follows a body is kept for the next request when asked for.
TEST(HttpMessageTest, BodyReadKeepsWhatFollowsWhenAsked) {
  ScriptedPeer peer{{"hel", "loGET / HTTP/1.1\r\n\r\n"}};
  std::string body;
  std::string after;
  ASSERT_TRUE(ReadBody(peer.Receiver(), body, 5, &after));
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(after, "GET / HTTP/1.1\r\n\r\n");

  std::string buffer = "GET /second HTTP/1.1\r\nA: b\r\n\r\nrest";
  ScriptedPeer silent{{}};
  MessageHead head;
  ASSERT_EQ(ReadHead(silent.Receiver(), buffer, head, nullptr), HeadOutcome::Read);
  EXPECT_EQ(head.start_line, "GET /second HTTP/1.1");
  EXPECT_EQ(head.rest, "rest");
  EXPECT_EQ(silent.receives, 0);  // the whole head was there already
}

TEST(HttpMessageTest, RequestLines) {
  struct Case {
    const char* line;
    bool valid;
    const char* method;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"GET /v1/jobs?x=1?y HTTP/1.1", true, "GET", "/v1/jobs", "x=1?y"},
      {"GET  HTTP/1.1", true, "GET", "", ""},
      {" / HTTP/1.1", true, "", "/", ""},
      {"POST /a? HTTP/1.1", true, "POST", "/a", ""},
      {"GET /", false, "", "", ""},
      {"GET ", false, "", "", ""},
      {"GET", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<RequestLine> line = ParseRequestLine(c.line);
    ASSERT_EQ(line.has_value(), c.valid) << c.line;
    if (!c.valid) continue;
    EXPECT_EQ(line->method, c.method) << c.line;
    EXPECT_EQ(line->path, c.path) << c.line;
    EXPECT_EQ(line->query, c.query) << c.line;
  }
}

TEST(HttpMessageTest, StatusLines) {
  struct Case {
    const char* line;
    std::optional<std::int32_t> status;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200},     {"HTTP/1.1 404", 404},         {"XYZ 200", 200},
      {"HTTP/1.1 -7 Odd", -7},      {"HTTP/1.1 2147483647", 2147483647},
      {"HTTP/1.1 2147483648", {}},  {"HTTP/1.1 0 Zero", {}},       {"HTTP/1.1 OK", {}},
      {"HTTP/1.1  200", {}},        {"HTTP/1.1", {}},              {"HTTP/1.1 -", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStatusLine(c.line), c.status) << c.line;
}

TEST(HttpMessageTest, WritesHeadsAndReasonPhrases) {
  EXPECT_EQ(Head("HTTP/1.1 200 OK", "application/json", 2, true),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(Head("GET / HTTP/1.1\r\nHost: h:1", "", 0, false, {{"X-Quorvel-Reply", "v1 mac=ab"}}),
            "GET / HTTP/1.1\r\nHost: h:1\r\nContent-Type: \r\nContent-Length: 0\r\nConnection: close\r\n"
            "X-Quorvel-Reply: v1 mac=ab\r\n\r\n");
  EXPECT_EQ(StatusText(413), "Payload Too Large");
  EXPECT_EQ(StatusText(403), "Forbidden");
  EXPECT_EQ(StatusText(401), "Unauthorized");
  EXPECT_EQ(StatusText(505), "HTTP Version Not Supported");
  EXPECT_EQ(StatusText(299), "Status");
}

// Extra headers written by a caller cannot add lines or break the head.
TEST(HttpMessageTest, OnlyWellFormedHeaderLinesAreWritable) {
  EXPECT_TRUE(IsWritableHeader("X-Quorvel-Auth", "v1 ts=1 nonce=a mac=b"));
  EXPECT_TRUE(IsWritableHeader("X", ""));
  EXPECT_FALSE(IsWritableHeader("", "v"));
  EXPECT_FALSE(IsWritableHeader("X Y", "v"));
  EXPECT_FALSE(IsWritableHeader("X:Y", "v"));
  EXPECT_FALSE(IsWritableHeader("X", "v\r\nInjected: 1"));
  EXPECT_FALSE(IsWritableHeader("X", "v\n"));
  EXPECT_FALSE(IsWritableHeader("X", std::string("v\0", 2)));
}

}  // namespace
}  // namespace router::net
