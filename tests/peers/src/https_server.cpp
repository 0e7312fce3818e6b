/*
 * Runs a small HTTP/1.1 server, over TLS unless plain is set, whose replies come from a handler
 * that can also cut or stall them. The constructor opens the listener and starts the accept loop,
 * which gives each accepted socket a thread of its own; that thread parses a request head, records
 * it, calls the handler and sends the reply. The threads and the public getters meet in State,
 * under one mutex. Teardown sets stop, shuts the open sockets down, then joins the accept thread
 * before the connection threads, because the accept loop is what adds to their list.
 */
#include "test_peers/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <stdexcept>

#include "test_peers/support.hpp"
#include "test_peers/test_ca.hpp"

namespace test_peers {

// The mutex guards stop, requests, open_fds and threads; the two atomics are read and raised
// without it.
struct HttpsServer::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::vector<HttpRequest> requests;
  std::vector<int> open_fds;
  std::vector<std::thread> threads;
  std::atomic<uint64_t> body_bytes{0};
  std::atomic<size_t> connections{0};
};

// The name must be in lower case already, since parse_request stores its keys that way: "range"
// can match, "Range" cannot.
std::optional<std::string> HttpRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

HttpsServer::HttpsServer(Handler handler) : HttpsServer(std::move(handler), Options{}) {}

HttpsServer::HttpsServer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(std::move(options)), state_(std::make_shared<State>()) {
  // Process-wide: SSL_write has no MSG_NOSIGNAL, so a client that hangs up early would otherwise
  // kill the test process.
  signal(SIGPIPE, SIG_IGN);
  if (options_.plain) {
    // No TLS context: the connections speak plain HTTP.
  } else if (options_.cert_file.empty()) {
    auto leaf = TestCa::shared().issue({"localhost"}, {"127.0.0.1"});
    options_.cert_file = leaf.cert_file;
    options_.key_file = leaf.key_file;
  }
  if (!options_.plain) context_ = server_context(options_.cert_file, options_.key_file, "HTTPS test server");
  const Listener listener = listen_on(options_.address, 16, "HTTPS test server");
  listener_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    // shutdown() wakes a thread blocked in a read but leaves the descriptor number taken; closing
    // it stays with connection().
    for (int fd : state_->open_fds)
      ::shutdown(fd, SHUT_RDWR);
  }
  state_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    // The list is moved out so that the joins run without the mutex, which each connection thread
    // needs for its own cleanup.
    threads.swap(state_->threads);
  }
  for (auto& t : threads)
    t.join();
  ::close(listener_);
  if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string HttpsServer::url(const std::string& path) const {
  const std::string host =
      options_.address.find(':') != std::string::npos ? "[" + options_.address + "]" : options_.address;
  return (options_.plain ? "http://" : "https://") + host + ":" + std::to_string(port_) + path;
}

// One entry per recorded request, empty where it had no Range header, so indexes match those of
// requests().
std::vector<std::string> HttpsServer::ranges() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& r : state_->requests)
    out.push_back(r.header("range").value_or(""));
  return out;
}

std::vector<HttpRequest> HttpsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

uint64_t HttpsServer::body_bytes_sent() const {
  return state_->body_bytes.load();
}

size_t HttpsServer::connections() const {
  return state_->connections.load();
}

void HttpsServer::serve() {
  for (;;) {
    // The 50 ms timeout bounds how long the loop takes to see stop when no client connects.
    pollfd p{listener_, POLLIN, 0};
    int ready = ::poll(&p, 1, 50);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stop) return;
    }
    if (ready <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++state_->connections;
    std::lock_guard lock(state_->mutex);
    state_->open_fds.push_back(fd);
    state_->threads.emplace_back([this, fd] { connection(fd); });
  }
}

