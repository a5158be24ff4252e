#pragma once
// The seven tools the assistants are offered, as "tools/list" answers them
// and as every relay poll carries them. Fixed: the same value on every call
// for every transport. Pure; any thread.
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv {

// One tool definition: {annotations, description, inputSchema, name, title}.
// `properties` is the object of argument schemas (empty when none); the
// required names keep their order. Read-only tools are closed-world, the
// others open-world; none is destructive.
nlohmann::json mcp_tool_definition(std::string_view name, std::string_view title, std::string_view description,
                                   nlohmann::json properties, std::initializer_list<std::string_view> required,
                                   bool read_only);

// The seven definitions in their fixed order, list_streams first and
// publish_youtube last.
const nlohmann::json& mcp_tools_list();

}  // namespace kv
