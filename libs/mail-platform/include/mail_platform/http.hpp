#pragma once
// The program's one HTTP(S) client, on libcurl: model download, images, favicons and the update feed.
//
//   mail_platform::http::Client client({.user_agent = "Corvenzo/1.0.1"});
//   auto done = client.get(url, {{"Range", "bytes=0-99"}},
//                          [&](const Response& head) -> base::Result<void> { ... judge status ... },
//                          [&](std::string_view bytes) -> base::Result<void> { ... write ... });
//
// Each request carries a `Policy`: the schemes it may use, whether redirects are followed (always here,
// hop by hop, never by libcurl) or handed back, limits on its bytes and its time, and an address veto. With a
// veto every hop is resolved by the veto, the connection is pinned to the addresses it allowed, and libcurl
// opens no socket to any other address, so a name that answers differently at connect time leads nowhere.
//
// Certificates and host names are always verified; extra trusted authorities come only through the
// constructor (tests), never from the environment. Proxies are off whatever the environment says: behind a
// proxy the name would be resolved where no veto can see it. Only http and https are ever spoken.

#include <array>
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
  // Largest piece handed to the body callback.
  size_t buffer_size = 256 * 1024;
  // PEM files of authorities trusted besides the system's: the one way tests bring their CA.
  std::vector<std::string> extra_ca_files;
};

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four

  static std::optional<IpAddress> parse(std::string_view text);
  std::string text() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct SocketAddress {
  IpAddress ip;
  uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// What a failure was; the veto's own failures keep the kind it gave them.
enum class FailureKind : uint8_t {
  BadUrl,            // the address, or a redirect's target, does not parse
  SchemeRefused,     // a scheme outside the policy's
  HostNotFound,      // no address, or none the veto allows
  Connect,           // no connection (a socket the veto refused included)
  Timeout,           // the request's time, or the head's or the body's
  TooManyRedirects,  // one more redirect than the policy's limit
  BodyTooLarge,      // past the policy's byte limit
  Aborted,           // the policy's keep_going said no
  Callback,          // a callback failed; its error is passed on unchanged
  Transfer,          // anything else: TLS, the protocol, the connection lost
};

// Why a transfer failed: `head_seen` tells a failure before any response from one during its body.
struct Failure {
  base::Error error;
  bool head_seen = false;
  FailureKind kind = FailureKind::Transfer;
};

using KeepGoing = std::function<bool()>;

// The addresses one hop (the address, then every redirect target, as absolute text) may connect to, with
// their ports; a failure refuses the hop and is returned as it stands. Called before every hop, within the
// request's deadline.
using AddressVeto = std::function<base::expected<std::vector<SocketAddress>, Failure>(
    const std::string& url, SteadyClock::time_point deadline, const KeepGoing& keep_going)>;

enum class Redirects : uint8_t {
  Follow,    // 301, 302, 303, 307 and 308 with a Location are followed; their bodies are not handed on
  HandBack,  // every response is the final one (the caller judges Location itself)
};

// How one request may go. The defaults are the model download's.
struct Policy {
  // Lower case; http and https are the only ones ever spoken, whatever else is listed.
  std::vector<std::string> schemes{"https"};
  Redirects redirects = Redirects::Follow;
  int max_redirects = 5;
  // Body bytes of each response, a followed redirect's own included; one more stops the transfer.
  size_t max_body = SIZE_MAX;
  // The whole request, redirects included; none: the client's `total_timeout`.
  std::optional<std::chrono::milliseconds> timeout{};
  // None: libcurl resolves names by itself and any address will do.
  AddressVeto veto{};
  // Asked while the request runs (the veto is handed it too); false stops it at once as aborted.
  KeepGoing keep_going{};
};

// The head of the final response (after redirects): its status and its own header lines only.
struct Response {
  long status = 0;
  // The address it answered, after the redirects followed.
  std::string url;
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

class Client {
 public:
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  using HeadFn = std::function<base::Result<void>(const Response&)>;
  using BodyFn = std::function<base::Result<void>(std::string_view)>;

  // GET with the extra request headers, as the policy allows. `on_head` runs once the final response's
  // head is complete and before any body byte reaches `on_body`; an error of either stops the transfer and
  // is returned. Statuses are the caller's to judge: an error status is an ordinary response. Callable from
  // several threads at once.
  base::expected<Completion, Failure> get(const std::string& url,
                                          const std::vector<std::pair<std::string, std::string>>& headers,
                                          const HeadFn& on_head, const BodyFn& on_body,
                                          const Policy& policy = {}) const;

 private:
  struct Handles;
  Options options_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace mail_platform::http
