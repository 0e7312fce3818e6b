// The updater's fetch and package download against our loopback server (TLS with the run's CA, or plain
// HTTP on 127.0.0.1), and the feed fetch's limits.

#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "corvenzo/services/updates.hpp"
#include "corvenzo/updater/updater.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::updater {
namespace {

using test_peers::HttpReply;
using test_peers::HttpRequest;
using test_peers::HttpsServer;
using namespace std::chrono_literals;

// Hands the run's CA certificate to the client, which has no other reason to accept the loopback
// server's TLS certificate. The plain HTTP fetches pass it too, and it plays no part there.
RequestOptions trust() {
  return RequestOptions{{test_peers::TestCa::shared().cert_file()}};
}

HttpReply redirect(int status, std::string location) {
  HttpReply r;
  r.status = status;
  r.reason = "Moved";
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// "/hop/N" redirects to "/hop/N-1" with the statuses in turn; "/hop/0" is the feed.
HttpReply hops(const HttpRequest& request) {
  // Five statuses picked by n % 5, so a chain from "/hop/5" meets each once: 301 at 5, then 308,
  // 307, 303, and 302 at 1.
  static const int statuses[] = {301, 302, 303, 307, 308};
  if (request.path.starts_with("/hop/")) {
    const int n = std::stoi(request.path.substr(5));
    if (n == 0) return HttpReply{.body = R"({"version":"2.0.0"})"};
    return redirect(statuses[n % 5], "/hop/" + std::to_string(n - 1));
  }
  // Resolved against the request's own folder, "/dir/sub/", this gives "/dir/feed.json". Any other
  // way of joining the two misses that path and ends in the 500 below.
  if (request.path == "/dir/sub/start") return redirect(302, "../feed.json");
  if (request.path == "/dir/feed.json") return HttpReply{.body = "relative"};
  // The literal is in two pieces because a hex escape takes every hex digit after it: "\x01b"
  // would be the single character 0x1b.
  if (request.path == "/control")
    return redirect(302,
                    "/a\x01"
                    "b");
  if (request.path == "/nowhere") return HttpReply{.status = 302, .reason = "Found"};
  if (request.path == "/304")
    return HttpReply{.status = 304, .reason = "Not Modified", .content_length = false};
  if (request.path == "/404") return HttpReply{.status = 404, .reason = "Not Found", .body = "missing"};
  if (request.path == "/ftp") return redirect(302, "ftp://127.0.0.1/x");
  if (request.path == "/outside") return redirect(302, "http://example.com/x");
  if (request.path.starts_with("/slow/")) {
    const int n = std::stoi(request.path.substr(6));
    // The last stop accepts the request but holds back the response head, so only the caller's
    // time budget can end the exchange.
    if (n == 0) return HttpReply{.stall_head = true};
    return redirect(302, "/slow/" + std::to_string(n - 1));
  }
  // A wrongly resolved location lands here and shows up as a failure, not as a feed.
  return HttpReply{.status = 500, .reason = "Unexpected"};
}

struct Fetched {
  base::Result<mail_platform::http::Response> head;
  std::string body;
};

// Runs one request to its end and gathers the body beside the result. The callback's reference to
// the local value holds because the request is over before this returns.
Fetched fetch(const std::string& url, std::chrono::milliseconds budget = 15s, size_t max_body = 1 << 20) {
  // The result has to hold something until the request returns, and a failure cannot be mistaken
  // for an answer.
  Fetched f{base::fail(std::string()), {}};
  f.head = request(
      url, budget,
      [&](std::string_view b) -> base::Result<void> {
        f.body.append(b);
        return {};
      },
      max_body, trust());
  return f;
}

// A success becomes a text as well, so an unexpected one shows as a plain mismatch in the
// comparisons and no absent error is read.
std::string error_of(const Fetched& f) {
  return f.head ? "(success)" : f.head.error().to_string();
}

TEST(UpdateRequest, RedirectsStatusesAndLocations) {
  HttpsServer tls(hops);
  HttpsServer plain(hops, {.plain = true});
  for (const HttpsServer* server : {&tls, &plain}) {
    SCOPED_TRACE(server->url("/"));
    // Exactly at the limit: five redirects are followed and the sixth request, "/hop/0", gets the
    // feed. Starting from "/hop/6" needs one redirect more and is refused.
    auto five = fetch(server->url("/hop/5"));
    ASSERT_TRUE(five.head) << error_of(five);
    EXPECT_EQ(five.head->status, 200);
    EXPECT_EQ(five.body, R"({"version":"2.0.0"})");
    EXPECT_EQ(error_of(fetch(server->url("/hop/6"))), "troppi reindirizzamenti aggiornamento");

    auto relative = fetch(server->url("/dir/sub/start"));
    ASSERT_TRUE(relative.head) << error_of(relative);
    EXPECT_EQ(relative.body, "relative");

    EXPECT_EQ(error_of(fetch(server->url("/control"))), "valore di intestazione HTTP non valido");
    EXPECT_EQ(error_of(fetch(server->url("/nowhere"))), "reindirizzamento senza indirizzo");
    // A 304 is in the 3xx range but is reported as a status, not followed or taken for a redirect
    // without a location.
    EXPECT_EQ(error_of(fetch(server->url("/304"))), "HTTP 304");
    EXPECT_EQ(error_of(fetch(server->url("/404"))), "HTTP 404");
    EXPECT_EQ(error_of(fetch(server->url("/ftp"))), "reindirizzamento aggiornamento non sicuro");
    EXPECT_EQ(error_of(fetch(server->url("/outside"))), "reindirizzamento aggiornamento non sicuro");
  }
  // The user agent names the version.
  ASSERT_FALSE(tls.requests().empty());
  EXPECT_EQ(tls.requests().front().header("user-agent"), "Corvenzo/1.0.1");

  // From https to http is refused, the other way round is not.
  HttpsServer to_plain([&](const HttpRequest&) { return redirect(302, plain.url("/hop/0")); });
  // The plain server's address was accepted as a starting point in the loop above, so it is the
  // step down from https that is refused here, not the address.
  EXPECT_EQ(error_of(fetch(to_plain.url("/"))), "reindirizzamento aggiornamento non sicuro");
  HttpsServer to_tls([&](const HttpRequest&) { return redirect(302, tls.url("/hop/0")); }, {.plain = true});
  EXPECT_TRUE(fetch(to_tls.url("/")).head);

  // Addresses refused before anything is sent.
  EXPECT_EQ(error_of(fetch("http://example.com/feed")), "indirizzo aggiornamento non sicuro");
  // Here https and a loopback host are both in order; the user name and password alone cause the
  // refusal.
  EXPECT_EQ(error_of(fetch("https://user:pw@127.0.0.1/feed")), "indirizzo aggiornamento non sicuro");
}

TEST(UpdateRequest, OneBudgetForTheWholeExchange) {
  HttpsServer server(hops);
  // Nothing left before the first request.
  EXPECT_EQ(error_of(fetch(server.url("/hop/0"), 0ms)), "timeout aggiornamento");
  EXPECT_TRUE(server.requests().empty());
  // Two redirects answered at once, then an answer held: the budget runs out inside the last hop.
  auto held = fetch(server.url("/slow/2"), 400ms);
  ASSERT_FALSE(held.head);
  const std::string text = error_of(held);
  // Our own text when the budget is gone between hops, the client's when it runs out inside one.
  EXPECT_TRUE(text == "timeout aggiornamento" || text.find("timed out") != std::string::npos ||
              text.find("in tempo") != std::string::npos)
      << text;
  // The requests for "/slow/2", "/slow/1" and "/slow/0" all arrived, so the time ran out on the
  // held answer and not on an earlier hop.
  EXPECT_EQ(server.requests().size(), 3u);
}

// Builds a valid feed of exactly the given size by padding its notes. The opening takes 28 bytes
// and the closing quote and brace 2, so a size of 100 gets 70 fillers. A size below 30 would wrap
// the unsigned subtraction.
std::string feed_of_size(size_t size) {
  std::string feed = R"({"version":"2.0.0","notes":")";
  feed += std::string(size - feed.size() - 2, 'n');
  return feed + "\"}";
}

TEST(UpdateRequest, TheFeedBodyLimit) {
  HttpsServer server([](const HttpRequest& request) {
    return HttpReply{.body = feed_of_size(request.path == "/over" ? services::kMaxFeedBytes + 1
                                                                  : services::kMaxFeedBytes)};
  });
  auto at_limit = services::fetch_release(server.url("/at"), false, trust());
  ASSERT_TRUE(at_limit) << at_limit.error().to_string();
  // The result wraps an optional: the fetch can succeed without yielding a release, so both layers
  // are checked before the version is read.
  ASSERT_TRUE(*at_limit);
  EXPECT_EQ((*at_limit)->version, "2.0.0");
  auto over = services::fetch_release(server.url("/over"), false, trust());
  ASSERT_FALSE(over);
  // One byte over the limit fails the whole fetch; the feed is not cut short and parsed.
  EXPECT_EQ(over.error().message(), "contenuto troppo grande");
}

// ---- Package download

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), md, &size, EVP_sha256(), nullptr);
  std::string out;
  static const char* kDigits = "0123456789abcdef";
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 15]);
  }
  return out;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// still fails.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The members' order matters. The main server's handler uses the packages and the two other
