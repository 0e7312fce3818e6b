#pragma once
// The updater's network and file side: which addresses it may contact, the fetch it uses for the feed and
// for packages (one time budget for the whole exchange, redirects followed by hand), the package download
// with its size and SHA-256 checks, and the inspection of an unpacked application bundle by the system's
// own tools. Everything here runs on a thread of its own (the check's, or the staging's); nothing touches
// the application state but the download's progress counter.
//
//   auto body = updater::request(feed, std::chrono::seconds(15), sink, 262'144);
//   auto done = updater::download(payload, staging / "update.zip", progress);
//   auto checked = updater::check_bundle(staged_app, running_app, release.version);
//
// These addresses never come from mail: they are the build's feed, the environment's and what the feed
// names. So the rule is the updater's own (https anywhere, http on the three loopback names only), not the
// public-only rule that remote content obeys.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "mail_platform/http.hpp"

namespace corvenzo::updater {

// One installable package as the feed describes it; its contents are judged only when it is staged.
struct Payload {
  std::string url;
  uint64_t size = 0;
  std::string sha256;
  std::string signature;

  static constexpr std::string_view kTypeName = "Payload";
  static const auto& fields() {
    static const auto table = base::codec::table<Payload>(
        base::codec::field("url", &Payload::url), base::codec::field("size", &Payload::size),
        base::codec::field("sha256", &Payload::sha256), base::codec::field("signature", &Payload::signature));
    return table;
  }
  friend bool operator==(const Payload&, const Payload&) = default;
};

// A verified update waiting to be installed: unpacked into a staging folder, or simulated (demo).
struct Staged {
  struct Unpacked {
    std::string app;
    std::string destination;
    std::string work;
    friend bool operator==(const Unpacked&, const Unpacked&) = default;
  };
  std::string version;
  std::optional<Unpacked> unpacked;  // none: simulated
  friend bool operator==(const Staged&, const Staged&) = default;
};

// The installation's progress, the `install` of the update state.
struct Install {
  struct Idle {};
  struct Downloading {
    std::shared_ptr<std::atomic<uint64_t>> progress;  // shared with the staging thread
    uint64_t total = 0;
  };
  struct Ready {
    Staged staged;
  };
  using State = std::variant<Idle, Downloading, Ready>;
  State state;

  bool is_ready() const { return std::holds_alternative<Ready>(state); }
};

// ---- Address rule and fetch

// An absolute address with neither user name nor password (an empty user name is fine): https to any host,
// http only to "localhost", "127.0.0.1" or "[::1]" as the address parser normalises them.
bool allowed_url(std::string_view url);

// The user agent of every updater request: "Corvenzo/" and the application version.
std::string user_agent();

// What tests change: the authorities trusted besides the system's.
struct RequestOptions {
  std::vector<std::string> extra_ca_files;
};

using Sink = std::function<base::Result<void>(std::string_view)>;

// GET `url` within `budget`, counted on a monotonic clock from the call: every hop (connecting, the
// exchange and the body) gets what is left of it. Redirects (301, 302, 303, 307, 308) are followed by hand,
// at most 5, each target checked by the address rule and never from https to another scheme. The final
// answer's body goes to `sink`, at most `max_body` bytes (one more fails with the client's limit error);
// the result is its head. Failures carry the texts the update messages show ("timeout aggiornamento",
// "HTTP 404", ...) or the HTTP client's own.
base::Result<mail_platform::http::Response> request(const std::string& url, std::chrono::milliseconds budget,
                                                    const Sink& sink, size_t max_body,
                                                    const RequestOptions& options = {});

// ---- Package download

inline constexpr uint64_t kMaxPackageSize = uint64_t{1} << 30;
inline constexpr size_t kDownloadPiece = 262'144;
inline constexpr std::chrono::seconds kPackageBudget{1800};

// Downloads the package into a new file at `path` (mode 0600; an existing file is refused), hashing it
// while it is written and storing the bytes written so far in `progress` after each piece. The file is
// flushed to the device before its size and digest are compared; on failure it is left for the caller,
// which removes the whole staging folder.
base::Result<void> download(const Payload& payload, const std::string& path, std::atomic<uint64_t>& progress,
                            const RequestOptions& options = {});

// ---- Bundle checks

// The tools run by the checks, by full path: the system's on macOS, stand-ins in tests.
struct Tools {
  std::string plutil = "/usr/bin/plutil";
  std::string codesign = "/usr/bin/codesign";
  std::string spctl = "/usr/sbin/spctl";
};

struct RunOutput {
  int status = 0;  // the exit status; -1 when ended by a signal
  std::string out;
  std::string err;
};

// Starts `program` with `args`, waits for it and captures both outputs. The error only when it cannot be
// started (the system's text).
base::Result<RunOutput> capture(const std::string& program, const std::vector<std::string>& args);

// Runs a tool with its four arguments: an exit status other than 0 fails with the program's path, ": " and
// its standard error trimmed.
base::Result<void> run(const std::string& program, const std::array<std::string, 4>& args);

// A key of the bundle's "Contents/Info.plist", read by plutil: its output trimmed, or the key, " mancante in
// " and the property list's path.
base::Result<std::string> plist_value(const std::string& bundle, const std::string& key,
                                      const Tools& tools = {});

// The developer team of the bundle's code signature from codesign's report; none when it names none, an
// empty one, or "not set".
base::Result<std::optional<std::string>> team_identifier(const std::string& bundle, const Tools& tools = {});

// The new bundle must be the same application as the running one, carry the expected version, pass the
// code-signature verification and, when the running copy names a developer team, be signed by that team and
// accepted by the system's assessment. The first failure ends it.
base::Result<void> check_bundle(const std::string& new_bundle, const std::string& running_bundle,
                                const std::string& expected_version, const Tools& tools = {});

}  // namespace corvenzo::updater
