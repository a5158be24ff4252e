/*
 * Checks the exact bytes the MCP dispatcher answers to a JSON-RPC message. Text goes through
 * parse_json, mcp_dispatch and mcp_reply_text, and the result is compared as one whole string, so
 * key order, number form and escaping count as much as content. mcp_dispatch_busy runs on the same
 * kind of context and is held against the normal replies. The expected handshake is assembled from
 * text kept here, while the tool list comes from a golden file with its layout stripped.
 */
#include "desktop/mcp/dispatcher.h"

#include <gtest/gtest.h>

#include "desktop/core/json_reader.h"
#include "desktop/core/json_writer.h"
#include "desktop/mcp/tool_catalogue.h"
#include "support/command_harness.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv {
namespace {

// The handshake's instructions as the assistants must read them.
const std::string kInstructions =
    "KESTRAVO records live streams (Twitch, Kick, YouTube) on this computer and clips them instantly. Typical flow: "
    "start_recording \xE2\x86\x92 clip \xE2\x86\x92 make_vertical \xE2\x86\x92 publish_tiktok_draft / "
    "publish_youtube. Clip paths come from clip or list_clips. Publishing defaults to drafts/private; ask before "
    "making anything public.";

// Both arguments are pasted in as they are: id is raw JSON, so a text id must bring its own
// quotes, as in R"("i")", while version gets its quotes here. kInstructions needs no escaping
// because it holds no quote, backslash or control character.
std::string handshake(const std::string& id, const std::string& version) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":")" +
         kInstructions + R"(","protocolVersion":")" + version +
         R"(","serverInfo":{"name":"kestravo","title":"KESTRAVO","version":"0.3.6"}}})";
}

// A fragment without braces: replies have their keys in alphabetical order, so "error" comes first
// and each case adds the "{" before it and the id after it.
const std::string kNotFound = R"("error":{"code":-32601,"message":"Method not found"})";

// Strips the white space between tokens of a JSON text written by hand.
std::string compact(std::string_view text) {
  std::string out;
  // White space inside a string is content and must survive, so the scan has to know which side of
  // a quote it is on.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\') out += text[++i];
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}

class McpDispatcher : public ::testing::Test {
 protected:
  // "" when the message gets no reply.
  std::string reply_to(std::string_view message) {
    auto parsed = parse_json(message);
    EXPECT_TRUE(parsed) << message;
    if (!parsed) return "(unreadable)";
    // An empty reply object means silence, which is different from an error reply; the tests see
    // it as "".
    auto reply = mcp_dispatch(context_, *parsed);
    return reply ? mcp_reply_text(*reply) : "";
  }

  // Declaration order matters: home_ exists before make_test_state() runs and outlives the state,
  // and context_ comes last because it is built from state_ and app_. Its version text is the one
  // handshake() expects in serverInfo.
  test::TempHome home_;
  std::unique_ptr<AppState> state_ = test::make_test_state();
  test::FakeAppHandle app_;
  McpContext context_{*state_, app_, "0.3.6"};
};

