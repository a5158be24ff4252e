#pragma once
// The asset route: a loopback HTTP server that lets the page load local media
// (clips, thumbnails, renders, logos, music) within the asset scope. The web
// view's media player cannot read a custom scheme, so media travel over plain
// HTTP on 127.0.0.1 instead.
//
// URL form: http://127.0.0.1:PORT/TOKEN/<absolute path, each component
// percent-encoded>. The token is random per run; the Host header must name
// 127.0.0.1:PORT; only GET and HEAD are served; Range requests get 206.
// Answers: 200/206 with the file, 400 for a malformed request, 403 for a
// wrong Host or a file outside the scope, 404 for a wrong token or a missing
// file, 405 for other methods, 416 for a malformed range or one outside the
// file. Files are streamed, never read into memory whole.
//
// Any local program can reach the port, so the route runs on our loopback
// server (engine/loopback_http/loopback_http_server.h), whose budget keeps
// programs without the token from starving or bloating it. The route takes
// no request body: one announced closes the connection without an answer.
//
// Thread-safe; requests are served on the server's own threads.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/asset_scope.h"
#include "engine/loopback_http/loopback_http_server.h"

namespace kv::shell {

class AssetServer {
 public:
  // `limits`: the production ones; tests shorten them.
  static std::expected<std::unique_ptr<AssetServer>, std::string> start(std::shared_ptr<const AssetScope> scope,
                                                                        HttpServerLimits limits = {});
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // "http://127.0.0.1:PORT/TOKEN": the page appends "/" and the path.
  std::string base() const;

 private:
  AssetServer() = default;
  std::unique_ptr<LoopbackHttpServer> server_;
  int port_ = 0;
  std::string token_;
};

// The media type the route sends for a file name ("video/mp4"...).
std::string_view asset_mime_type(std::string_view file_name);

}  // namespace kv::shell
