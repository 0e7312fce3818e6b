#pragma once
// The program's one HTTP(S) client, on libcurl: model download, images, favicons and the update feed.
//
//   mail_platform::http::Client client({.user_agent = "Corvenzo/1.0.1"});
//   auto done = client.get(url, {{"Range", "bytes=0-99"}},
//                          [&](const Response& head) -> base::Result<void> { ... judge status ... },
//                          [&](std::string_view bytes) -> base::Result<void> { ... write ... });
//
// Certificates and host names are always verified; extra trusted authorities come only through the
// constructor (tests), never from the environment. Proxies are off whatever the environment says; only https
// is spoken, redirects included.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace mail_platform::http {

// libcurl's process-wide initialisation, once, shared by every user of libcurl in the program (the SMTP
// client too). Its memory functions clear every block before it is freed: libcurl keeps copies of
// passwords.
void global_init();

using SteadyClock = std::chrono::steady_clock;

struct Options {
  std::string user_agent;
  // The whole request, from resolving the host to the last byte of the body.
  std::chrono::milliseconds total_timeout{120'000};
  std::chrono::milliseconds connect_timeout{30'000};
  // From sending the request to the end of the response head.
  std::chrono::milliseconds head_timeout{60'000};
  // From the end of the head to the end of the body.
  std::chrono::milliseconds body_timeout{60'000};
  long max_redirects = 5;
  // Largest piece handed to the body callback.
  size_t buffer_size = 256 * 1024;
  // PEM files of authorities trusted besides the system's.
  std::vector<std::string> extra_ca_files;
};

// The head of the final response (after redirects): its status and its own header lines only.
struct Response {
  long status = 0;
  // Names as sent; values with surrounding blanks removed; bytes as received.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (ASCII case-insensitive), raw.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Reads the header lines of responses as they arrive, one line at a time with its line end; every status
// line starts a new response, so only the last response's own headers are kept.
class HeadReader {
 public:
  void line(std::string_view line);
  // The blank line after the headers of the latest response has been read.
  bool complete() const { return complete_; }
  const Response& response() const { return response_; }

 private:
  Response response_;
  bool in_head_ = false;
  bool complete_ = false;
};

// How a transfer ended when neither the client nor a callback failed.
struct Completion {
  // The connection closed before the length the server announced.
  bool truncated = false;
};

// Why a transfer failed: `head_seen` tells a failure before any response from one during its body.
struct Failure {
  base::Error error;
  bool head_seen = false;
  // The error came from a callback and is passed on unchanged.
  bool from_callback = false;
};

class Client {
 public:
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  using HeadFn = std::function<base::Result<void>(const Response&)>;
  using BodyFn = std::function<base::Result<void>(std::string_view)>;

  // GET with the extra request headers. `on_head` runs once the final response's head is complete and
  // before any body byte reaches `on_body`; an error of either stops the transfer and is returned.
  // Statuses are the caller's to judge: an error status is an ordinary response.
  base::expected<Completion, Failure> get(const std::string& url,
                                          const std::vector<std::pair<std::string, std::string>>& headers,
                                          const HeadFn& on_head, const BodyFn& on_body);

 private:
  struct Impl;
  Options options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mail_platform::http
