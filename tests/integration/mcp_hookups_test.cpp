/*
 * Sends the assistant connection commands through the command dispatch and checks both the reply
 * text and the files left in a temporary HOME. The fixture keeps one AppState and one fake
 * application handle for a whole test, so a setting changed by one call is seen by the next. Its
 * path helpers name the configuration file and its backup, and entry_file spells out the exact
 * text expected after a write. The tests go from plain edits of that file through links, failed
 * writes and the folder lookup to the relay link and its token.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/core/json_writer.h"
#include "desktop/core/paths.h"
#include "desktop/mcp/claude_config.h"
#include "desktop/mcp/connector.h"
#include "desktop/mcp/mcp_file.h"
#include "desktop/secrets/secret_store.h"
#include "support/command_harness.h"
#include "support/edit_media.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// The assistant connection commands through the command dispatch, with
// Claude Desktop's folder in the test HOME.
class McpHookups : public ::testing::Test {
 protected:
  test::CommandOutcome invoke(std::string_view name, std::string args = "{}") {
    return test::invoke_command(*state_, app_, name, std::move(args));
  }
  fs::path folder() const { return home_.path() / ".config" / "Claude"; }
  fs::path config() const { return folder() / "claude_desktop_config.json"; }
  fs::path backup() const { return folder() / "claude_desktop_config.json.bak"; }
  // The entry names the running program, which here is the test binary, so the expected command
  // has to be worked out at run time.
  std::string exe() const { return current_exe_string(); }
  // The file as written with the entry of this executable (pretty, keys
  // sorted, no final line break), between other members and servers.
  std::string entry_file(std::string_view members_before = "", std::string_view servers_before = "",
                         std::string_view servers_after = "") const {
    // The path goes through the JSON writer, which adds the quotes and any escapes; the template
    // below therefore has no quotes around the command.
    std::string exe_json;
    append_json_string(exe_json, exe());
    // Doubled braces are fmt's escape for single ones. The inserted pieces bring their own commas:
    // members_before and servers_before end with one, servers_after starts with one. Members can
    // be added only ahead of "mcpServers", so they must sort before it.
    return fmt::format(
        "{{\n{}  \"mcpServers\": {{\n{}    \"kestravo\": {{\n      \"args\": [\n        \"--mcp-stdio\"\n      ],\n"
        "      \"command\": {}\n    }}{}\n  }}\n}}",
        members_before, servers_before, exe_json, servers_after);
  }

  // Members are built in this order: HOME is redirected and XDG_CONFIG_HOME cleared before the
  // state is made, and both are put back after it is gone.
  test::TempHome home_;
  // With this variable set from outside, the lookup could leave HOME/.config and folder() would
  // name the wrong place.
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
  std::unique_ptr<AppState> state_ = test::make_test_state();
  test::FakeAppHandle app_;
};

TEST_F(McpHookups, ClaudeConfigurationCases) {
  const std::string missing_folder =
      "No encontré Claude Desktop en este equipo. Descárgalo gratis en https://claude.ai/download";
  // Without Claude's folder both directions are refused with the same text, and the check after
  // the loop shows that the refusal did not create the folder.
  for (const char* args : {R"({"on":true})", R"({"on":false})"}) {
    auto reply = invoke("mcp_claude", args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, missing_folder);
  }
  EXPECT_FALSE(fs::exists(folder()));
  fs::create_directories(folder());

  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    bool on;
    // None means the command must succeed; otherwise this is the whole reply body.
    std::optional<std::string> error;
    std::string after;  // the file afterwards
  };
  // The keys are out of order on purpose, and "a" and "z" sort to either side of "kestravo". The
  // 1.0 must come back as 1.0, not as 1.
  const std::string others = R"({"globalShortcut":"F1","mcpServers":{"z":{"command":"z"},"a":{"args":[1.0,2]}},"b":true})";
  const Case cases[] = {
      {"new file", std::nullopt, true, std::nullopt, entry_file()},
      {"empty file", "  \n", true, std::nullopt, entry_file()},
      {"other servers and settings", others, true, std::nullopt,
       entry_file("  \"b\": true,\n  \"globalShortcut\": \"F1\",\n",
                  "    \"a\": {\n      \"args\": [\n        1.0,\n        2\n      ]\n    },\n",
                  ",\n    \"z\": {\n      \"command\": \"z\"\n    }")},
      {"servers an array", R"({"mcpServers":[1]})", true, std::nullopt, entry_file()},
      {"off without servers", R"({"x":1})", false, std::nullopt, "{\n  \"mcpServers\": {},\n  \"x\": 1\n}"},
      {"off removes the entry", R"({"mcpServers":{"kestravo":{},"k":2}})", false, std::nullopt,
       "{\n  \"mcpServers\": {\n    \"k\": 2\n  }\n}"},
      {"syntax error", R"({"mcpServers":)", true, "La configuración de Claude tiene un error; no la toqué para no dañarla",
       R"({"mcpServers":)"},
      {"not an object", "[1]", true, "La configuración de Claude tiene un formato inesperado; no la toqué", "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that is not there is no error, so this also works for the first case.
    fs::remove(config());
    // A known text in the backup tells an untouched backup from one written by this case.
    test::write_file(backup(), "earlier backup");
    if (c.before) test::write_file(config(), *c.before);
    auto reply = invoke("mcp_claude", c.on ? R"({"on":true})" : R"({"on":false})");
    EXPECT_EQ(reply.ok, !c.error);
    if (c.error) {
      EXPECT_EQ(reply.body, *c.error);
    }
    // For the two refused cases the expected text equals the input, so the file must be left byte
    // for byte.
    EXPECT_EQ(test::read_file(config()), c.after);
    // The backup holds the old bytes; nothing is backed up when nothing was
    // there, or when the file was refused.
    EXPECT_EQ(test::read_file(backup()), c.before && !c.error ? *c.before : "earlier backup");
  }
}

// One command has two effects, the entry in Claude's file and a running connector, and the second
// half shows that they are undone separately.
TEST_F(McpHookups, SwitchingClaudeOnStartsTheConnectorAndReportsTheEntry) {
  fs::create_directories(folder());
  auto reply = invoke("mcp_claude", R"({"on":true})");
  ASSERT_TRUE(reply.ok) << reply.body;
  std::string exe_json;
  append_json_string(exe_json, exe());
  EXPECT_EQ(reply.body, R"({"enabled":true,"chatgpt":false,"chatgptLink":null,"claudeInstalled":true,)"
                        R"("claudeConnected":true,"command":)" + exe_json + "}");
  EXPECT_TRUE(state_->settings.mcp);
  auto file = read_mcp_file(mcp_file_path());
  ASSERT_TRUE(file);
  // The port in the file must be the one the connector really listens on, since the file is how
  // others find it.
  EXPECT_EQ(file->port, process_connector().port());
  EXPECT_TRUE(process_connector().enabled());
  // Off again keeps the entry; only the connector goes.
  reply = invoke("mcp_set_enabled", R"({"on":false})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_NE(reply.body.find(R"({"enabled":false,)"), std::string::npos);
  EXPECT_NE(reply.body.find(R"("claudeConnected":true)"), std::string::npos);
  EXPECT_FALSE(fs::exists(mcp_file_path()));
  EXPECT_FALSE(process_connector().enabled());
}

TEST_F(McpHookups, ALinkedConfigurationStaysALinkAndItsTargetIsReplaced) {
  fs::create_directories(folder());
  const fs::path real = home_.path() / "dotfiles" / "claude.json";
  fs::create_directories(real.parent_path());
  test::write_file(real, R"({"keep":1})");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, config());
  // Switching off changes the file even with no entry to remove, because an empty "mcpServers" is
  // added; the write through the link is therefore exercised.
  ASSERT_TRUE(invoke("mcp_claude", R"({"on":false})").ok);
  // Renaming a new file over the configuration path itself would have replaced the link with a
  // plain file.
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(test::read_file(real), "{\n  \"keep\": 1,\n  \"mcpServers\": {}\n}");
  // The replaced target must keep its mode instead of taking the default for new files.
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask, fs::perms(0640));
}

TEST_F(McpHookups, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  fs::create_directories(folder());
  const std::string old = R"({"mcpServers":{"other":{"command":"x"}}})";
  // A file whose temporary neighbour's name is too long for the system:
  // refused even to an administrator, unlike a read-only folder.
  const fs::path real = home_.path() / std::string(250, 'c');
  test::write_file(real, old);
  // The temporary file goes beside the link's target, not beside the link, so the target's long
  // name is what makes the write fail.
  fs::create_symlink(real, config());
  auto reply = invoke("mcp_claude", R"({"on":true})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "File name too long");
  EXPECT_EQ(test::read_file(real), old);
  // Root ignores the folder's permission bits, so the write would succeed there and the check
  // would mean nothing.
  if (::geteuid() != 0) {
    fs::remove(config());
    test::write_file(config(), old);
    fs::permissions(folder(), fs::perms(0500));
    reply = invoke("mcp_claude", R"({"on":true})");
    // Write permission returns before the checks, so that the folder can be emptied again whatever
    // they find.
    fs::permissions(folder(), fs::perms(0700));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Permission denied");
    EXPECT_EQ(test::read_file(config()), old);
  }
  for (const auto& dir : {folder(), home_.path()})
    EXPECT_EQ(test::temporary_entries(dir, "save"), std::vector<std::string>{}) << dir;
  // A failed entry must not leave the connector setting switched on.
  EXPECT_FALSE(state_->settings.mcp);
}

TEST_F(McpHookups, ClaudeFolderFollowsXdgConfigHomeOnlyWhenAbsolute) {
  const fs::path elsewhere = home_.path() / "cfg";
  fs::create_directories(elsewhere / "Claude");
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", elsewhere.string());
    EXPECT_EQ(claude_config_path(), elsewhere / "Claude" / "claude_desktop_config.json");
  }
  {
    // A relative value is ignored, although a "cfg" folder exists in HOME. The answer is then
    // HOME/.config/Claude, and none until that folder is created.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "cfg");
    EXPECT_EQ(claude_config_path(), std::nullopt);  // HOME/.config/Claude does not exist
    fs::create_directories(folder());
    EXPECT_EQ(claude_config_path(), config());
  }
}

TEST_F(McpHookups, TheRelayLinkAndItsSwitch) {
  {
    test::ScopedEnv relay("KESTRAVO_RELAY_URL", "");
    auto reply = invoke("mcp_chatgpt", R"({"on":true})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Esta versión de KESTRAVO no trae el servidor del conector");
    EXPECT_FALSE(state_->settings.chatgpt);
  }
  // Both trailing slashes must go: the link expected below has a single "/" before "mcp".
  test::ScopedEnv relay("KESTRAVO_RELAY_URL", "http://127.0.0.1:9//");
  ASSERT_TRUE(secret_set("chatgpt_bridge", "stored-token"));
  state_->settings.chatgpt = true;
  auto reply = invoke("mcp_status");
  ASSERT_TRUE(reply.ok);
  EXPECT_NE(reply.body.find(R"("chatgptLink":"http://127.0.0.1:9/mcp/stored-token")"), std::string::npos) << reply.body;
  // The token stays stored while the switch is off; the status just stops showing a link.
  state_->settings.chatgpt = false;
  reply = invoke("mcp_status");
  EXPECT_NE(reply.body.find(R"("chatgptLink":null)"), std::string::npos) << reply.body;
  // A new link replaces the stored token, switched off or on.
  reply = invoke("mcp_chatgpt", R"({"on":false,"newLink":true})");
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto token = secret_get("chatgpt_bridge");
  ASSERT_TRUE(token);
  EXPECT_NE(*token, "stored-token");
  EXPECT_EQ(token->size(), 43u);
}

}  // namespace
}  // namespace kv