namespace {

// One connection's byte stream: TLS, or the plain socket.
struct Stream {
  SSL* ssl = nullptr;
  int fd = -1;
  int read(char* data, int size) const {
    if (ssl != nullptr) return SSL_read(ssl, data, size);
    const ssize_t n = ::recv(fd, data, static_cast<size_t>(size), 0);
    return static_cast<int>(n);
  }
  int write(const char* data, int size) const {
    if (ssl != nullptr) return SSL_write(ssl, data, size);
    const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    return static_cast<int>(n);
  }
};

// Sends in pieces of at most 1 MiB, which keeps the size within int, and goes on after a partial
// write. Size 0 succeeds without a write.
bool send_all(const Stream& stream, const char* data, size_t size) {
  while (size > 0) {
    int n = stream.write(data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<HttpRequest> parse_request(const std::string& head) {
  HttpRequest r;
  size_t eol = head.find("\r\n");
  std::string first = head.substr(0, eol);
  // For "GET /a HTTP/1.1" the first space is at 3 and the last at 6, giving path "/a"; a line with
  // a single space is refused.
  size_t a = first.find(' '), b = first.rfind(' ');
  if (a == std::string::npos || b == a) return std::nullopt;
  r.method = first.substr(0, a);
  r.path = first.substr(a + 1, b - a - 1);
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.erase(value.begin());
      // A repeated header keeps its last value.
      r.headers[lower(line.substr(0, colon))] = value;
    }
    pos = end + 2;
  }
  return r;
}

}  // namespace

void HttpsServer::connection(int fd) {
  SSL* ssl = nullptr;
  if (!options_.plain) {
    ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, fd);
  }
  const Stream stream{ssl, fd};
  // Keeps the socket open and silent until the destructor sets stop.
  auto hold = [&] {
    std::unique_lock lock(state_->mutex);
    state_->wake.wait(lock, [&] { return state_->stop; });
  };
  if (ssl == nullptr || SSL_accept(ssl) == 1) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
      size_t end;
      // One read may bring part of a head or more than one; bytes past the blank line stay in
      // buffer for the next round.
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        int n = stream.read(chunk, sizeof chunk);
        if (n <= 0) goto done;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      auto request = parse_request(buffer.substr(0, end + 4));
      buffer.erase(0, end + 4);
      if (!request) break;
      {
        std::lock_guard lock(state_->mutex);
        // Recorded before the handler runs, so a request whose reply stalls is still listed.
        state_->requests.push_back(*request);
      }
      HttpReply reply = handler_(*request);
      if (reply.stall_head) {
        hold();
        break;
      }
      std::string_view body = reply.data ? std::string_view(*reply.data).substr(reply.offset, reply.length)
                                         : std::string_view(reply.body);
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      bool has_length = false;
      for (const auto& [name, value] : reply.headers) {
        if (lower(name) == "content-length") has_length = true;
        head += name + ": " + value + "\r\n";
      }
      // The length announced is that of the whole body, even when less is sent: with 1000 bytes
      // and close_after 300 the client is told 1000 and gets 300 before the close.
      if (!has_length && reply.content_length)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      if (reply.close || !reply.content_length) head += "Connection: close\r\n";
      head += "\r\n";
      if (!send_all(stream, head.data(), head.size())) break;
      size_t limit = body.size();
      if (reply.close_after) limit = std::min(limit, *reply.close_after);
      if (reply.stall_after) limit = std::min(limit, *reply.stall_after);
      if (!send_all(stream, body.data(), limit)) break;
      // Counted only once the whole piece went out; a send that fails midway adds nothing.
      state_->body_bytes += limit;
      if (reply.stall_after && limit < body.size() + 1) {
        hold();
        break;
      }
      if (reply.close_after || reply.close || !reply.content_length) break;
    }
  }
done:
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  {
    // Removal and close share one lock: otherwise the number could go to a new socket while still
    // listed, and the destructor would shut down the wrong one.
    std::lock_guard lock(state_->mutex);
    auto& fds = state_->open_fds;
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
    ::close(fd);
  }
}

HttpReply HttpsServer::range_reply(const std::shared_ptr<const std::string>& data,
                                   const HttpRequest& request) {
  HttpReply reply;
  reply.data = data;
  auto range = request.header("range");
  if (!range) {
    reply.length = data->size();
    return reply;
  }
  unsigned long long first = 0, last = 0;
  // Both ends are required, so "bytes=5-" gets 416, as does any range on empty data.
  if (std::sscanf(range->c_str(), "bytes=%llu-%llu", &first, &last) != 2 || first > last ||
      first >= data->size()) {
    reply.status = 416;
    reply.reason = "Range Not Satisfiable";
    return reply;
  }
  // Ends are inclusive: "bytes=4-99" on 10 bytes becomes 4 to 9, length 6, "bytes 4-9/10".
  last = std::min<unsigned long long>(last, data->size() - 1);
  reply.status = 206;
  reply.reason = "Partial Content";
  reply.offset = first;
  reply.length = last - first + 1;
  reply.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                "/" + std::to_string(data->size())});
  return reply;
}

HttpsServer::Handler HttpsServer::ranges_of(std::shared_ptr<const std::string> data) {
  return [data](const HttpRequest& request) { return range_reply(data, request); };
}

}  // namespace test_peers
