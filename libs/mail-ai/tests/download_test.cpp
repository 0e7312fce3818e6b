// The model download against our own HTTPS server on loopback: ranges, resumes, every refused answer, the
// time limits, a killed download and a full disk.

#include "mail_ai/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "model_support.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"

namespace mail_ai::model {
namespace {

using mail_ai::testing::read_all;
using mail_ai::testing::sha256_hex;
using mail_ai::testing::TempDir;
using mail_ai::testing::write_file;
using test_peers::HttpReply;
using test_peers::HttpRequest;
using test_peers::HttpsServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Larger than one 16777216-byte range and smaller than two, so a download from nothing takes
// exactly two requests, the second for the remaining 3222784 bytes.
constexpr uint64_t kTestSize = 20'000'000;

// The bytes come from a xorshift generator with a fixed seed, so each run serves the same data and
// a piece written at a wrong offset shows up in a comparison. Only the low byte of each step is
// kept. The seed must not be zero, as the sequence would then stay zero. A size below 4 would grow
// the string when the GGUF mark is put in.
std::shared_ptr<const std::string> model_bytes(uint64_t size) {
  auto data = std::make_shared<std::string>(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (uint64_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    (*data)[i] = static_cast<char>(x);
  }
  data->replace(0, 4, "GGUF");
  return data;
}

// Built on first use and then shared by the tests and the server handlers. The pointee is const,
// so replies can refer to these 20 MB without copying them.
const std::shared_ptr<const std::string>& test_data() {
  static const auto data = model_bytes(kTestSize);
  return data;
}

// Size and hash are taken from `data`, not from what the server sends. A test can therefore serve
// other bytes than the spec promises and so reach the verification failure.
ModelSpec entry(const HttpsServer& server, const std::string& data) {
  ModelSpec m = ModelSpec::builtin();
  m.file = "test-model.gguf";
  m.url = server.url("/model.gguf");
  m.size = data.size();
  m.sha256 = sha256_hex(data);
  return m;
}

// Adds the authority that signed the test server's certificate; the other options keep their
// defaults, so a test that needs short limits or a fake clock sets them on the returned value.
DownloadOptions trusting_test_ca() {
  DownloadOptions o;
  o.http.extra_ca_files = {test_peers::TestCa::shared().cert_file()};
  return o;
}

// What one download call returned, together with its progress reports in the order they arrived.
struct Outcome {
  Result<std::string> result;
  std::vector<Progress> reports;
};

Outcome run(const std::string& dir, const ModelSpec& m, const DownloadOptions& options = trusting_test_ca(),
            std::atomic<bool>* cancel_flag = nullptr) {
  std::atomic<bool> own{false};
  // download() needs a flag to watch, so a local one that stays false stands in when the caller
  // gives none.
  std::atomic<bool>& cancel = cancel_flag ? *cancel_flag : own;
  // The outcome must exist before the call because the callback appends to its reports while the
  // download runs. The failure is a placeholder until the next statement overwrites it.
  Outcome r{base::fail(std::string()), {}};
  r.result = download(
      dir, m, cancel, [&](const Progress& p) { r.reports.push_back(p); }, options);
  return r;
}

// Gives the full text with causes, whereas tests that compare message() look at the outermost
// message alone. A success yields a marker text, so a comparison with an expected error fails
// readably.
std::string error_of(const Outcome& r) {
  return r.result ? std::string("(success)") : r.result.error().to_string();
}

// Permission bits without the file type. A path that cannot be examined gives 0, which matches
// neither 0600 nor 0700, so a missing file fails the expectation.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives each test its own temporary folder. The Models folder inside it is not created here: tests
// that need something on disk first create it themselves, the others leave that to the download.
class DownloadTest : public ::testing::Test {
 protected:
  TempDir dir{"download"};
  std::string models() const { return dir.file("Models"); }
};

TEST_F(DownloadTest, TwoRangesInstallAPrivateFileAndLeaveNoPartial) {
  HttpsServer server(HttpsServer::ranges_of(test_data()));
  ModelSpec m = entry(server, *test_data());
  Outcome r = run(models(), m);
  ASSERT_TRUE(r.result) << error_of(r);
  EXPECT_EQ(*r.result, m.model_path(models()));
  // Bounds are inclusive: 0-16777215 is 16777216 bytes, and the last range is cut to end at size -
  // 1.
  EXPECT_THAT(server.ranges(), ElementsAre("bytes=0-16777215", "bytes=16777216-19999999"));
  for (const auto& request : server.requests()) {
    // Offsets and sizes count the bytes of the file itself, so a compressed answer could not be
    // matched against the range.
    EXPECT_EQ(request.header("accept-encoding"), "identity");
    EXPECT_EQ(request.header("user-agent"), "Corvenzo/1.0.1");
  }
  EXPECT_EQ(read_all(m.model_path(models())), *test_data());
  EXPECT_EQ(mode_of(m.model_path(models())), 0600);
  EXPECT_EQ(mode_of(models()), 0700);
  EXPECT_FALSE(std::filesystem::exists(m.partial_path(models())));
  // At least the opening zero, the full count and the verifying report.
  ASSERT_GE(r.reports.size(), 3u);
  EXPECT_EQ(r.reports.front(), Progress::bytes(0, kTestSize));
  EXPECT_EQ(r.reports[r.reports.size() - 2], Progress::bytes(kTestSize, kTestSize));
  EXPECT_EQ(r.reports.back(), Progress::verifying());
  // Every read is at most the buffer.
  for (size_t i = 1; i + 1 < r.reports.size(); ++i) {
    EXPECT_LE(r.reports[i].done - r.reports[i - 1].done, kReadBuffer);
  }
}

TEST_F(DownloadTest, ResumesWhereThePartialFileEnds) {
  HttpsServer server(HttpsServer::ranges_of(test_data()));
  ModelSpec m = entry(server, *test_data());
  std::filesystem::create_directories(models());
  // A true prefix of the model, so the finished file can still pass the hash after the rest is
  // appended.
  write_file(m.partial_path(models()), test_data()->substr(0, 100));
  Outcome r = run(models(), m);
  ASSERT_TRUE(r.result) << error_of(r);
  // Ranges are counted from the resume offset and not aligned to multiples of the range size: 100
  // + 16777216 - 1 = 16777315.
  EXPECT_THAT(server.ranges(), ElementsAre("bytes=100-16777315", "bytes=16777316-19999999"));
  EXPECT_EQ(read_all(m.model_path(models())), *test_data());
}

TEST_F(DownloadTest, WhatIsOnDiskDecidesWhatIsFetched) {
  HttpsServer server(HttpsServer::ranges_of(test_data()));
  ModelSpec m = entry(server, *test_data());
  std::filesystem::create_directories(models());

  // A complete partial file is only verified and renamed.
  write_file(m.partial_path(models()), *test_data());
  Outcome complete = run(models(), m);
  ASSERT_TRUE(complete.result) << error_of(complete);
  EXPECT_TRUE(server.ranges().empty());
  // With nothing to fetch there are no byte reports, not even the opening one.
  EXPECT_THAT(complete.reports, ElementsAre(Progress::verifying()));

  // An installed, sound file is verified and kept.
  Outcome installed = run(models(), m);
  ASSERT_TRUE(installed.result) << error_of(installed);
  EXPECT_TRUE(server.ranges().empty());
  EXPECT_TRUE(installed.reports.empty());

  // A partial file larger than the model is thrown away.
  std::filesystem::remove(m.model_path(models()));
  write_file(m.partial_path(models()), *test_data() + "x");
  Outcome larger = run(models(), m);
  ASSERT_TRUE(larger.result) << error_of(larger);
  // The server's list grows over the whole test and was empty until here, so these two entries
  // belong to this run alone and show a start from byte 0.
  EXPECT_THAT(server.ranges(), ElementsAre("bytes=0-16777215", "bytes=16777216-19999999"));
}

TEST_F(DownloadTest, ADamagedInstalledFileIsReplacedByAFreshDownload) {
  HttpsServer server(HttpsServer::ranges_of(test_data()));
  ModelSpec m = entry(server, *test_data());
  std::filesystem::create_directories(models());
  std::string damaged = *test_data();
  // One flipped bit leaves the size right, so only the hash can tell that the file is damaged.
  damaged[kTestSize / 2] ^= 1;
  write_file(m.model_path(models()), damaged);
  Outcome r = run(models(), m);
  ASSERT_TRUE(r.result) << error_of(r);
  EXPECT_THAT(server.ranges(), ElementsAre("bytes=0-16777215", "bytes=16777216-19999999"));
  EXPECT_EQ(read_all(m.model_path(models())), *test_data());

  // A refusal of another kind (here: a models folder others may write) removes nothing.
  std::filesystem::remove(m.model_path(models()));
  write_file(m.model_path(models()), *test_data(), 0600);
  ::chmod(models().c_str(), 0777);
  // The installed file is sound this time; the open folder mode is the only reason to refuse.
  // Deleting on any failure would cost the user a good model and a new download.
  Outcome refused = run(models(), m);
  ::chmod(models().c_str(), 0700);
  EXPECT_FALSE(refused.result);
  // Still the two requests of the first run, so the refused one asked for nothing.
  EXPECT_EQ(server.ranges().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(m.model_path(models())));
}

TEST_F(DownloadTest, AFinishedFileThatFailsVerificationIsDeleted) {
  std::string wrong = *test_data();
  // The server sends this altered copy while the spec keeps the hash of the right data. Every
  // range is answered correctly and the fault appears only in the final verification.
  wrong[12345] ^= 1;
  auto served = std::make_shared<const std::string>(wrong);
  HttpsServer server(HttpsServer::ranges_of(served));
  ModelSpec m = entry(server, *test_data());
  Outcome r = run(models(), m);
  EXPECT_EQ(error_of(r), kCorrupt);
  EXPECT_TRUE(is_bad_model_file(r.result.error()));
  // A complete partial file is verified without being fetched again, so keeping this one would
  // make each later attempt fail the same way.
  EXPECT_FALSE(std::filesystem::exists(m.partial_path(models())));
  EXPECT_FALSE(std::filesystem::exists(m.model_path(models())));
}

// A handler that answers the first request with `first`, later ones as a plain file server.
HttpsServer::Handler first_then_file(std::function<HttpReply(const HttpRequest&)> first) {
  // Held by shared_ptr because std::function needs a copyable callable and an atomic cannot be
  // copied. Copies of the handler thus count together, and the count stays right if requests
  // arrive on several threads.
  auto count = std::make_shared<std::atomic<int>>(0);
  return [first = std::move(first), count](const HttpRequest& request) {
    if ((*count)++ == 0) return first(request);
    return HttpsServer::range_reply(test_data(), request);
  };
}

// An answer with a status line only: no body and no Location, which is what makes the 302 case a
// redirect without a target.
HttpReply status_reply(int status, std::string reason) {
  HttpReply r;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

// Sends the complete data whatever range was asked for. The length is read before the pointer is
// moved, since `data` is null afterwards.
HttpReply whole(std::shared_ptr<const std::string> data) {
  HttpReply r;
  r.length = data->size();
  r.data = std::move(data);
  return r;
}

HttpReply stalled_head() {
  HttpReply r;
  r.stall_head = true;
  return r;
}

// Replaces the first header of that name or appends a new one. Names are compared exactly, so a
// different spelling would add a second header instead of changing the first.
HttpReply with_header(HttpReply reply, const std::string& name, const std::string& value) {
  for (auto& [n, v] : reply.headers) {
    if (n == name) {
      v = value;
      return reply;
    }
  }
  reply.headers.push_back({name, value});
  return reply;
}

// Each case starts with 100 bytes on disk, so the request is bytes=100-16777315 and the faulty
// answers are built around those numbers. Only the first request gets the faulty answer.
TEST_F(DownloadTest, EveryRefusedAnswerLeavesThePartialFileAsItWas) {
  struct Case {
    const char* name;
    std::function<HttpReply(const HttpRequest&)> answer;
    std::string error;
  };
  // The correct 206 answer, which most cases below change in a single point so that nothing else
  // can cause the refusal.
  auto ok = [](const HttpRequest& rq) { return HttpsServer::range_reply(test_data(), rq); };
  const std::vector<Case> cases = {
      {"200 to a resumed range", [](const HttpRequest&) { return whole(test_data()); },
       http_failure_text(200)},
      {"404", [](const HttpRequest&) { return status_reply(404, "Not Found"); }, http_failure_text(404)},
      {"redirect without a target", [](const HttpRequest&) { return status_reply(302, "Found"); },
       http_failure_text(302)},
      {"206 with another start",
       [ok](const HttpRequest& rq) {
         // The body still starts at byte 100; only the header claims 101. Accepting it would mean
         // appending bytes whose position is in doubt.
         return with_header(ok(rq), "Content-Range", "bytes 101-16777315/20000000");
       },
       std::string(kBadRange)},
      {"206 with another end",
       [ok](const HttpRequest& rq) {
         return with_header(ok(rq), "Content-Range", "bytes 100-16777314/20000000");
       },
       std::string(kBadRange)},
      {"206 with another total",
       [ok](const HttpRequest& rq) {
         return with_header(ok(rq), "Content-Range", "bytes 100-16777315/20000001");
       },
       std::string(kBadRange)},
      {"206 without Content-Range",
       [ok](const HttpRequest& rq) {
         HttpReply r = ok(rq);
         r.headers.clear();
         return r;
       },
       std::string(kBadRange)},
      {"206 with a control byte in Content-Range",
       [ok](const HttpRequest& rq) {
         // The numbers are all right, so this passes only if the whole header value is judged and
         // not just its readable beginning.
         return with_header(ok(rq), "Content-Range", "bytes 100-16777315/20000000\x01");
       },
       std::string(kBadRange)},
      {"Content-Length not the range's",
       [ok](const HttpRequest& rq) { return with_header(ok(rq), "Content-Length", "16777215"); },
       std::string(kBadLength)},
      // libcurl itself refuses a response whose length is no number, before its head is complete.
      {"Content-Length that is no number",
       [ok](const HttpRequest& rq) { return with_header(ok(rq), "Content-Length", "abc"); },
       std::string(kUnreachable)},
      {"body one byte short",
       [ok](const HttpRequest& rq) {
         HttpReply r = ok(rq);
         // The head promises the full 16777216 bytes but the connection closes one byte earlier,
         // so the failure comes after the head was accepted.
         r.close_after = r.length - 1;
         return r;
       },
       std::string(kInterruptedRetry)},
      {"body longer than the range",
       [ok](const HttpRequest& rq) {
         HttpReply r = ok(rq);
         r.length += 1;
         // Content-Length is left out because a value one too large would be refused with the
         // head, and the check on the body's own size would not be reached.
         r.content_length = false;
         return r;
       },
       std::string(kTooLarge)},
  };
  HttpsServer probe(HttpsServer::ranges_of(test_data()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder("download-case");
    const std::string models_dir = folder.file("Models");
    HttpsServer server(first_then_file(c.answer));
    ModelSpec m = entry(server, *test_data());
    std::filesystem::create_directories(models_dir);
    write_file(m.partial_path(models_dir), test_data()->substr(0, 100));
    Outcome r = run(models_dir, m);
    // A second request within the same call would get the good answer and succeed, so a failure
    // here also shows that the call does not retry by itself.
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().message(), c.error);
    std::string partial = read_all(m.partial_path(models_dir));
    // What was received before the failure stays, and nothing else.
    EXPECT_EQ(partial, test_data()->substr(0, partial.size()));
    if (c.error == kInterruptedRetry) {
      // The 100 bytes from before plus 16777215 received.
      EXPECT_EQ(partial.size(), 16777315u);
      Outcome again = run(models_dir, m);
      ASSERT_TRUE(again.result) << error_of(again);
      // Resumes at the missing byte. A full range from there would pass the end of the file, so it
      // is cut to 19999999.
      EXPECT_EQ(server.ranges().back(), "bytes=16777315-19999999");
    } else if (c.error == kTooLarge) {
      // Reads that fitted the range were written; the one that passed it was not.
      EXPECT_LE(partial.size(), 16777316u);
    } else {
      // These answers were refused by their head, so no byte of the body reached the file.
      EXPECT_EQ(partial.size(), 100u);
    }
  }
}

TEST_F(DownloadTest, AcceptedAnswers) {
  // A full-file 200 to a request for the whole file, and a signed Content-Length.
  auto small = std::make_shared<const std::string>(test_data()->substr(0, 5000));
  struct Case {
    const char* name;
    std::function<HttpReply(const HttpRequest&)> answer;
  };
  const std::vector<Case> cases = {
      {"200 for the whole file", [small](const HttpRequest&) { return whole(small); }},
      {"Content-Length with a plus sign",
       [small](const HttpRequest& rq) {
         return with_header(HttpsServer::range_reply(small, rq), "Content-Length", "+5000");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder("download-ok");
    HttpsServer server(c.answer);
    ModelSpec m = entry(server, *small);
    Outcome r = run(folder.file("Models"), m);
    ASSERT_TRUE(r.result) << error_of(r);
    // 5000 bytes fit in one range that covers the file from its first to its last byte. That is
    // why a 200 is as good as a 206 here, while the same status is refused for a resumed range.
    EXPECT_THAT(server.ranges(), ElementsAre("bytes=0-4999"));
    EXPECT_EQ(read_all(m.model_path(folder.file("Models"))), *small);
  }
}

TEST_F(DownloadTest, RedirectsAreFollowedFiveTimesAndEachResponseIsJudgedAlone) {
  auto redirecting = [](int hops) {
    return [hops](const HttpRequest& rq) -> HttpReply {
      // The hop number is the last path segment, so the address must end in a number; this is why
      // both blocks below replace the URL from entry() with /hop/0.
      int n = std::stoi(rq.path.substr(rq.path.rfind('/') + 1));
      if (n < hops) {
        HttpReply r = status_reply(302, "Found");
        // Headers of an earlier response never count for the final one.
        r.headers = {{"Location", "/hop/" + std::to_string(n + 1)}, {"Content-Range", "bytes 9-9/9"}};
        return r;
      }
      return HttpsServer::range_reply(test_data(), rq);
    };
  };
  {
    // /hop/0 to /hop/4 redirect and /hop/5 serves the file, which uses up the five permitted
    // redirects.
    HttpsServer server(redirecting(5));
    ModelSpec m = entry(server, *test_data());
    m.url = server.url("/hop/0");
    Outcome r = run(models(), m);
    ASSERT_TRUE(r.result) << error_of(r);
  }
  {
    TempDir folder("download-hops");
    HttpsServer server(redirecting(6));
    ModelSpec m = entry(server, *test_data());
    m.url = server.url("/hop/0");
    Outcome r = run(folder.file("Models"), m);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().message(), kUnreachable);
    // The first request and five followed redirects. The sixth 302 is received but not followed,
    // so /hop/6 is not asked for.
    EXPECT_EQ(server.requests().size(), 6u);
  }
}

TEST_F(DownloadTest, RefusedPeersAndStalls) {
  struct Case {
    const char* name;
    std::function<HttpReply(const HttpRequest&)> answer;
    bool untrusted = false;
    bool plain_http = false;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"certificate of another authority", HttpsServer::ranges_of(test_data()), true, false,
       std::string(kUnreachable)},
      {"http address", HttpsServer::ranges_of(test_data()), false, true, std::string(kUnreachable)},
      {"no head", [](const HttpRequest&) { return stalled_head(); }, false, false, std::string(kUnreachable)},
      {"body stalls",
       [](const HttpRequest& rq) {
         HttpReply r = HttpsServer::range_reply(test_data(), rq);
         // The head and 1000 bytes arrive, then nothing, so the body limit must end the wait and
         // not the head limit.
         r.stall_after = 1000;
         return r;
       },
       false, false, std::string(kInterrupted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder("download-peer");
    HttpsServer::Options server_options;
    if (c.untrusted) {
      // The certificate names the right host and address, so its issuer is the only ground for
      // refusal.
      auto leaf = test_peers::TestCa::untrusted().issue({"localhost"}, {"127.0.0.1"});
      server_options = {leaf.cert_file, leaf.key_file};
    }
    HttpsServer server(c.answer, server_options);
    ModelSpec m = entry(server, *test_data());
    if (c.plain_http) m.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/model.gguf";
    DownloadOptions options = trusting_test_ca();
    // Short limits only where a stall is expected: a loaded machine may be slow to finish a handshake.
    const bool no_head = c.error == kUnreachable && !c.untrusted && !c.plain_http;
    options.http.head_timeout = std::chrono::milliseconds(no_head ? 300 : 10'000);
    // The limit that is not under test stays at ten seconds, so the 300 ms one is what ends a
    // stalled case.
    options.http.body_timeout = std::chrono::milliseconds(no_head ? 10'000 : 300);
    Outcome r = run(folder.file("Models"), m, options);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().message(), c.error) << error_of(r);
    // The message for the user plus one underlying cause.
    EXPECT_EQ(r.result.error().chain().size(), 2u) << error_of(r);
    if (c.untrusted || c.plain_http) {
      // Both are turned down before any HTTP request is sent, so the server's handler sees
      // nothing.
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST_F(DownloadTest, CancelStopsAfterTheReadInHandIsWritten) {
  HttpsServer server(HttpsServer::ranges_of(test_data()));
  ModelSpec m = entry(server, *test_data());
  std::atomic<bool> cancel{false};
  std::vector<Progress> reports;
  auto r = download(
      models(), m, cancel,
      [&](const Progress& p) {
        reports.push_back(p);
        // The opening report has done at 0 and does not cancel; the first report of received bytes
        // does. That gives the two reports expected below.
        if (p.done > 0) cancel = true;
      },
      trusting_test_ca());
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_cancelled(r.error()));
  ASSERT_EQ(reports.size(), 2u);
  // A report is made only after its bytes are written, so the last count equals the file size and
  // a resume starts at the right place.
  EXPECT_EQ(read_all(m.partial_path(models())).size(), reports.back().done);

  // Set before the call: nothing is asked.
  auto again = download(models(), m, cancel, nullptr, trusting_test_ca());
  EXPECT_TRUE(!again && is_cancelled(again.error()));
  // The one request of the first call; the second call found the flag already set.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadTest, ADiskOperationInProgressRefusesDownloadAndDelete) {
  HttpsServer server(HttpsServer::ranges_of(test_data()));
  ModelSpec m = entry(server, *test_data());
  // Kept in a variable until the test ends, so both the download and the delete below run while
  // the operation is taken.
  auto held = DISK_OPERATION.try_acquire();
  ASSERT_TRUE(held);
  EXPECT_EQ(error_of(run(models(), m)), kBusy);
  EXPECT_EQ(m.delete_files(models()).error().message(), kBusy);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, AModelsFolderThatIsALinkIsRefusedBeforeAnyRequest) {
  HttpsServer server(HttpsServer::ranges_of(test_data()));
  ModelSpec m = entry(server, *test_data());
  std::filesystem::create_directories(dir.file("real"));
  // The link leads to an ordinary folder that would otherwise serve, so being a link is the only
  // reason for the refusal.
  std::filesystem::create_directory_symlink(dir.file("real"), models());
  EXPECT_EQ(error_of(run(models(), m)), kFolderIsLink);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, TheWholeCallHasATimeBudgetCheckedBeforeEachRange) {
  HttpsServer server(HttpsServer::ranges_of(test_data()));
  ModelSpec m = entry(server, *test_data());
  DownloadOptions options = trusting_test_ca();
  auto t = std::make_shared<std::chrono::steady_clock::time_point>();
  // The clock stands still unless the test moves it. The time point is shared because the options
  // keep a copy of this lambda while the progress callback changes the value.
  options.now = [t] { return *t; };
  std::atomic<bool> cancel{false};
  auto r = download(
      models(), m, cancel,
      [&](const Progress& p) {
        // Reads stop at the range's end, so one report carries exactly kRangeBytes. The clock then
        // jumps one second past the budget, between the first range and the second.
        if (p.done == kRangeBytes) *t += kFetchBudget + std::chrono::seconds(1);
      },
      options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kTooSlow);
  EXPECT_THAT(server.ranges(), ElementsAre("bytes=0-16777215"));
  // The range completed before the budget ran out is kept for a later resume.
  EXPECT_EQ(read_all(m.partial_path(models())).size(), kRangeBytes);
}

// Runs the download in a child process; its exit status is 0 on success, 1 with the error text in `out`.
pid_t download_in_child(const std::string& dir, const ModelSpec& m, int out_fd,
                        rlim_t file_limit = RLIM_INFINITY) {
  // The server stays in the parent and the child reaches it over loopback. The child ends in
  // _exit, so it does not return into the test or run destructors of objects it copied from the
  // parent.
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Done in the child because the limit holds for the whole process. With SIGXFSZ ignored, a write
  // beyond the limit fails with an error instead of killing the process, so the download can
  // report it.
  if (file_limit != RLIM_INFINITY) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{file_limit, file_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::atomic<bool> cancel{false};
  auto r = download(dir, m, cancel, nullptr, trusting_test_ca());
  std::string text = r ? "" : r.error().to_string();
  (void)!::write(out_fd, text.data(), text.size());
  ::_exit(r ? 0 : 1);
}

TEST_F(DownloadTest, AKilledDownloadResumesFromWhatReachedTheDisk) {
  HttpsServer stalling([](const HttpRequest& rq) {
    HttpReply r = HttpsServer::range_reply(test_data(), rq);
    r.stall_after = 3'000'000;
    return r;
  });
  ModelSpec m = entry(stalling, *test_data());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = download_in_child(models(), m, pipe_fds[1]);
  ::close(pipe_fds[1]);
  // Waits until the child has written everything the server sent before stalling.
  const std::string partial = m.partial_path(models());
  // Waits up to 3000 times 10 ms, about 30 seconds. The error_code form is needed because the file
  // may not exist yet; it then returns a value that differs from the target. If the size is not
  // reached, the checks below fail.
  for (int i = 0; i < 3000; ++i) {
    std::error_code ec;
    if (std::filesystem::file_size(partial, ec) == 3'000'000u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  // Ended by the signal, so the child was still downloading and had not exited with an error of
  // its own.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(std::filesystem::file_size(partial), 3'000'000u);

  HttpsServer server(HttpsServer::ranges_of(test_data()));
  // The new server has its own port. Only the address changes; size, hash and partial path stay,
  // so the download continues the same file.
  m.url = server.url("/model.gguf");
  Outcome r = run(models(), m);
  ASSERT_TRUE(r.result) << error_of(r);
  // 3000000 + 16777216 - 1 = 19777215, and the rest of the file follows in a second range.
  EXPECT_THAT(server.ranges(), ElementsAre("bytes=3000000-19777215", "bytes=19777216-19999999"));
  EXPECT_EQ(read_all(m.model_path(models())), *test_data());
}

TEST_F(DownloadTest, AFullDiskFailsTheWriteAndKeepsWhatWasWritten) {
  HttpsServer server(HttpsServer::ranges_of(test_data()));
  ModelSpec m = entry(server, *test_data());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = download_in_child(models(), m, pipe_fds[1], 1'000'000);
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  // Reads until end of file, which comes only when no write end is open; the parent therefore
  // closes its own copy first, or this loop would wait forever after the child is gone.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The text for the user comes first and the cause follows after the colon.
  EXPECT_THAT(text, StartsWith(std::string(kDiskFull) + ": "));
  // A write that crosses the limit stores what still fits and the next one fails, so the file ends
  // exactly at the limit.
  EXPECT_EQ(std::filesystem::file_size(m.partial_path(models())), 1'000'000u);
  EXPECT_EQ(read_all(m.partial_path(models())), test_data()->substr(0, 1'000'000));
}

// Calls the head check directly, without a server, for values that are awkward to send. An empty
// optional stands for an absent header, and `first` and `last` are inclusive, so 0 to 9 means ten
// bytes.
TEST(ResponseCheck, JudgesStatusRangeAndLength) {
  struct Case {
    long status;
    std::optional<std::string> range, length;
    uint64_t first, last, total;
    std::string error;  // "" for accepted
  };
  // A length that cannot be read as a number, or overflows, is ignored like a missing one; a
  // readable length must match, so 11 for ten bytes is refused. A 200 passes only when the range
  // is the whole file, as 0 to 19 of 20. The literal with \xff is split because the escape would
  // otherwise swallow the digits after it.
  const std::vector<Case> cases = {
      {206, "bytes 0-9/20", "10", 0, 9, 20, ""},
      {206, "bytes 0-9/20", std::nullopt, 0, 9, 20, ""},
      {206, "bytes 0-9/20", "+10", 0, 9, 20, ""},
      {206, "bytes 0-9/20", "abc", 0, 9, 20, ""},
      {206, "bytes 0-9/20", "99999999999999999999999", 0, 9, 20, ""},
      {206, "bytes 0-9/20", "11", 0, 9, 20, std::string(kBadLength)},
      {206, "bytes 0-9/20",
       "\xff"
       "10",
       0, 9, 20, ""},
      {206, "bytes 0-9/20\t", "10", 0, 9, 20, std::string(kBadRange)},
      {206, std::nullopt, "10", 0, 9, 20, std::string(kBadRange)},
      {206, "bytes 0-9/20\x7f", "10", 0, 9, 20, std::string(kBadRange)},
      {200, std::nullopt, "20", 0, 19, 20, ""},
      {200, std::nullopt, "20", 1, 19, 20, http_failure_text(200)},
      {200, std::nullopt, "10", 0, 9, 20, http_failure_text(200)},
      {416, std::nullopt, std::nullopt, 0, 9, 20, http_failure_text(416)},
  };
  for (const auto& c : cases) {
    auto r = check_response(c.status, c.range, c.length, c.first, c.last, c.total);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.status << " " << c.range.value_or("-");
  }
}

}  // namespace
}  // namespace mail_ai::model
