/*
 * Sends requests to TikTok and turns the replies into plain records or an error text. A call goes
 * through tiktok_api_post, which gets a token, POSTs the body and hands the reply to
 * read_tiktok_envelope; that checks the envelope and passes its data to a reader given by the
 * caller. The readers here are lambdas that fill locals captured by reference, and those locals
 * are returned once the whole call has succeeded.
 */
#include "desktop/publishing/tiktok_api.h"

#include <array>

#include <fmt/format.h>

#include "desktop/app_state.h"
#include "desktop/core/endpoints.h"
#include "desktop/core/json_writer.h"
#include "desktop/publishing/record_fields.h"
#include "desktop/publishing/tiktok_token.h"
#include "engine/base/utf8.h"

namespace kv {

namespace {

// The envelope's error object, which is there on success too, with the code "ok".
struct ApiError {
  std::string code;
  std::string message;
};

// The code is required, while an absent message leaves the text empty. A message that is present
// must still read as a string, or the whole error object is refused.
std::expected<ApiError, std::string> read_api_error(const JsonValue& value) {
  auto fields = record_fields(value, "ApiError", {"code", "message"});
  if (!fields) return std::unexpected(fields.error());
  if (!(*fields)[0]) return std::unexpected(missing_field("code"));
  auto code = json_string(*(*fields)[0]);
  if (!code) return std::unexpected(code.error());
  ApiError error{std::move(*code), {}};
  if (const JsonValue* message = (*fields)[1]) {
    auto text = json_string(*message);
    if (!text) return std::unexpected(text.error());
    error.message = std::move(*text);
  }
  return error;
}

// Required text fields of a record, in order.
template <std::size_t N>
std::expected<std::array<std::string, N>, std::string> text_fields(const JsonValue& value, std::string_view record,
                                                                   std::initializer_list<std::string_view> names) {
  // N must not exceed the number of names: the loop below walks the names and the found slots
  // together up to N.
  auto fields = record_fields(value, record, names);
  if (!fields) return std::unexpected(fields.error());
  std::array<std::string, N> texts;
  auto name = names.begin();
  for (std::size_t i = 0; i < N; ++i, ++name) {
    if (!(*fields)[i]) return std::unexpected(missing_field(*name));
    auto text = json_string(*(*fields)[i]);
    if (!text) return std::unexpected(text.error());
    texts[i] = std::move(*text);
  }
  return texts;
}

// Takes the slot as record_fields left it, so nullptr stands for an absent field and gives the
// missing-field text instead of being dereferenced.
std::expected<bool, std::string> required_bool(const JsonValue* value, std::string_view name) {
  if (!value) return std::unexpected(missing_field(name));
  return json_bool(*value);
}

}  // namespace

std::string tiktok_error_text(std::string_view code, std::string_view message) {
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"access_token_invalid", kTikTokSessionExpired},
      {"scope_not_authorized", "Falta un permiso de TikTok. Vuelve a conectar la cuenta."},
      {"rate_limit_exceeded", "Demasiadas publicaciones seguidas. Espera un minuto."},
      {"spam_risk_too_many_posts", "TikTok limitó las publicaciones de hoy en esta cuenta."},
      {"spam_risk_too_many_pending_share",
       "TikTok solo permite 5 borradores pendientes por día. Publica alguno desde la app de TikTok."},
      {"unaudited_client_can_only_post_to_private_accounts",
       "Mientras TikTok no apruebe la app, solo se puede publicar directo en cuentas privadas. Usa \"Borrador\" o pon "
       "tu cuenta en privado."},
  };
  // Codes that are in the table drop TikTok's own message; the fallback below keeps both code and
  // message.
  for (const auto& [known, text] : kTexts)
    if (code == known) return std::string(text);
  return fmt::format("TikTok respondió {}: {}", code, message);
}

