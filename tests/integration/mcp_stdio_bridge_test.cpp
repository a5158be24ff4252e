/*
 * Runs the bridge that carries JSON-RPC lines from a file descriptor to the application's HTTP
 * connector and writes the replies back, with scripted connectors in the application's place. The
 * fixture feeds the input through a pipe, lets run_stdio_bridge work to its end and returns what
 * was written. The endpoint comes from mcp.json, which announce writes, or from the launch hook.
 * Connectors and their answers must be ready before run is called, because it returns only when
 * the bridge has finished. The last two tests call forward_to_connector and launch_application
 * directly.
 */
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/paths.h"
#include "desktop/mcp/instance_marker.h"
#include "desktop/mcp/mcp_file.h"
#include "desktop/mcp/stdio_bridge.h"
#include "engine/loopback_http/loopback_listener.h"
#include "fakes/scripted_connector.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kv {
namespace {

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// The bridge passes a reply through as it came, so this text is both what the connector sends and
// what the output must hold.
const std::string kPingReply = R"({"id":1,"jsonrpc":"2.0","result":{}})";
// It has no id, so neither an answer nor a failure may produce output for it.
const std::string kNotification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The id is raw JSON, so a string id must bring its own quotes, as in "b" below. The message is
// inserted without escaping and must not need any.
std::string failure(std::string_view id, std::string_view message) {
  return fmt::format(R"({{"error":{{"code":-32000,"message":"{}"}},"id":{},"jsonrpc":"2.0"}})", message, id) + "\n";
}

// The whole request is compared, header order included. Content-Length counts the line without its
// line ending.
std::string forwarded(std::uint16_t port, std::string_view token, std::string_view line) {
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nContent-Type: application/json\r\n"
      "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      port, token, line.size(), line);
}

class McpStdioBridge : public ::testing::Test {
 protected:
  void announce(const test::ScriptedConnector& connector, std::string token = "tok") {
    // In a helper, a failed ASSERT only leaves the helper; the test itself goes on and fails later
    // for want of an endpoint.
    ASSERT_TRUE(write_mcp_file(mcp_file_path(), connector.port(), token));
  }

  // Runs the bridge over this input; gives what it wrote.
  std::string run(std::string_view input) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // Nothing reads the pipe yet, so the input must fit into its buffer or this write would block.
    // The same holds for the output, which is read only after the bridge has returned.
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    // Reading the endpoint is the real function on the test HOME's mcp.json; launching is replaced
    // by a counter and a prepared answer.
    BridgeHooks hooks;
    hooks.read_endpoint = read_mcp_endpoint;
    hooks.launch = [this] {
      ++launches_;
      return launch_answer_;
    };
    // The input's write end is already closed, so the bridge meets the end of input after the last
    // line and returns.
    run_stdio_bridge(in[0], out[1], hooks);
    ::close(in[0]);
    ::close(out[1]);
    std::string written;
    char chunk[4096];
    // This loop ends because the output's write end was closed above; with it still open, read
    // would wait for more.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    return written;
  }

  test::TempHome home_;
  // Counts over all runs within a test, not for each run.
  int launches_ = 0;
  // Empty unless a test sets it: a launch then finds no application.
  std::optional<McpEndpoint> launch_answer_;
};

TEST_F(McpStdioBridge, ForwardsEachLineAsTheseBytesAndWritesOnlyReplies) {
  test::ScriptedConnector connector;
  announce(connector);
  connector.answer(test::connector_answer_bytes("200 OK", kPingReply));
  connector.answer(test::connector_answer_bytes("202 Accepted", ""));
  connector.answer(test::connector_answer_bytes("400 Bad Request", "{}"));
  connector.answer(test::connector_answer_bytes("400 Bad Request", "{}"));
  // Blank lines are skipped and the "\r" before a line break is dropped. The three remaining lines
  // use four answers, because the last one is refused and sent again.
  const std::string written = run("\n   \t\n" + kPing + "\r\n" + kNotification + "\n" + kNotification + "\n");
  EXPECT_EQ(written, kPingReply + "\n");
  const auto requests = connector.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0], forwarded(connector.port(), "tok", kPing));
  EXPECT_EQ(requests[1], forwarded(connector.port(), "tok", kNotification));
  // A refused line is sent once more, then dropped without output (no id).
  EXPECT_EQ(requests[2], requests[1]);
  EXPECT_EQ(requests[3], requests[1]);
  EXPECT_EQ(launches_, 0);
}

