/*
 * Builds the list that tells an assistant which tools exist and what arguments they take.
 * build_catalogue describes each tool through mcp_tool_definition, and mcp_tools_list keeps the
 * finished array for later calls. Nothing here checks a call against these schemas, so names,
 * defaults and limits have to be kept in step by hand with the handlers and argument rules in
 * tool_calls.cpp.
 */
#include "desktop/mcp/tool_catalogue.h"

namespace kv {

namespace {

using json = nlohmann::json;

// Shared by the three tools that take a clip. The schema accepts any string; the handlers check
// the path itself with check_clip_path.
json clip_path_schema() {
  return {{"type", "string"}, {"description", "Clip file path, from clip or list_clips"}};
}

// A tool added here also needs a branch in mcp_tools_call, or calling it answers "Herramienta
// desconocida". In the nested braces, a list made up of pairs that start with a string becomes a
// JSON object.
json build_catalogue() {
  json tools = json::array();
  tools.push_back(mcp_tool_definition("list_streams", "Directos grabando",
                                      "Live streams being recorded now, with how many seconds each one keeps.",
                                      json::object(), {}, true));
  tools.push_back(mcp_tool_definition(
      "start_recording", "Grabar un directo",
      "Start recording a live stream. KESTRAVO keeps the last minutes in memory so clips can be cut instantly.",
      {{"url", {{"type", "string"}, {"description", "Twitch, Kick or YouTube live link"}}}}, {"url"}, false));
  // The bounds and default repeat those of clip_seconds, which adjusts a value outside them
  // instead of refusing it.
  tools.push_back(mcp_tool_definition(
      "clip", "Sacar un clip",
      "Save the last N seconds of a recording as an MP4, instantly (no re-encoding). Without stream_id, clips every "
      "recording.",
      {{"stream_id", {{"type", "integer"}, {"description", "From list_streams; omit for all"}}},
       {"seconds", {{"type", "number"}, {"minimum", 5}, {"maximum", 120}, {"default", 30}}}},
      {}, false));
  tools.push_back(mcp_tool_definition("list_clips", "Ver clips",
                                      "Newest clips in the KESTRAVO folder, with their paths.",
                                      {{"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 50}, {"default", 10}}}},
                                      {}, true));
  // The defaults mirror make_vertical_tool. That handler does not compare layout with the enum but
  // passes it on as sent.
  tools.push_back(mcp_tool_definition(
      "make_vertical", "Crear vertical 9:16",
      "Make a 9:16 version for TikTok, Shorts and Reels: facecam on top and gameplay below, word-by-word captions and "
      "a zoom on the loudest moment.",
      {{"path", clip_path_schema()},
       {"layout",
        {{"type", "string"},
         {"enum", {"stacked", "face", "blur", "center"}},
         {"default", "stacked"},
         {"description",
          "stacked: facecam + game; face: follow the face; blur: whole frame on a blurred background; center: centre "
          "crop"}}},
       {"captions", {{"type", "boolean"}, {"default", true}}}},
      {"path"}, false));
  tools.push_back(mcp_tool_definition(
      "publish_tiktok_draft", "Enviar a borradores de TikTok",
      "Send a clip to the connected TikTok account's inbox as a draft; the creator adds sound and posts it from the "
      "TikTok app.",
      {{"path", clip_path_schema()}, {"caption", {{"type", "string"}, {"maxLength", 2200}}}}, {"path"}, false));
  // Only path and title are required, as in youtube_tool, whose fallback for privacy is the
  // default given here.
  tools.push_back(mcp_tool_definition(
      "publish_youtube", "Subir a YouTube",
      "Upload a clip to the connected YouTube channel. Private by default; with publish_at (RFC 3339, UTC, e.g. "
      "2026-11-01T21:00:00.000Z) YouTube makes it public then.",
      {{"path", clip_path_schema()},
       {"title", {{"type", "string"}, {"maxLength", 100}}},
       {"description", {{"type", "string"}, {"maxLength", 5000}}},
       {"privacy", {{"type", "string"}, {"enum", {"private", "unlisted", "public"}}, {"default", "private"}}},
       {"publish_at", {{"type", "string"}}}},
      {"path", "title"}, false));
  return tools;
}

}  // namespace

json mcp_tool_definition(std::string_view name, std::string_view title, std::string_view description,
                         json properties, std::initializer_list<std::string_view> required, bool read_only) {
  // An explicit array, so a tool without required arguments shows [] and not null.
  json required_names = json::array();
  for (std::string_view item : required) required_names.push_back(item);
  // openWorldHint is the reverse of read_only: list_clips gets false and clip gets true. MCP takes
  // a missing destructiveHint as true, hence the explicit false. Properties passed as {} arrive as
  // null and are turned into an empty object, which the schema needs.
  return {
      {"annotations", {{"destructiveHint", false}, {"openWorldHint", !read_only}, {"readOnlyHint", read_only}}},
      {"description", description},
      {"inputSchema",
       {{"additionalProperties", false},
        {"properties", properties.is_null() ? json::object() : std::move(properties)},
        {"required", std::move(required_names)},
        {"type", "object"}}},
      {"name", name},
      {"title", title},
  };
}

const json& mcp_tools_list() {
  // Built on the first call; C++ makes that initialisation happen once even when several threads
  // arrive together. The returned reference stays valid afterwards, and the array is const, so
  // concurrent readers need no lock.
  static const json tools = build_catalogue();
  return tools;
}

}  // namespace kv
