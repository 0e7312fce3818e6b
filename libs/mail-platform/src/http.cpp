/*
 * Fetches http and https addresses with libcurl, following redirects itself so that the policy is
 * applied again to each hop. For a hop, the client parses the address, checks its scheme, asks the
 * optional veto for the permitted socket addresses and runs one libcurl transfer. The callbacks of
 * that transfer share one Transfer record, which collects the response head, counts the body and
 * remembers why a callback stopped it. Only a response that is not followed reaches the caller's
 * head and body functions, head first. Handles are pooled between requests, and the memory libcurl
 * uses is wiped before it is freed.
 */
#include "mail_platform/http.hpp"

#include "mail_platform/curl_library.hpp"
#include "mail_platform/openssl_library.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/ascii.hpp"
#include "mail_core/secret_string.hpp"

namespace mail_platform::http {

namespace {

// ---- memory that is cleared before it is given back ----------------------------------------------------

void* wiping_malloc(size_t size) {
  return std::malloc(size);
}

// Wipes the whole usable block, which can be larger than the size asked for, since libcurl may
// have grown or shrunk its use of it.
void wiping_free(void* block) {
  if (block == nullptr) return;
  mail_core::secure_wipe(block, malloc_usable_size(block));
  std::free(block);
}

void* wiping_realloc(void* block, size_t size) {
  if (block == nullptr) return std::malloc(size);
  // Size zero acts as a free, and the null result then does not mean that memory ran out.
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  // Never let the allocator move the old bytes and release them uncleared.
  size_t old_size = malloc_usable_size(block);
  void* moved = std::malloc(size);
  // As with realloc, a failure leaves the old block valid and still owned by the caller.
  if (moved == nullptr) return nullptr;
  // The smaller size bounds the copy: going from 64 usable bytes to 32 copies 32, and from 64 to
  // 128 copies 64.
  std::memcpy(moved, block, old_size < size ? old_size : size);
  wiping_free(block);
  return moved;
}

char* wiping_strdup(const char* text) {
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* wiping_calloc(size_t count, size_t size) {
  return std::calloc(count, size);
}

using base::ascii::iequals;

// Header lines arrive with their line ending, so CR and LF are removed at the end only: " text
// \r\n" becomes "text".
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_api().curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_api().curl_slist_free_all(list); }
};
using Handle = std::unique_ptr<CURL, CurlFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Adds a copy of the line to the list. On failure libcurl returns null and the old list stays
// owned here. On success it returns the list's head, usually the same pointer as before, so
// ownership is released first; a plain reset would free the list that is being stored.
bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_api().curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

// Other 3xx answers, such as 304, are final responses and go to the caller.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop's callbacks share.
struct Transfer {
  const Options* options = nullptr;
  const Policy* policy = nullptr;
  const Client::HeadFn* on_head = nullptr;
  const Client::BodyFn* on_body = nullptr;
  const std::string* url = nullptr;
  // The addresses the veto allowed for this hop; none without a veto.
  const std::vector<SocketAddress>* allowed = nullptr;
  HeadReader head;
  // The response whose head is complete is a redirect that will be followed: its body is only counted.
  bool follow = false;
  bool head_given = false;  // on_head has run for the final response
  // Includes the body of a redirect, although that body is not delivered.
  size_t body_bytes = 0;
  bool too_large = false;
  bool aborted = false;
  bool truncated = false;
  SteadyClock::time_point started{};
  SteadyClock::time_point head_done_at{};
  std::optional<base::Error> callback_error;
  // Set when on_progress stops the hop for lateness; the text becomes the error message.
  std::optional<std::string> timeout;
  // Detail from add_trust, appended to libcurl's own message.
  std::string tls_error;
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const bool was_complete = t->head.complete();
  t->head.line(std::string_view(data, n));
  // Acts only on the change from incomplete to complete. After an interim 100 answer the next
  // status line makes the head incomplete again, so the final answer's blank line passes here too
  // and replaces the time and the follow decision.
  if (t->head.complete() && !was_complete) {
    t->head_done_at = SteadyClock::now();
    const Response& r = t->head.response();
    t->follow = t->policy->redirects == Redirects::Follow && is_redirect(r.status) && r.header("location");
  }
  // Any other count would make libcurl abort the transfer.
  return n;
}

// Runs the head callback once, for the response whose body is about to start (or that had none).
bool give_head(Transfer& t) {
  if (t.head_given) return true;
  // Set before the call, so a callback that fails is not run a second time.
  t.head_given = true;
  if (t.on_head && *t.on_head) {
    // Works on a copy, because the address is added for the caller and is not part of the head
    // that was read.
    Response response = t.head.response();
    response.url = *t.url;
    if (auto r = (*t.on_head)(response); !r) {
      t.callback_error = std::move(r.error());
      return false;
    }
  }
  return true;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Written as a subtraction so that it cannot overflow: the count never exceeds the limit. With a
  // limit of 100 and 90 bytes counted, a block of 20 is refused because 20 > 10.
  if (n > t->policy->max_body - t->body_bytes) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body_bytes += n;
  // The caller must not see a redirect's body, but the limit above has already been applied to it.
  if (t->follow) return n;
  // The head callback runs before the first body bytes are handed over, and its refusal stops the
  // transfer.
  if (!give_head(*t)) return CURL_WRITEFUNC_ERROR;
  if (n == 0) return 0;
  if (t->on_body && *t->on_body) {
    if (auto r = (*t->on_body)(std::string_view(data, n)); !r) {
      // libcurl can carry only a number back, so the caller's error waits here until perform
      // returns it.
      t->callback_error = std::move(r.error());
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

// libcurl has no limit of its own for the head or the body alone; it calls this often, stalled or not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Cancellation is tested before the time limits, so a request that is both cancelled and late is
  // reported as aborted.
  if (t->policy->keep_going && !t->policy->keep_going()) {
    t->aborted = true;
    return 1;
  }
  const auto now = SteadyClock::now();
  // Two separate clocks: the head's runs from the start of the hop and so includes connecting and
  // TLS, while the body's starts when the head is complete.
  if (!t->head.complete()) {
    if (now - t->started > t->options->head_timeout) {
      t->timeout = "risposta del server non ricevuta in tempo";
      return 1;
    }
  } else if (now - t->head_done_at > t->options->body_timeout) {
    t->timeout = "contenuto della risposta non ricevuto in tempo";
    return 1;
  }
  return 0;
}

// The length is checked before each cast, so a short structure is not read past its end. Ports are
// converted from network to host order; families other than IPv4 and IPv6 give no address.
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

// The last guard of a vetted hop: libcurl opens no socket to an address the veto did not allow.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // Without a list nothing can be allowed, so the answer is a refusal and not an open door.
  if (purpose != CURLSOCKTYPE_IPCXN || t->allowed == nullptr) return CURL_SOCKET_BAD;
  auto a = socket_address(&address->addr, address->addrlen);
  if (!a) return CURL_SOCKET_BAD;
  if (std::find(t->allowed->begin(), t->allowed->end(), *a) == t->allowed->end()) return CURL_SOCKET_BAD;
  // Close-on-exec keeps the socket from being inherited by programs this process starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl calls this while it prepares the TLS context, before the handshake. The extra
// certificates join the authorities already in the store and do not replace them. One file that
// cannot be opened fails the whole hop, with its name kept in the Transfer.
CURLcode add_trust(CURL*, void* ssl_context, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl has OpenSSL loaded by now; the functions are looked up in the same libraries.
  const OpenSsl* ssl = openssl();
  if (!ssl) {
    t->tls_error = kOpenSslMissing;
    return CURLE_SSL_CACERT_BADFILE;
  }
  // Borrowed from the context, so it is not freed here.
  X509_STORE* store = ssl->SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  for (const std::string& file : t->options->extra_ca_files) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) {
      t->tls_error = "certificato non leggibile: " + file;
      return CURLE_SSL_CACERT_BADFILE;
    }
    // One file may hold several certificates; reading goes on until no further one can be read.
    while (X509* cert = ssl->PEM_read_X509(f, nullptr, nullptr, nullptr)) {
      ssl->X509_STORE_add_cert(store, cert);
      // The store holds its own reference, so this one must be released.
      ssl->X509_free(cert);
    }
    std::fclose(f);
  }
  return CURLE_OK;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_api().curl_url_cleanup(u); }
};

