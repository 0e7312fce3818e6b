#pragma once
// A scripted HTTPS (or plain HTTP) server on loopback: each GET is answered by the test's handler with a
// status, header lines, a body, and optionally an early close or a stall; every request and its Range header
// are logged.
//
//   auto data = std::make_shared<const std::string>(...);
//   HttpsServer server(HttpsServer::ranges_of(data));        // 206 answers to "bytes=a-b"
//   ... GET server.url("/model.gguf") trusting TestCa::shared().cert_file() ...
//   EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=0-16777215"}));

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_peers {

struct HttpRequest {
  std::string method;
  std::string path;
  // Header names in lower case.
  std::map<std::string, std::string> headers;
  std::optional<std::string> header(const std::string& lower_name) const;
};

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  // Sent as "name: value" lines, bytes as given.
  std::vector<std::pair<std::string, std::string>> headers{};
  // The body: `body`, or when `data` is set, `length` bytes of it from `offset`.
  std::string body{};
  std::shared_ptr<const std::string> data{};
  size_t offset = 0;
  size_t length = 0;
  // Content-Length is added from the body's size unless a header of that name is given or this is off.
  bool content_length = true;
  // After this many body bytes: close the connection (early end) ...
  std::optional<size_t> close_after{};
  // ... or stop sending and hold the connection open until the client or the server goes.
  std::optional<size_t> stall_after{};
  // Hold the connection without sending the head at all.
  bool stall_head = false;
  // Close after this reply instead of waiting for the next request.
  bool close = false;
};

class HttpsServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  struct Options {
    // Empty: a certificate of the shared test CA for localhost and 127.0.0.1.
    std::string cert_file{};
    std::string key_file{};
    // The loopback address to listen on.
    std::string address = "127.0.0.1";
    // Plain HTTP instead of TLS (no certificate is made): the http addresses some callers allow on loopback.
    bool plain = false;
  };

  explicit HttpsServer(Handler handler);
  HttpsServer(Handler handler, Options options);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  uint16_t port() const { return port_; }
  // "https://<address>:<port>" + path ("http://" when plain; an IPv6 address in brackets).
  std::string url(const std::string& path) const;
  // The Range header of every request so far, in order ("" for none).
  std::vector<std::string> ranges() const;
  std::vector<HttpRequest> requests() const;
  // Body bytes sent so far, over all replies.
  uint64_t body_bytes_sent() const;
  // Connections accepted so far, whether or not a request followed.
  size_t connections() const;

  // A handler serving `data` as a file: 206 with Content-Range and Content-Length for "bytes=a-b" (the end
  // clipped to the file), 200 with the whole file without a Range header.
  static Handler ranges_of(std::shared_ptr<const std::string> data);
  // One answer to a range request of `data` (as `ranges_of` gives it), for handlers that change it.
  static HttpReply range_reply(const std::shared_ptr<const std::string>& data, const HttpRequest& request);

 private:
  struct State;
  void serve();
  void connection(int fd);

  Handler handler_;
  Options options_;
  int listener_ = -1;
  uint16_t port_ = 0;
  void* context_ = nullptr;  // SSL_CTX
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace test_peers
