// The agent on libcurl. libcurl resolves and connects by itself, so every hop is resolved here first, the
// connection pinned to the checked addresses (CURLOPT_RESOLVE), every socket it opens vetoed unless it goes
// to one of them, and redirects followed here rather than by libcurl. Proxies are off whatever the
// environment says: behind a proxy the name would be resolved where it cannot be checked.

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "corvenzo/media_network/media_network.hpp"
#include "mail_platform/http.hpp"

namespace corvenzo::media_network {

namespace {

constexpr int kMaxRedirects = 5;

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Handle = std::unique_ptr<CURL, CurlFree>;

struct Hop {
  const Request* request = nullptr;
  const std::vector<SocketAddress>* allowed = nullptr;
  Clock::time_point deadline;
  mail_platform::http::HeadReader head;
  std::string body;
  bool redirect = false;  // the current response is one we follow: its body is not kept, only counted
  size_t skipped = 0;
  bool too_large = false;
  bool aborted = false;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  hop->head.line(std::string_view(data, size * count));
  if (hop->head.complete()) hop->redirect = is_redirect(hop->head.response().status);
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  if (hop->redirect) {
    hop->skipped += n;
    if (hop->skipped <= hop->request->max_body) return n;
    hop->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (n > hop->request->max_body - hop->body.size()) {
    hop->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  hop->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  if (hop->request->keep_going && !hop->request->keep_going()) {
    hop->aborted = true;
    return 1;
  }
  return 0;
}

std::optional<SocketAddress> socket_address(const sockaddr* sa, size_t len) {
  SocketAddress a;
  if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(a.ip.bytes.data(), &in->sin_addr, 4);
    a.port = ntohs(in->sin_port);
    return a;
  }
  if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    a.ip.v6 = true;
    std::memcpy(a.ip.bytes.data(), &in6->sin6_addr, 16);
    a.port = ntohs(in6->sin6_port);
    return a;
  }
  return std::nullopt;
}

// The last guard: libcurl opens no socket to an address that was not checked for this hop.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* hop = static_cast<Hop*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto a = socket_address(&address->addr, address->addrlen);
  if (!a) return CURL_SOCKET_BAD;
  bool known = false;
  for (const SocketAddress& ok : *hop->allowed)
    known = known || ok == *a;
  if (!known) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string address_text(const IpAddress& ip) {
  return ip.v6 ? "[" + ip.text() + "]" : ip.text();
}

class CurlAgent final : public Agent {
 public:
  CurlAgent(std::chrono::milliseconds timeout, std::string user_agent, bool https_only, AgentOptions options)
      : timeout_(timeout),
        user_agent_(std::move(user_agent)),
        https_only_(https_only),
        ca_file_(std::move(options.ca_file)),
        resolver_(std::make_shared<PublicResolver>(
            options.resolver ? options.resolver : std::make_shared<SystemResolver>(), options.is_public)) {
    mail_platform::http::global_init();
  }

  base::expected<Response, Failure> get(std::string_view url_text, const Request& request) const override {
    const auto deadline = Clock::now() + timeout_;
    auto fail = [](NetError kind, std::string detail) {
      return base::unexpected<Failure>(Failure{kind, std::move(detail)});
    };
    auto url = parse_url(url_text);
    if (!url) return fail(NetError::HostNotFound, "host not found");
    Handle handle = take();
    if (!handle) return fail(NetError::Transfer, "libcurl non disponibile");
    for (int hops = 0;; ++hops) {
      if (https_only_ && url->scheme != "https") return fail(NetError::NotHttps, "indirizzo non https");
      auto addresses = resolver_->resolve(*url, deadline, request.keep_going);
      if (!addresses) return base::unexpected<Failure>(std::move(addresses.error()));
      Hop hop;
      hop.request = &request;
      hop.allowed = &*addresses;
      hop.deadline = deadline;
      auto done = transfer(handle.get(), *url, *addresses, hop);
      if (!done) return base::unexpected<Failure>(std::move(done.error()));
      const auto& head = hop.head.response();
      const auto location = head.header("location");
      if (!is_redirect(head.status) || !location) {
        give_back(std::move(handle));
        Response out;
        out.status = head.status;
        out.headers = head.headers;
        out.body = std::move(hop.body);
        return out;
      }
      if (hops + 1 > kMaxRedirects) return fail(NetError::TooManyRedirects, "troppi reindirizzamenti");
      auto next = parse_url(*location, &*url);
      if (!next) return fail(NetError::HostNotFound, "host not found");
      url = std::move(next);
    }
  }