// The parts of an absolute address that a hop needs, as libcurl itself reads them.
struct Target {
  std::string scheme;  // lower case
  std::string host;    // "[...]" around IPv6
  uint16_t port = 0;   // the scheme's default when none is written; 0 for a scheme without one
};

// Uses libcurl's parser so that the host being checked is the host libcurl will contact. Unknown
// schemes are allowed to parse here, which lets the caller refuse them by name instead of
// reporting a malformed address.
std::optional<Target> target_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_api().curl_url());
  if (!u ||
      curl_api().curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_api().curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || text == nullptr)
      return std::nullopt;
    // The text belongs to libcurl, so it is copied and then given back through curl_free.
    std::string out(text);
    curl_api().curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  // The flag fills in the scheme's default, so an https address without a port gives 443.
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) return std::nullopt;
  Target t{std::move(*scheme), std::move(*host), 0};
  for (char& c : t.scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // A scheme without a default port gets none; it is refused for its scheme, not its port.
  unsigned value = 0;
  if (port) {
    for (char c : *port) {
      // The range test runs before each multiplication, so the value stays below 655360 and cannot
      // wrap, however many digits there are.
      if (c < '0' || c > '9' || value > 65535) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Catches what the loop lets through on its last digit, such as 70000, and a written port of
    // 0, which would otherwise look like a missing one.
    if (value == 0 || value > 65535) return std::nullopt;
  }
  t.port = static_cast<uint16_t>(value);
  return t;
}

std::string address_text(const IpAddress& ip) {
  return ip.v6 ? "[" + ip.text() + "]" : ip.text();
}

// The head_seen flag tells the caller whether the head callback had already been run when the
// request failed.
base::unexpected<Failure> failure(FailureKind kind, std::string text, bool head_seen = false) {
  return base::unexpected<Failure>(Failure{base::Error(std::move(text)), head_seen, kind});
}

}  // namespace