TEST_F(McpDispatcher, AnswersEachEdgeWithTheseExactBytes) {
  // With the message object around them, 127 nested arrays make 128 levels, in the request and
  // again in the reply. Such an id must be read and written back whole.
  std::string deep_id;
  for (int i = 0; i < 127; ++i) deep_id += '[';
  for (int i = 0; i < 127; ++i) deep_id += ']';
  struct Case {
    std::string message;
    std::string reply;  // "" = no reply
  };
  const Case cases[] = {
      // No reply without an object carrying an id.
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", ""},
      {"5", ""},
      {"{}", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      // The id is copied whatever it is; jsonrpc is not checked.
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"x","method":"ping","params":{"a":1}})", R"({"id":"x","jsonrpc":"2.0","result":{}})"},
      {R"({"id":-2.5,"method":"ping"})", R"({"id":-2.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"z":[1,2.0,{"b":null,"a":true}],"a":"\u00e9\n"},"method":"ping"})",
       R"({"id":{"a":"é\n","z":[1,2.0,{"a":true,"b":null}]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":)" + deep_id + R"(,"method":"ping"})", R"({"id":)" + deep_id + R"(,"jsonrpc":"2.0","result":{}})"},
      // Methods: exact names only.
      {R"({"id":"a","method":"notifications/initialized"})", "{" + kNotFound + R"(,"id":"a","jsonrpc":"2.0"})"},
      {R"({"id":1})", "{" + kNotFound + R"(,"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":7})", "{" + kNotFound + R"(,"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"PING"})", "{" + kNotFound + R"(,"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"resources/list"})", "{" + kNotFound + R"(,"id":1,"jsonrpc":"2.0"})"},
      // The handshake, in every variant of the asked version.
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})", handshake("1", "2024-11-05")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})", handshake("1", "2025-03-26")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", handshake("1", "2025-06-18")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})", handshake("1", "2025-06-18")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":20241105}})", handshake("1", "2025-06-18")},
      {R"({"id":"i","method":"initialize"})", handshake(R"("i")", "2025-06-18")},
      {R"({"id":1,"method":"initialize","params":null})", handshake("1", "2025-06-18")},
      // A call without a usable name is an unknown tool, answered as a result.
      {R"({"id":2,"method":"tools/call"})",
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Herramienta desconocida: ","type":"text"}],"isError":true}})"},
      {R"({"id":2,"method":"tools/call","params":[]})",
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Herramienta desconocida: ","type":"text"}],"isError":true}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"List_Streams"}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Herramienta desconocida: List_Streams","type":"text"}],"isError":true}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"list_streams"}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}]}})"},
  };
  for (const auto& c : cases) {
    // The case with the deep id is over 250 characters long, so the trace shows just the start of
    // each message.
    SCOPED_TRACE(c.message.substr(0, 120));
    EXPECT_EQ(reply_to(c.message), c.reply);
  }
  // Bytes, not characters: the three arrows take three bytes each in UTF-8. The length guards the
  // copy above against a slip, and the next line ties the program's own constant to that copy.
  EXPECT_EQ(kInstructions.size(), 312u);
  EXPECT_EQ(kMcpInstructions, kInstructions);
}

// When no tool may run, a tool call is told so (its id copied) and runs
// nothing; every other message is answered as usual.
TEST_F(McpDispatcher, WhenBusyOnlyToolCallsAreRefused) {
  // The parse result is used unchecked, so the messages in this table must be valid JSON. The text
  // passed here comes back as the error's message.
  const auto busy_reply = [this](std::string_view message) {
    auto reply = mcp_dispatch_busy(context_, *parse_json(message), "ocupado");
    return reply ? mcp_reply_text(*reply) : "";
  };
  // A null id still counts as an id and gets the refusal, but a tool call with no id, or one
  // wrapped in an array, stays silent. "Tools/call" is not a tool call, so it meets the ordinary
  // unknown method error. The tools/list reply is taken from the normal path, so the two paths are
  // compared directly.
  const struct {
    std::string message;
    std::string reply;
  } cases[] = {
      {R"({"id":{"b":1,"a":2},"method":"tools/call","params":{"name":"list_streams"}})",
       R"({"error":{"code":-32000,"message":"ocupado"},"id":{"a":2,"b":1},"jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"tools/call"})", R"({"error":{"code":-32000,"message":"ocupado"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"method":"tools/call","params":{"name":"list_streams"}})", ""},
      {R"([{"id":1,"method":"tools/call"}])", ""},
      {R"({"id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"method":"tools/list"})", reply_to(R"({"id":1,"method":"tools/list"})")},
      {R"({"id":1,"method":"Tools/call"})", "{" + kNotFound + R"(,"id":1,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(busy_reply(c.message), c.reply);
  }
}

TEST_F(McpDispatcher, ListsTheCatalogueOfTheCommittedGoldenFile) {
  // Only the layout is stripped, so the golden file must already have its keys in the writer's
  // order and its numbers and escapes in the writer's form.
  const std::string golden = compact(test::read_file(std::string(KV_SOURCE_DIR) + "/tests/fixtures/mcp/tools_list.json"));
  // With an empty golden text the expected reply would not even be JSON, so the test stops here
  // instead of reporting a misleading mismatch.
  ASSERT_FALSE(golden.empty());
  const std::string expected = R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + golden + "}}";
  EXPECT_EQ(reply_to(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"), expected);
  // Asked again, or without params, the same bytes.
  EXPECT_EQ(reply_to(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})"), expected);
  // Compares the catalogue without the reply around it, which tells a changed tool list from a
  // changed envelope.
  EXPECT_EQ(to_compact_json(mcp_tools_list()), golden);
}

}  // namespace
}  // namespace kv