 private:
  base::expected<void, Failure> transfer(CURL* h, const Url& url, const std::vector<SocketAddress>& addresses,
                                         Hop& hop) const {
    auto fail = [](NetError kind, std::string detail) {
      return base::unexpected<Failure>(Failure{kind, std::move(detail)});
    };
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline - Clock::now());
    if (left.count() <= 0) return fail(NetError::Timeout, "tempo scaduto");

    // The connection goes to the checked addresses on the resolved port; TLS still checks the URL's name.
    const std::string host = url.host_text();
    const uint16_t port = url.port_or_default();
    const uint16_t target_port = addresses.front().port;
    std::string pinned = host + ":" + std::to_string(target_port) + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (addresses[i].port != target_port) continue;
      if (pinned.back() != ':') pinned += ",";
      pinned += address_text(addresses[i].ip);
    }
    std::unique_ptr<curl_slist, SlistFree> resolve, connect_to, headers;
    auto append = [](std::unique_ptr<curl_slist, SlistFree>& list, const std::string& line) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (!next) return false;
      (void)list.release();
      list.reset(next);
      return true;
    };
    bool ok = append(resolve, "-" + host + ":" + std::to_string(target_port)) && append(resolve, pinned);
    if (target_port != port)
      ok = ok && append(connect_to,
                        host + ":" + std::to_string(port) + ":" + host + ":" + std::to_string(target_port));
    for (const auto& [name, value] : hop.request->headers)
      ok = ok && append(headers, name + ": " + value);
    if (!ok) return fail(NetError::Transfer, "memoria esaurita");

    curl_easy_reset(h);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const std::string href = url.href();
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
    set(curl_easy_setopt(h, CURLOPT_URL, href.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get()));
    if (connect_to) set(curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get()));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left.count()))));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!ca_file_.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str()));
    set(curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket));
    set(curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop));
    if (!ok) return fail(NetError::Transfer, "opzione di libcurl rifiutata");

    const CURLcode code = curl_easy_perform(h);
    // The next request on this handle must not find these pins or these callbacks' data.
    curl_easy_setopt(h, CURLOPT_RESOLVE, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (hop.too_large) return fail(NetError::BodyTooLarge, "contenuto troppo grande");
    if (hop.aborted) return fail(NetError::Aborted, "interrotto");
    if (code == CURLE_OPERATION_TIMEDOUT) return fail(NetError::Timeout, "tempo scaduto");
    if (code == CURLE_COULDNT_CONNECT) return fail(NetError::Connect, error_buffer);
    if (code != CURLE_OK)
      return fail(NetError::Transfer, error_buffer[0] ? error_buffer : curl_easy_strerror(code));
    return {};
  }

  // Handles are kept between requests so that their connections are reused.
  Handle take() const {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Handle h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
    return Handle(curl_easy_init());
  }
  void give_back(Handle h) const {
    std::lock_guard lock(mutex_);
    if (idle_.size() < 8) idle_.push_back(std::move(h));
  }

  std::chrono::milliseconds timeout_;
  std::string user_agent_;
  bool https_only_;
  std::string ca_file_;
  std::shared_ptr<const Resolver> resolver_;
  mutable std::mutex mutex_;
  mutable std::vector<Handle> idle_;
};

}  // namespace

std::shared_ptr<const Agent> agent(std::chrono::milliseconds timeout, std::string user_agent, bool https_only,
                                   AgentOptions options) {
  return std::make_shared<CurlAgent>(timeout, std::move(user_agent), https_only, std::move(options));
}

}  // namespace corvenzo::media_network