// Installs the wiping allocator once per process, even when several threads arrive together. It
// must run before the first handle is created, so that libcurl's blocks come from these functions
// from the start.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_api().curl_global_init_mem(CURL_GLOBAL_DEFAULT, wiping_malloc, wiping_free, wiping_realloc,
                                    wiping_strdup, wiping_calloc);
  });
}

// Takes one header line at a time, line ending included. A status line starts a fresh response, a
// blank line completes it, and the lines between them are stored as name and value. Only the
// latest response is kept.
void HeadReader::line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response (a redirect's target, or the answer after an interim one).
    response_ = Response{};
    long status = 0;
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // Reads at most three digits: in "HTTP/1.1 404 Not Found" the space is at 8, so positions 9
      // to 11 give 404. Without digits the status stays 0.
      for (size_t i = space + 1; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
      }
    }
    response_.status = status;
    in_head_ = true;
    complete_ = false;
    return;
  }
  if (line == "\r\n" || line == "\n") {
    in_head_ = false;
    complete_ = true;
    return;
  }
  // Lines after the blank one, such as the trailers of a chunked body, are not added to the
  // headers.
  if (!in_head_) return;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  response_.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim_blanks(line.substr(colon + 1))));
}

// Names match without regard to case, and the first of several equal names wins. The view points
// into this response and is valid only while its headers are unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// Tries IPv4 first, then IPv6. The copy supplies the terminating zero that inet_pton needs; a host
// name matches neither form and gives no address.
std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string s(text);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string IpAddress::text() const {
  // Large enough for the longest text of either family.
  char buf[INET6_ADDRSTRLEN] = {0};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

// Idle handles keep their connections for the next request to the same server. Vetted and unvetted
// requests never share one: a connection opened without a veto, or the name pins a vetted hop leaves in a
// handle's name cache, must not serve the other kind.
struct Client::Handles {
  static constexpr size_t kMaxIdle = 8;
  // Guards both idle lists; a handle that has been taken belongs to one request alone and needs no
  // lock.
  std::mutex mutex;
  // Indexed by the vetted flag: 0 for plain handles, 1 for vetted ones.
  std::vector<Handle> idle[2];

  Handle take(bool vetted) {
    {
      std::lock_guard lock(mutex);
      auto& list = idle[vetted];
      if (!list.empty()) {
        // The handle returned last is reused first.
        Handle h = std::move(list.back());
        list.pop_back();
        return h;
      }
    }
    // Created outside the lock, so other requests do not wait for it. The result can be null, and
    // the caller checks it.
    return Handle(curl_api().curl_easy_init());
  }
  void give_back(Handle h, bool vetted) {
    std::lock_guard lock(mutex);
    // With eight already idle, the handle is not stored and is destroyed on return, which closes
    // its connections.
    if (idle[vetted].size() < kMaxIdle) idle[vetted].push_back(std::move(h));
  }
};

Client::Client(Options options) : options_(std::move(options)), handles_(std::make_unique<Handles>()) {
  // Runs before any handle exists, since the pool starts empty and creates them on demand.
  global_init();
}

Client::~Client() = default;

namespace {

// One hop on a handle: the request to `url` alone, redirects left to the caller.
base::expected<void, Failure> perform(CURL* h, const Options& options, const curl_slist* headers,
                                      const std::string& url, const Target& target,
                                      const std::vector<SocketAddress>* allowed,
                                      std::chrono::milliseconds left, Transfer& t) {
  // A vetted hop connects to the allowed addresses on their port; TLS still checks the address's name.
  Slist resolve, connect_to;
  bool ok = true;
  if (allowed != nullptr) {
    const std::string port = std::to_string(target.port);
    // The list must not be empty. The first address decides the port, and addresses with another
    // port are left out of the pin.
    const uint16_t target_port = allowed->front().port;
    std::string pinned = target.host + ":" + std::to_string(target_port) + ":";
    for (const SocketAddress& a : *allowed) {
      if (a.port != target_port) continue;
      // The string ends in ":" only before the first address, so commas go between addresses:
      // "host:443:A,B". IPv6 text ends in a bracket and cannot be mistaken for that.
      if (pinned.back() != ':') pinned += ",";
      pinned += address_text(a.ip);
    }
    // A pin an earlier request left in the handle's name cache goes first.
    ok = append(resolve, "-" + target.host + ":" + std::to_string(target_port)) && append(resolve, pinned);
    // Sends the connection to the vetted port while the address keeps its own. For port 443 vetted
    // as 8443 the entry is "host:443:host:8443", and the pin above is stored under 8443 to match.
    if (target_port != target.port) {
      ok = ok && append(connect_to,
                        target.host + ":" + port + ":" + target.host + ":" + std::to_string(target_port));
    }
  }
  if (!ok) return failure(FailureKind::Transfer, "memoria esaurita");

  // Clears the options of the previous request but keeps its open connections and name cache,
  // which is why an old pin has to be removed explicitly.
  curl_api().curl_easy_reset(h);
  char error_buffer[CURL_ERROR_SIZE] = {0};
  // One refused option is enough to stop the hop before anything is sent, so a request never runs
  // with a check or limit left unset.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  // At least 1, because libcurl reads 0 as no time limit.
  const long left_ms = static_cast<long>(std::max<int64_t>(1, left.count()));
  set(curl_api().curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_api().curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  // The scheme was checked against the policy; libcurl is held to it too.
  set(curl_api().curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, target.scheme == "http" ? "http" : "https"));
  set(curl_api().curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_api().curl_easy_setopt(h, CURLOPT_PROXY, ""));
  set(curl_api().curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
  set(curl_api().curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_api().curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str()));
  set(curl_api().curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers));
  set(curl_api().curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left_ms));
  set(curl_api().curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                                  std::min(left_ms, static_cast<long>(options.connect_timeout.count()))));
  set(curl_api().curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(options.buffer_size)));
  set(curl_api().curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_api().curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_api().curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  if (!options.extra_ca_files.empty()) {
    // A cached store would carry the extra authorities over to other handles.
    set(curl_api().curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L));
    set(curl_api().curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_trust));
    set(curl_api().curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t));
  }
  if (allowed != nullptr) {
    set(curl_api().curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get()));
    // The list exists only when the vetted port differs from the address's port.
    if (connect_to) set(curl_api().curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get()));
    set(curl_api().curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket));
    set(curl_api().curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t));
  }
  set(curl_api().curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line));
  set(curl_api().curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
  set(curl_api().curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_bytes));
  set(curl_api().curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
  set(curl_api().curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_api().curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_api().curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t));
  if (!ok) return failure(FailureKind::Transfer, "opzione di libcurl rifiutata");

  t.started = SteadyClock::now();
  // Blocks until the hop ends; the callbacks above run inside this call and fill the Transfer.
  const CURLcode code = curl_api().curl_easy_perform(h);
  // The handle outlives these lists and this hop's data; nothing of them may stay set on it.
  curl_api().curl_easy_setopt(h, CURLOPT_RESOLVE, nullptr);
  curl_api().curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
  curl_api().curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // The recorded reasons are looked at before libcurl's code, which would describe these stops
  // only as a write error or an aborted callback.
  if (t.callback_error) {
    return base::unexpected<Failure>(Failure{std::move(*t.callback_error), true, FailureKind::Callback});
  }
  if (t.too_large) return failure(FailureKind::BodyTooLarge, "contenuto troppo grande", t.head_given);
  if (t.aborted) return failure(FailureKind::Aborted, "interrotto", t.head_given);
  if (code == CURLE_OK) return {};
  if (code == CURLE_PARTIAL_FILE) {
    t.truncated = true;  // the caller is told through Completion
    return {};
  }
  // Prefers the time limit noted by on_progress, then libcurl's detailed message, then the general
  // text for the code.
  std::string text = t.timeout                 ? *t.timeout
                     : error_buffer[0] != '\0' ? error_buffer
                                               : curl_api().curl_easy_strerror(code);
  if (!t.tls_error.empty()) text += " (" + t.tls_error + ")";
  // A stop by on_progress comes back as an abort, so the recorded timeout is tested along with
  // libcurl's own timeout code.
  const FailureKind kind = t.timeout || code == CURLE_OPERATION_TIMEDOUT ? FailureKind::Timeout
                           : code == CURLE_COULDNT_CONNECT               ? FailureKind::Connect
                           : code == CURLE_COULDNT_RESOLVE_HOST          ? FailureKind::HostNotFound
                           : code == CURLE_UNSUPPORTED_PROTOCOL          ? FailureKind::SchemeRefused
                                                                         : FailureKind::Transfer;
  return failure(kind, std::move(text), t.head_given);
}

}  // namespace

