#pragma once
// The standard-input bridge ("--mcp-stdio"): a desktop assistant starts this
// executable and talks JSON-RPC to it, one message per line; each line goes
// to the running application's loopback connector and its answer comes back
// as one line. Standard output carries nothing but JSON-RPC replies. When no
// connector answers, the application is started once (detached, as a
// desktop launcher starts it) and waited for.
//
// Threads: one thread, one line at a time. No settings, no window, no
// change of the environment; the data folder comes from HOME alone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct McpEndpoint {
  std::uint16_t port = 0;
  std::string token;
};

// mcp.json of the data folder, when a connection to 127.0.0.1 at its port is
// accepted within 500 ms (a file left by an application that has quit names
// a port nobody listens on).
std::optional<McpEndpoint> read_mcp_endpoint();

// One forward of one line to the connector, a POST through the HTTP client.
struct ForwardOutcome {
  enum class Kind {
    Reply,       // 200: `text` is the body
    NoReply,     // 202
    Refused,     // no connection, not written in full, or a status other than 200 and 202: may be sent again
    Unanswered,  // written in full but no whole answer came (time-out, reset, closed, cut short, too large, not
                 // UTF-8): never sent again
  };
  Kind kind = Kind::Unanswered;
  std::string text;  // the reply, or the failure's text
};

inline constexpr std::size_t kMaxConnectorReply = 16 * 1024 * 1024;

ForwardOutcome forward_to_connector(std::uint16_t port, std::string_view token, std::string_view line,
                                    std::chrono::seconds receive_timeout = std::chrono::seconds(600));

// The steps of a launch, replaceable in tests.
struct LaunchSteps {
  std::function<bool()> instance_running;  // an application already runs for this data folder
  std::function<void()> start;             // starts the application, detached; failures ignored
  std::function<std::optional<McpEndpoint>()> read_endpoint;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};
// The real steps: the running executable without arguments.
LaunchSteps default_launch_steps();

// Starts the application unless one runs already, then looks for its
// endpoint at once and every 400 ms for 25 s.
std::optional<McpEndpoint> launch_application(const LaunchSteps& steps);

struct BridgeHooks {
  std::function<std::optional<McpEndpoint>()> read_endpoint;
  std::function<std::optional<McpEndpoint>()> launch;
};

// Runs the bridge over these descriptors until the input ends, a line is not
// UTF-8, or the output is gone. A line that is not JSON is answered with the
// parse error (-32700, id null) and goes no further.
void run_stdio_bridge(int in, int out, const BridgeHooks& hooks);

// Standard input and output with the real endpoint and launch. Exit status 0.
int mcp_stdio_bridge();

}  // namespace kv