std::expected<void, std::string> read_tiktok_envelope(long status, std::string_view body,
                                                      const TikTokDataReader& read_data) {
  // The repaired text is both parsed and quoted in the error, so invalid UTF-8 from the network
  // never reaches the message shown.
  const std::string text = lossy_utf8(body);
  const auto unreadable = [&] {
    return std::unexpected(fmt::format("TikTok respondió {}: {}", http_status_with_reason(status), text));
  };
  auto parsed = parse_json(text);
  // The duplicate check runs on the whole tree, because record_fields notices repeats just among
  // the names it is asked for.
  if (!parsed || has_duplicate_keys_anywhere(*parsed)) return unreadable();
  auto fields = record_fields(*parsed, "Envelope", {"data", "error"});
  // Slot 1 is the error object and must be there; slot 0, the data, may be absent, which is judged
  // further down.
  if (!fields || !(*fields)[1]) return unreadable();
  auto error = read_api_error(*(*fields)[1]);
  if (!error) return unreadable();
  const JsonValue* data = (*fields)[0];
  const bool has_data = data && !data->is_null();
  // The reader's own reason is dropped here: the caller gets the HTTP status and the body instead,
  // which say more about an unexpected reply.
  if (has_data && !read_data(*data)) return unreadable();
  // The code is judged before the absence of data, so a reply with "rate_limit_exceeded" and null
  // data gives the text for that code, not "no devolvió datos".
  if (error->code != "ok") return std::unexpected(tiktok_error_text(error->code, error->message));
  if (!has_data) return std::unexpected("TikTok no devolvió datos");
  return {};
}

std::expected<void, std::string> tiktok_api_post(AppState& state, std::string_view path, std::string body,
                                                 const TikTokDataReader& read_data) {
  // Token and endpoint are settled first, so a failure of either returns before a request is built
  // or sent.
  auto token = tiktok_access_token(state);
  if (!token) return std::unexpected(token.error());
  auto api = endpoint_url(Endpoint::TiktokApi);
  if (!api) return std::unexpected(api.error());
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v2{}", *api, path);
  request.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json; charset=UTF-8"}};
  request.body = std::move(body);
  auto response = state.tiktok_api.http.send(request);
  if (!response) return std::unexpected(response.error());
  // The status is passed on for the unreadable text alone: a 401 with a well-formed envelope is
  // still reported by its code.
  return read_tiktok_envelope(response->status, response->body, read_data);
}

std::expected<CreatorInfo, std::string> read_creator_info(const JsonValue& value) {
  // The order of these names fixes the indexes used below: 0 nickname, 1 privacy options, 2 to 4
  // the flags, 5 the duration. It is also the order in which a record given as an array is read,
  // so a new name belongs at the end.
  auto fields = record_fields(value, "CreatorInfo",
                              {"creator_nickname", "privacy_level_options", "comment_disabled", "duet_disabled",
                               "stitch_disabled", "max_video_post_duration_sec"});
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;
  CreatorInfo info;
  if (!f[0]) return std::unexpected(missing_field("creator_nickname"));
  auto nickname = json_string(*f[0]);
  if (!nickname) return std::unexpected(nickname.error());
  info.creator_nickname = std::move(*nickname);
  if (!f[1]) return std::unexpected(missing_field("privacy_level_options"));
  if (!f[1]->is_array()) return std::unexpected(invalid_type(*f[1], "a sequence"));
  // One option that is not a string refuses the whole record; an empty list is accepted and leaves
  // no option to choose.
  for (const JsonValue& option : f[1]->items) {
    auto text = json_string(option);
    if (!text) return std::unexpected(text.error());
    info.privacy_level_options.push_back(std::move(*text));
  }
  const std::pair<const char*, bool*> flags[] = {{"comment_disabled", &info.comment_disabled},
                                                 {"duet_disabled", &info.duet_disabled},
                                                 {"stitch_disabled", &info.stitch_disabled}};
  // The flags sit in slots 2 to 4 in the order of the table above: i = 1 reads slot 3 into
  // duet_disabled. Both lists must change together.
  for (std::size_t i = 0; i < 3; ++i) {
    auto flag = required_bool(f[2 + i], flags[i].first);
    if (!flag) return std::unexpected(flag.error());
    *flags[i].second = *flag;
  }
  if (!f[5]) return std::unexpected(missing_field("max_video_post_duration_sec"));
  auto longest = json_i64(*f[5]);
  if (!longest) return std::unexpected(longest.error());
  info.max_video_post_duration_sec = *longest;
  return info;
}