// A line that is not JSON (cut short, with more after the value, or nested
// deeper than the reader allows) is answered with the parse error at once,
// whether or not the application runs, and is neither forwarded nor a reason
// to launch. A batch is JSON: it is forwarded, and the connector's silence
// about it stays silence.
TEST_F(McpStdioBridge, ALineThatIsNotJsonGetsTheParseErrorAndGoesNoFurther) {
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})" "\n";
  // Exactly 128 nested arrays are still accepted; the extra pair below makes 129, which is too
  // deep.
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = "[" + deepest + "]";
  const std::string malformed = "not json\n" R"({"jsonrpc":"2.0","id":1,"method":"ping")" "\n" + kPing + " x\n" +
                                too_deep + "\n";
  // No mcp.json exists yet, so a line that needed the connector would have raised the launch
  // count.
  EXPECT_EQ(run(malformed), parse_error + parse_error + parse_error + parse_error);
  EXPECT_EQ(launches_, 0);

  test::ScriptedConnector connector;
  announce(connector);
  connector.answer(test::connector_answer_bytes("202 Accepted", ""));
  connector.answer(test::connector_answer_bytes("202 Accepted", ""));
  connector.answer(test::connector_answer_bytes("200 OK", kPingReply));
  const std::string batch = "[" + kPing + "]";
  // The same bad lines now come before good ones: their errors keep their place in the output, and
  // the bridge carries on with the lines after them.
  EXPECT_EQ(run(malformed + deepest + "\n" + batch + "\n" + kPing + "\n"),
            parse_error + parse_error + parse_error + parse_error + kPingReply + "\n");
  const auto requests = connector.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], forwarded(connector.port(), "tok", deepest));
  EXPECT_EQ(requests[1], forwarded(connector.port(), "tok", batch));
  EXPECT_EQ(requests[2], forwarded(connector.port(), "tok", kPing));
  EXPECT_EQ(launches_, 0);
}