// servers, so it is declared last and destroyed first, and no handler outlives what it reads.
class PackageDownload : public ::testing::Test {
 protected:
  PackageDownload() {
    // Varied bytes make the digest sensitive to misplaced data: index 1 gives 7919 >> 3 = 989,
    // stored as its low byte, 221.
    for (size_t i = 0; i < package->size(); ++i)
      (*package)[i] = static_cast<char>((i * 7919) >> 3);
  }
  // Each call needs a new file name, since an existing file is refused. The progress counter is
  // not reset here.
  base::Result<void> get(const Payload& payload, const std::string& name = "update.zip") {
    return download(payload, dir.file(name), progress, trust());
  }
  // Size and digest are those of the right package whatever the path serves, which is what makes
  // "/longer", "/shorter" and "/other" contradict their description.
  Payload payload_for(const std::string& path) const {
    return Payload{server.url(path), package->size(), sha256_hex(*package), "c2ln"};
  }

  // The odd length leaves a partial last block for any even buffer size.
  std::shared_ptr<std::string> package = std::make_shared<std::string>(1'000'003, '\0');
  std::shared_ptr<const std::string> longer = std::make_shared<const std::string>(*package + "x");
  std::shared_ptr<const std::string> shorter =
      std::make_shared<const std::string>(package->substr(0, package->size() - 1));
  std::shared_ptr<const std::string> other =
      std::make_shared<const std::string>(std::string(package->size(), 'o'));
  test_support::TempDir dir{"corvenzo-update"};
  std::atomic<uint64_t> progress{0};
  HttpsServer elsewhere{
      [this](const HttpRequest&) { return HttpReply{.data = package, .length = package->size()}; }};
  HttpsServer plain{
      [this](const HttpRequest&) { return HttpReply{.data = package, .length = package->size()}; },
      {.plain = true}};
  HttpsServer server{[this](const HttpRequest& r) {
    auto whole = [](std::shared_ptr<const std::string> d) {
      // The announced length is the served data's own, so a wrong package arrives as a complete,
      // well-formed response and only the payload's description gives it away.
      return HttpReply{.data = d, .length = d->size()};
    };
    if (r.path == "/longer") return whole(longer);
    if (r.path == "/shorter") return whole(shorter);
    if (r.path == "/other") return whole(other);
    // Another host: the same loopback address by its name.
    if (r.path == "/elsewhere")
      return redirect(302, "https://localhost:" + std::to_string(elsewhere.port()) + "/p.zip");
    if (r.path == "/to-http") return redirect(302, plain.url("/p.zip"));
    return whole(package);
  }};
};

