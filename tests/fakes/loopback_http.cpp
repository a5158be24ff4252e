#include "fakes/loopback_http.h"

#include <chrono>
#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kv::test {

namespace {

// A throw-away self-signed certificate for 127.0.0.1 (also named as the
// address a client checks the host against); its PEM form goes to `pem`.
std::unique_ptr<httplib::Server> make_tls_server(std::string& pem) {
  EVP_PKEY* key = EVP_EC_gen("prime256v1");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  X509_set_version(cert, X509_VERSION_3);  // extensions need a version 3 certificate
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* address = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  if (!address || !X509_add_ext(cert, address, -1)) throw std::runtime_error("cannot make a test certificate");
  X509_EXTENSION_free(address);
  X509_sign(cert, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(out, &bytes);
  pem.assign(bytes, static_cast<std::size_t>(length));
  BIO_free(out);
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) throw std::runtime_error("cannot start a test TLS server");
  return server;
}

}  // namespace

LoopbackHttp::LoopbackHttp(bool tls)
    : tls_(tls), server_(tls ? make_tls_server(certificate_pem_) : std::make_unique<httplib::Server>()) {}

LoopbackHttp::~LoopbackHttp() { stop(); }

void LoopbackHttp::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens: connections wait in its queue until the loop runs.
  // Wait for the loop too: stop() before it runs would be lost and the join would hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackHttp::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackHttp::url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

}  // namespace kv::test
