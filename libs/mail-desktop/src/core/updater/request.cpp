// The updater's address rule and its fetch: the HTTP client follows no redirect for this caller, so that
// each hop is judged here (the address rule, https never left) and gets only what is left of one budget.

#include <utility>

#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/media_network/url.hpp"
#include "corvenzo/services/diagnostics.hpp"
#include "corvenzo/updater/updater.hpp"

namespace corvenzo::updater {

namespace http = mail_platform::http;
using media_network::parse_url;

namespace {

constexpr int kMaxRedirects = 5;

bool allowed(const media_network::Url& url) {
  if (!url.username.empty() || !url.password.empty()) return false;
  if (url.scheme == "https") return true;
  if (url.scheme != "http") return false;
  const std::string host = url.host_text();
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Visible ASCII and tab: what a header value may hold before it is read as an address.
bool visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// Stops a transfer once its head is read: the head alone decides what happens next.
const base::ErrorKind kHeadRead{"updater head read"};

}  // namespace

bool allowed_url(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && allowed(*parsed);
}

std::string user_agent() {
  return "Corvenzo/" + std::string(services::kAppVersion);
}

base::Result<http::Response> request(const std::string& url, std::chrono::milliseconds budget,
                                     const Sink& sink, size_t max_body, const RequestOptions& options) {
  // 1-2.
  auto current = parse_url(url);
  if (!current || !allowed(*current))
    return base::fail(std::string(i18n::source("indirizzo aggiornamento non sicuro")));
  const bool first_https = current->scheme == "https";
  // 3. Each hop's own limit is what is left of the budget; the client's limits never cut in before it.
  http::Options client_options;
  client_options.user_agent = user_agent();
  client_options.total_timeout = budget;
  client_options.connect_timeout = budget;
  client_options.head_timeout = budget;
  client_options.body_timeout = budget;
  client_options.buffer_size = kDownloadPiece;
  client_options.extra_ca_files = options.extra_ca_files;
  const http::Client client(std::move(client_options));
  // 4.
  const auto start = http::SteadyClock::now();
  for (int redirects = 0;; ++redirects) {
    // 5.
    const auto left =
        budget - std::chrono::duration_cast<std::chrono::milliseconds>(http::SteadyClock::now() - start);
    if (left.count() <= 0) return base::fail(std::string(i18n::source("timeout aggiornamento")));
    http::Policy policy;
    policy.schemes = {"http", "https"};
    policy.redirects = http::Redirects::HandBack;
    policy.max_body = max_body;
    policy.timeout = left;

    http::Response head;
    bool success = false;
    auto on_head = [&](const http::Response& response) -> base::Result<void> {
      head = response;
      success = response.status >= 200 && response.status <= 299;
      if (!success) return base::unexpected<base::Error>(base::Error("", kHeadRead));
      return {};
    };
    auto on_body = [&](std::string_view bytes) -> base::Result<void> { return sink(bytes); };
    auto done = client.get(current->href(), {}, on_head, on_body, policy);
    // 6.
    if (!done) {
      const bool stopped =
          done.error().kind == http::FailureKind::Callback && done.error().error.kind() == &kHeadRead;
      if (!stopped) return base::fail(std::move(done.error().error));
    } else if (done->truncated) {
      return base::fail(std::string("risposta incompleta"));
    }
    // 7-8.
    if (success) return head;
    if (!is_redirect(head.status)) return base::fail("HTTP " + std::to_string(head.status));
    // 9.
    if (redirects >= kMaxRedirects)
      return base::fail(std::string(i18n::source("troppi reindirizzamenti aggiornamento")));
    // 10.
    auto location = head.header("Location");
    if (!location) return base::fail(std::string(i18n::source("reindirizzamento senza indirizzo")));
    if (!visible_ascii(*location)) return base::fail(std::string("valore di intestazione HTTP non valido"));
    // 11.
    auto next = parse_url(*location, &*current);
    if (!next) return base::fail("indirizzo del reindirizzamento non valido: " + std::string(*location));
    // 12.
    if (!allowed(*next) || (first_https && next->scheme != "https"))
      return base::fail(std::string(i18n::source("reindirizzamento aggiornamento non sicuro")));
    // 13.
    current = std::move(next);
  }
}

}  // namespace corvenzo::updater