TEST_F(PackageDownload, SizeAndDigestDecide) {
  ASSERT_TRUE(get(payload_for("/p.zip")));
  EXPECT_EQ(read_all(dir.file("update.zip")), *package);
  EXPECT_EQ(progress.load(), package->size());
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("update.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/longer", "pacchetto più grande del previsto"},
      {"/shorter", "download incompleto"},
      {"/other", "impronta del pacchetto non corrispondente"},
      {"/to-http", "reindirizzamento aggiornamento non sicuro"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Cleared so that the bound below speaks of this case alone.
    progress = 0;
    auto r = get(payload_for(c.path), "case" + std::to_string(++n));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.error) << c.path;
    // Holds for "/longer" too: the surplus byte is never counted, so progress cannot pass the
    // announced total.
    EXPECT_LE(progress.load(), package->size()) << c.path;
  }

  // The digest in capitals with blanks around it, and a redirect to another https host.
  auto upper = payload_for("/elsewhere");
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& ch : upper.sha256)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper.sha256 = "  " + upper.sha256 + "\n";
  // The streamed second download runs only if the first fails, and under its own name, since the
  // first may have left a file. On success the other host therefore sees one request, as checked
  // next.
  ASSERT_TRUE(get(upper, "upper")) << get(upper, "upper2").error().to_string();
  EXPECT_EQ(elsewhere.requests().size(), 1u);
}

TEST_F(PackageDownload, RefusedBeforeAnyByte) {
  auto p = payload_for("/p.zip");
  // An existing file is never written over.
  std::ofstream(dir.file("taken")) << "old";
  auto taken = get(p, "taken");
  ASSERT_FALSE(taken);
  // Only part of the message is compared, as the system's error text may come with more around it.
  EXPECT_NE(taken.error().message().find("File exists"), std::string::npos) << taken.error().message();
  EXPECT_EQ(read_all(dir.file("taken")), "old");

  const struct {
    uint64_t size;
    std::string url;
    std::string error;
  } cases[] = {
      {0, p.url, "dimensione del pacchetto non valida"},
      {(uint64_t{1} << 30) + 1, p.url, "dimensione del pacchetto non valida"},
      {5, "http://example.com/p.zip", "indirizzo del pacchetto non sicuro"},
      {5, "https://u:p@127.0.0.1/p.zip", "indirizzo del pacchetto non sicuro"},
  };
  for (const auto& c : cases) {
    // One name serves all cases because each is refused before a file is created.
    auto r = get(Payload{c.url, c.size, p.sha256, p.signature}, "refused");
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // The existing file is noticed only after its request has gone out, hence one request and not
  // zero; the four bad descriptions add none.
  EXPECT_EQ(server.requests().size(), 1u) << "only the existing file's request was sent";
}

}  // namespace
}  // namespace corvenzo::updater
