#pragma once
// The update feed and the choice of the release to offer: where the feed is, what it says, how versions
// compare, and the update state that MailApp holds for the views. The check and its schedule, which live
// on the UI layer, are in services/check_for_updates.hpp.
//
//   auto offer = services::newer_release(body, /*beta=*/false, services::kAppVersion);
//   // an error, no release (up to date), or the Release to show
//
// The feed is one JSON object: the stable entry's keys at the top level, "beta" another entry (or null, or
// absent). Unknown keys are ignored wherever they stand, also when repeated; a named key given twice fails
// the document.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "corvenzo/services/diagnostics.hpp"
#include "corvenzo/updater/stage.hpp"
#include "corvenzo/updater/updater.hpp"

namespace corvenzo::services {

// The feed address in force: CORVENZO_UPDATE_FEED, trimmed, when it passes the address rule (read at every
// call), else the build's own address (a build setting, none by default), else none.
std::optional<std::string> update_feed();
// The build's own feed address; empty when the build carries none.
std::string_view builtin_update_feed();

// ---- Versions

// A Semantic Versioning 2.0.0 version.
struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"

  // The strict form: "1.2.3-rc.1+7".
  std::string text() const;
  friend bool operator==(const Version&, const Version&) = default;
};

// Strict Semantic Versioning 2.0.0: no leading zeros in numbers, non-empty identifiers of [0-9A-Za-z-].
std::optional<Version> parse_semver(std::string_view text);

// The lenient reading of release texts: blanks trimmed, leading "v"/"V" removed, a short core filled with
// ".0" ("1.2-beta.1" is 1.2.0-beta.1), then the strict parse. "1.2.3.4", "01.2" and "" give none.
std::optional<Version> parse_version(std::string_view text);

// Precedence: the numbers, then the pre-release (one with a pre-release is lower), then build metadata:
// none sorts first, then identifier by identifier as pre-release identifiers compare. <0, 0, >0.
int compare(const Version& a, const Version& b);

// Both texts give a version and the two are equal, build metadata included ("1.1" and "v1.1.0" are).
bool same_version(std::string_view a, std::string_view b);

// ---- Feed

struct FeedEntry {
  std::string version;
  std::string notes;
  std::optional<std::string> url;
  std::optional<updater::Payload> macos;
  // Must be a whole payload when present; this application never uses it.
  std::optional<updater::Payload> windows;

  static constexpr std::string_view kTypeName = "FeedEntry";
  static const auto& fields() {
    static const auto table = base::codec::table<FeedEntry>(
        base::codec::field("version", &FeedEntry::version),
        base::codec::field("notes", &FeedEntry::notes).with_default(std::string()),
        base::codec::field("url", &FeedEntry::url), base::codec::field("macos", &FeedEntry::macos),
        base::codec::field("windows", &FeedEntry::windows));
    return table;
  }
};

struct Feed {
  std::optional<FeedEntry> beta;
  FeedEntry stable;

  static constexpr std::string_view kTypeName = "Feed";
  static const auto& fields() {
    static const auto table = base::codec::table<Feed>(base::codec::field("beta", &Feed::beta),
                                                       base::codec::flatten(&Feed::stable));
    return table;
  }
};

// The offer made to the user.
struct Release {
  std::string version;  // exactly as the feed gives it: the package signature covers these characters
  std::string notes;
  std::optional<std::string> url;         // only an "https://" page
  std::optional<updater::Payload> macos;  // only a package whose address passes the address rule

  Release clone() const { return *this; }
  friend bool operator==(const Release&, const Release&) = default;
};

// The release newer than `current` in the feed: the stable entry, and with `beta` the beta entry too (which
// wins a tie). Entries whose version does not parse are left out. Errors: the JSON reader's, and
// "versione corrente non valida".
base::Result<std::optional<Release>> newer_release(std::string_view feed, bool beta,
                                                   std::string_view current);

// The feed body's limit and the fetch's budget.
inline constexpr size_t kMaxFeedBytes = 262'144;
inline constexpr std::chrono::seconds kFeedBudget{15};

// Fetches the feed and chooses the release: what the check runs on its own thread.
base::Result<std::optional<Release>> fetch_release(const std::string& feed, bool beta,
                                                   const updater::RequestOptions& options = {});

// Fetches the feed at the address and chooses the release, on the check's thread: fetch_release in the
// program, another through MailApp's overrides in tests.
using UpdateFetch = std::function<base::Result<std::optional<Release>>(const std::string& feed, bool beta)>;
// Starts the install script of a staged update (updater::launch), when tests replace it.
using UpdateLaunch = std::function<base::Result<void>(const updater::Staged& staged, bool relaunch)>;

// ---- State

// What MailApp holds and the views read; main thread only.
struct UpdateState {
  std::optional<Release> release;
  std::optional<std::string> message;
  updater::Install install;
  std::optional<base::UtcInstant> last_check;
  bool checking = false;
};

// The demo's offer.
Release demo_release();

}  // namespace corvenzo::services