base::expected<Completion, Failure> Client::get(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
    const HeadFn& on_head, const BodyFn& on_body, const Policy& policy) const {
  // One deadline covers all hops and the veto's work: with 30 seconds in total, a first hop of 20
  // leaves 10 for the rest.
  const auto deadline = SteadyClock::now() + policy.timeout.value_or(options_.total_timeout);
  Slist list;
  for (const auto& [name, value] : headers) {
    if (!append(list, name + ": " + value)) return failure(FailureKind::Transfer, "memoria esaurita");
  }
  // The presence of a veto selects the pool, and both taking and returning the handle must use the
  // same value.
  const bool vetted = static_cast<bool>(policy.veto);
  Handle handle = handles_->take(vetted);
  if (!handle) return failure(FailureKind::Transfer, "libcurl non disponibile");
  // Returns the handle on every way out. It is declared after the list and the handle, so it runs
  // while both still exist.
  struct GiveBack {
    Handles& handles;
    Handle& handle;
    bool vetted;
    ~GiveBack() { handles.give_back(std::move(handle), vetted); }
  } give_back{*handles_, handle, vetted};

  std::string current = url;
  // Each pass is one hop, and the counter holds the redirects followed so far.
  for (int redirects = 0;; ++redirects) {
    auto target = target_of(current);
    if (!target) return failure(FailureKind::BadUrl, "indirizzo non valido");
    // Checked again for each redirect target, so an https address cannot lead to http unless the
    // policy lists it. Schemes other than these two are refused even when listed.
    if (std::find(policy.schemes.begin(), policy.schemes.end(), target->scheme) == policy.schemes.end() ||
        (target->scheme != "http" && target->scheme != "https")) {
      return failure(FailureKind::SchemeRefused, "schema dell'indirizzo non ammesso: " + target->scheme);
    }
    if (target->port == 0) return failure(FailureKind::BadUrl, "indirizzo non valido");
    std::optional<std::vector<SocketAddress>> allowed;
    if (vetted) {
      // Asked anew for every hop, because a redirect may name another host.
      auto found = policy.veto(current, deadline, policy.keep_going);
      if (!found) return base::unexpected<Failure>(std::move(found.error()));
      if (found->empty()) return failure(FailureKind::HostNotFound, "host not found");
      allowed = std::move(*found);
    }
    // Measured after the veto, which may have used up part of the time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return failure(FailureKind::Timeout, "tempo scaduto");

    // Fresh for each hop, so the body limit and the head's state start over after a redirect.
    Transfer t;
    t.options = &options_;
    t.policy = &policy;
    t.on_head = &on_head;
    t.on_body = &on_body;
    t.url = &current;
    t.allowed = allowed ? &*allowed : nullptr;
    if (auto done = perform(handle.get(), options_, list.get(), current, *target, t.allowed, left, t); !done)
      return base::unexpected<Failure>(std::move(done.error()));

    if (!t.follow) {
      // A response without a body never reached the body callback.
      if (!give_head(t)) {
        return base::unexpected<Failure>(Failure{std::move(*t.callback_error), true, FailureKind::Callback});
      }
      return Completion{t.truncated};
    }
    // A limit of 3 allows four requests: the first one and three redirects. If the fourth also
    // redirects, 3 + 1 > 3 ends the request.
    if (redirects + 1 > policy.max_redirects) {
      return failure(FailureKind::TooManyRedirects, "troppi reindirizzamenti");
    }
    // libcurl resolves the Location against the address it asked.
    char* next = nullptr;
    if (curl_api().curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &next) != CURLE_OK ||
        next == nullptr) {
      return failure(FailureKind::BadUrl, "indirizzo del reindirizzamento non valido");
    }
    // Copied at once, since the text belongs to the handle and the next hop resets it.
    current = next;
  }
}

}  // namespace mail_platform::http
