#include "mail_platform/http.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

void wiping_free(void* block) {
  if (block == nullptr) return;
  mail_core::secure_wipe(block, malloc_usable_size(block));
  std::free(block);
}

void* wiping_realloc(void* block, size_t size) {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  // Never let the allocator move the old bytes and release them uncleared.
  size_t old_size = malloc_usable_size(block);
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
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

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one transfer's callbacks share.
struct Transfer {
  const Options* options = nullptr;
  const Client::HeadFn* on_head = nullptr;
  const Client::BodyFn* on_body = nullptr;
  HeadReader head;
  bool head_given = false;  // on_head has run for the final response
  SteadyClock::time_point started{};
  SteadyClock::time_point head_done_at{};
  std::optional<base::Error> callback_error;
  std::optional<std::string> timeout;
  std::string tls_error;
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const bool was_complete = t->head.complete();
  t->head.line(std::string_view(data, n));
  if (t->head.complete() && !was_complete) t->head_done_at = SteadyClock::now();
  return n;
}

// Runs the head callback once, for the response whose body is about to start (or that had none).
bool give_head(Transfer& t) {
  if (t.head_given) return true;
  t.head_given = true;
  if (t.on_head && *t.on_head) {
    if (auto r = (*t.on_head)(t.head.response()); !r) {
      t.callback_error = std::move(r.error());
      return false;
    }
  }
  return true;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!give_head(*t)) return CURL_WRITEFUNC_ERROR;
  if (n == 0) return 0;
  if (t->on_body && *t->on_body) {
    if (auto r = (*t->on_body)(std::string_view(data, n)); !r) {
      t->callback_error = std::move(r.error());
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

// libcurl has no limit of its own for the head or the body alone; it calls this often, stalled or not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = SteadyClock::now();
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

CURLcode add_trust(CURL*, void* ssl_context, void* user) {
  auto* t = static_cast<Transfer*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  for (const std::string& file : t->options->extra_ca_files) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) {
      t->tls_error = "certificato non leggibile: " + file;
      return CURLE_SSL_CACERT_BADFILE;
    }
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    std::fclose(f);
  }
  return CURLE_OK;
}

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, wiping_malloc, wiping_free, wiping_realloc, wiping_strdup,
                         wiping_calloc);
  });
}

void HeadReader::line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response (a redirect's target, or the answer after an interim one).
    response_ = Response{};
    long status = 0;
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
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
  if (!in_head_) return;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  response_.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim_blanks(line.substr(colon + 1))));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

struct Client::Impl {
  std::unique_ptr<CURL, CurlFree> curl;
};

Client::Client(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  global_init();
}

Client::~Client() = default;

base::expected<Completion, Failure> Client::get(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
    const HeadFn& on_head, const BodyFn& on_body) {
  auto failure = [](std::string text, bool head_seen) {
    return base::unexpected<Failure>(Failure{base::Error(std::move(text)), head_seen, false});
  };
  // One handle per client: its connection is reused by the next request to the same server.
  if (!impl_->curl) impl_->curl.reset(curl_easy_init());
  CURL* h = impl_->curl.get();
  if (h == nullptr) return failure("libcurl non disponibile", false);
  curl_easy_reset(h);

  Transfer t;
  t.options = &options_;
  t.on_head = &on_head;
  t.on_body = &on_body;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistFree> list;
  for (const auto& [name, value] : headers) {
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return failure("memoria esaurita", false);
    list.release();
    list.reset(next);
  }

  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects));
  set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str()));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(options_.buffer_size)));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  if (!options_.extra_ca_files.empty()) {
    // A cached store would carry the extra authorities over to other handles.
    set(curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L));
    set(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_trust));
    set(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t));
  }
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_bytes));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t));
  if (!ok) return failure("opzione di libcurl rifiutata", false);

  t.started = SteadyClock::now();
  CURLcode code = curl_easy_perform(h);
  if (t.callback_error) {
    return base::unexpected<Failure>(Failure{std::move(*t.callback_error), true, true});
  }
  if (code == CURLE_OK || code == CURLE_PARTIAL_FILE) {
    // A response without a body never reached the body callback.
    if (!give_head(t)) return base::unexpected<Failure>(Failure{std::move(*t.callback_error), true, true});
    return Completion{code == CURLE_PARTIAL_FILE};
  }
  std::string text = t.timeout                 ? *t.timeout
                     : error_buffer[0] != '\0' ? error_buffer
                                               : curl_easy_strerror(code);
  if (!t.tls_error.empty()) text += " (" + t.tls_error + ")";
  return failure(std::move(text), t.head_given);
}

}  // namespace mail_platform::http