std::expected<CreatorInfo, std::string> tiktok_creator_info(AppState& state) {
  CreatorInfo info;
  // Capturing info by reference works because the reader runs before tiktok_api_post returns.
  // Success also means that the reader ran, since an envelope without data is an error, so info is
  // filled when it is returned.
  auto read = tiktok_api_post(state, "/post/publish/creator_info/query/", "{}",
                              [&](const JsonValue& data) -> std::expected<void, std::string> {
                                auto got = read_creator_info(data);
                                if (!got) return std::unexpected(got.error());
                                info = std::move(*got);
                                return {};
                              });
  if (!read) return std::unexpected(read.error());
  return info;
}

// The keys are camelCase here, unlike the snake_case ones read from TikTok, so this output cannot
// be fed back to read_creator_info.
std::string write_creator_info_view(const CreatorInfo& info) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("creatorNickname").string(info.creator_nickname);
  w.key("privacyLevelOptions").begin_array();
  for (const std::string& option : info.privacy_level_options) w.string(option);
  w.end_array();
  w.key("commentDisabled").boolean(info.comment_disabled);
  w.key("duetDisabled").boolean(info.duet_disabled);
  w.key("stitchDisabled").boolean(info.stitch_disabled);
  w.key("maxVideoPostDurationSec").integer(info.max_video_post_duration_sec);
  w.end_object();
  return out;
}

std::expected<std::string, std::string> tiktok_status(AppState& state, std::string_view publish_id) {
  std::string body;
  // The temporary writer appends to body and is gone at the end of the statement, before body is
  // moved into the call.
  JsonWriter(body).begin_object().key("publish_id").string(publish_id).end_object();
  std::string status, reason;
  auto read = tiktok_api_post(state, "/post/publish/status/fetch/", std::move(body),
                              [&](const JsonValue& data) -> std::expected<void, std::string> {
                                auto fields = record_fields(data, "PublishStatus", {"status", "fail_reason"});
                                if (!fields) return std::unexpected(fields.error());
                                if (!(*fields)[0]) return std::unexpected(missing_field("status"));
                                auto word = json_string(*(*fields)[0]);
                                if (!word) return std::unexpected(word.error());
                                // Stored before the reason is read, which is harmless: if the
                                // reason is refused, the call fails and the status is not
                                // returned.
                                status = std::move(*word);
                                if (const JsonValue* fail = (*fields)[1]) {
                                  // Absent means empty; null is not a text.
                                  auto text = json_string(*fail);
                                  if (!text) return std::unexpected(text.error());
                                  reason = std::move(*text);
                                }
                                return {};
                              });
  if (!read) return std::unexpected(read.error());
  // With status "FAILED" and reason "x" the result is "FAILED: x"; an absent or empty reason gives
  // the bare word, without a trailing colon.
  if (reason.empty()) return status;
  return fmt::format("{}: {}", status, reason);
}

std::expected<std::string, std::string> read_tiktok_display_name(long status, std::string_view body) {
  std::string name;
  // The name lies two levels down, so the reader unwraps data to user and then user to
  // display_name. A fault at either level makes the reply unreadable, as the envelope reader drops
  // the detail.
  auto read = read_tiktok_envelope(status, body, [&](const JsonValue& data) -> std::expected<void, std::string> {
    auto fields = record_fields(data, "UserInfoData", {"user"});
    if (!fields) return std::unexpected(fields.error());
    if (!(*fields)[0]) return std::unexpected(missing_field("user"));
    auto user = text_fields<1>(*(*fields)[0], "User", {"display_name"});
    if (!user) return std::unexpected(user.error());
    name = std::move((*user)[0]);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return name;
}

}  // namespace kv