TEST_F(McpStdioBridge, FailuresReachRequestsOnlyAsMinus32000Replies) {
  struct Case {
    const char* name;
    std::vector<std::string> script;  // "close", "reset" or raw answer bytes
    // When set, mcp.json disappears with the first request, so looking for the endpoint again
    // finds nothing.
    bool file_gone_after_first = false;
    std::string written;
    // How many requests the connector must have received in all; 2 means that the line was sent
    // again.
    std::size_t requests;
  };
  // The cut-short answer promises 100 bytes and brings 7, {"id":1, which leaves the 93 in its
  // message. The oversized answer is 16 MiB of spaces before a valid reply, so its size alone is
  // the reason for the failure.
  const Case cases[] = {
      // Delivered but unanswered: never sent a second time.
      {"closed without answer", {"close"}, false, failure("1", "KESTRAVO respondió nada"), 1},
      {"reset",
       {"reset"},
       false,
       failure("1", "Recv failure: Connection reset by peer"),
       1},
      {"answer cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":1"},
       false,
       failure("1", "transfer closed with 93 bytes remaining to read"),
       1},
      {"closed, application gone", {"close"}, true, failure("1", "KESTRAVO se cerró. Ábrelo y vuelve a intentarlo"), 1},
      // Refused: sent once more, and that answer is final.
      {"switched off twice",
       {test::connector_answer_bytes("403 Forbidden", "{}"), test::connector_answer_bytes("403 Forbidden", "{}")},
       false,
       failure("1", "El conector está apagado: actívalo en KESTRAVO → Mi cuenta → Ajustes"),
       2},
      {"switched off, file gone",
       {test::connector_answer_bytes("403 Forbidden", "{}")},
       true,
       failure("1", "KESTRAVO se cerró. Ábrelo y vuelve a intentarlo"),
       1},
      {"no status code", {"HTTP/1.1\r\n\r\n", "HTTP/1.1\r\n\r\n"}, false, failure("1", "KESTRAVO respondió nada"), 2},
      {"refused then answered",
       {test::connector_answer_bytes("500 Internal Server Error", "{}"),
        test::connector_answer_bytes("200 OK", kPingReply)},
       false,
       kPingReply + "\n",
       2},
      {"answer not UTF-8",
       {"HTTP/1.1 200 OK\r\n\r\n\xff"},
       false,
       failure("1", "stream did not contain valid UTF-8"),
       1},
      // Delivered: the request may have run, so it is not sent again.
      {"answer above 16 MiB",
       {test::connector_answer_bytes("200 OK", std::string(16 * 1024 * 1024, ' ') + kPingReply)},
       false,
       failure("1", "La respuesta de KESTRAVO es demasiado grande"),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedConnector connector;
    // Announcing again for each case also restores the file that an earlier case removed.
    announce(connector);
    // The steps are queued in order, one for each request expected.
    for (const auto& step : c.script) {
      if (step == "close")
        connector.close_without_answer();
      else if (step == "reset")
        connector.reset();
      else
        connector.answer(step);
    }
    if (c.file_gone_after_first) {
      // The application goes away with its first request: mcp.json with it.
      connector.on_request([] { fs::remove(mcp_file_path()); });
    }
    EXPECT_EQ(run(kPing + "\n"), c.written);
    EXPECT_EQ(connector.requests().size(), c.requests);
  }
}

// A failed launch is remembered for the rest of the run, so the later request fails without a
// second attempt and the notification between them stays silent.
TEST_F(McpStdioBridge, WithoutAnEndpointLaunchesOnceAndThenFailsAtOnce) {
  const std::string written = run(kPing + "\n" + kNotification + "\n" + R"({"id":"b","method":"tools/list"})" + "\n");
  const std::string text = "Abre KESTRAVO y activa «Conectar con Claude» en Mi cuenta → Ajustes";
  EXPECT_EQ(written, failure("1", text) + failure(R"("b")", text));
  EXPECT_EQ(launches_, 1);

  // A launch that finds the application: the line goes there.
  test::ScriptedConnector connector;
  connector.answer(test::connector_answer_bytes("200 OK", kPingReply));
  // No mcp.json is written here, so the token "launched" in the request proves that the endpoint
  // came from the launch hook.
  launch_answer_ = McpEndpoint{connector.port(), "launched"};
  EXPECT_EQ(run(kPing + "\n"), kPingReply + "\n");
  // The second run launches again: the limit of one launch belongs to a run of the bridge.
  EXPECT_EQ(launches_, 2);
  ASSERT_EQ(connector.requests().size(), 1u);
  EXPECT_EQ(connector.requests()[0], forwarded(connector.port(), "launched", kPing));
}

TEST_F(McpStdioBridge, AnApplicationStartedAgainIsFoundThroughItsNewFile) {
  test::ScriptedConnector old_run;
  announce(old_run, "old");
  test::ScriptedConnector new_run;
  new_run.answer(test::connector_answer_bytes("200 OK", kPingReply));
  // The first line finds the old endpoint; the application then quits and
  // starts again with a new port and token before the second line.
  old_run.answer(test::connector_answer_bytes("200 OK", kPingReply));
  // The switch happens while the first request is being handled, so the file already names the new
  // run when the second line is read, and the first reply must still arrive.
  old_run.on_request([&] {
    old_run.stop();
    ASSERT_TRUE(write_mcp_file(mcp_file_path(), new_run.port(), "new"));
  });
  EXPECT_EQ(run(kPing + "\n" + kPing + "\n"), kPingReply + "\n" + kPingReply + "\n");
  // One request at each connector: the second line reached the new run alone, with the new token.
  ASSERT_EQ(old_run.requests().size(), 1u);
  ASSERT_EQ(new_run.requests().size(), 1u);
  EXPECT_EQ(new_run.requests()[0], forwarded(new_run.port(), "new", kPing));
}

// Unlike a line that is merely not JSON, invalid UTF-8 stops the bridge without a reply, and the
// valid ping after it is not forwarded.
TEST_F(McpStdioBridge, EndsAtALineThatIsNotUtf8) {
  test::ScriptedConnector connector;
  announce(connector);
  connector.answer(test::connector_answer_bytes("200 OK", kPingReply));
  EXPECT_EQ(run(kPing + "\n\xff\xfe\n" + kPing + "\n"), kPingReply + "\n");
  EXPECT_EQ(connector.requests().size(), 1u);
}

TEST(McpForward, ARequestUnansweredWithinTheReceiveTimeOutIsNotSentAgain) {
  // A listener that never accepts: the request is delivered into its queue
  // and no answer ever comes.
  auto silent = bind_loopback_listener();
  ASSERT_TRUE(silent) << silent.error();
  const ForwardOutcome outcome = forward_to_connector(silent->port, "tok", kPing, std::chrono::seconds(1));
  // This kind marks a request that was delivered and may have run, which is why it must not be
  // repeated.
  EXPECT_EQ(outcome.kind, ForwardOutcome::Kind::Unanswered);
  EXPECT_EQ(outcome.text, "the connection stalled: nothing moved for 1000 ms");
}

TEST(McpLaunch, StartsNoSecondCopyAndWaitsTwentyFiveSecondsEveryFourHundredMilliseconds) {
  test::TempHome home;
  // With a running instance nothing is started, but the wait for its endpoint is just as long.
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    UniqueFd marker;
    // The mark lasts as long as this descriptor, so it is gone at the end of the pass.
    if (running) marker = hold_instance_marker(app_data_dir());
    int starts = 0, looks = 0;
    // A clock moved on only by the sleep step lets the whole wait pass without real delay.
    std::chrono::steady_clock::time_point clock{};
    LaunchSteps steps;
    steps.instance_running = [] { return instance_running(app_data_dir()); };
    steps.start = [&] { ++starts; };
    steps.read_endpoint = [&] {
      ++looks;
      // No endpoint ever appears, so the loop has to run until its time is up.
      return std::optional<McpEndpoint>();
    };
    steps.sleep = [&](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, 400ms);
      clock += pause;
    };
    steps.now = [&] { return clock; };
    EXPECT_EQ(launch_application(steps), std::nullopt);
    EXPECT_EQ(starts, running ? 0 : 1);
    // Looks 0 to 62 fall at multiples of 0.4 s, the last at 62 × 0.4 = 24.8 s; the next would be
    // at 25.2 s, past the limit.
    EXPECT_EQ(looks, 63);  // at 0, 0.4 ... 24.8 s
  }
  // The mark is the data folder's: another HOME's application does not count.
  UniqueFd marker = hold_instance_marker(app_data_dir());
  EXPECT_TRUE(marker);
  EXPECT_TRUE(instance_running(app_data_dir()));
  // From here on app_data_dir() lies in another HOME, while the first mark is still held.
  test::TempHome other;
  EXPECT_FALSE(instance_running(app_data_dir()));
}

}  // namespace
}  // namespace kv
