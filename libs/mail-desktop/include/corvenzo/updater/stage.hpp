#pragma once
// Turning an offered package into an update ready to install, without the UI: the proof that the feed's
// description of the package was signed by the maker, the staging folder with the download, the unpacking
// and the walk over the unpacked bundle, and the install script that replaces the bundle once the
// application has quit.
//
//   auto target = updater::target_for(bundle, "/Applications", updater::writable);
//   auto staged = updater::stage(*release.macos, release.version, *target, *progress);
//   updater::launch(*staged, /*relaunch=*/true);
//
// Downloaded bytes are never trusted before the signature over their size and digest is checked: every
// refusal of the description (size, digest, signature) happens before any request is made or any file is
// created. Unpacking refuses entries that would land outside the staging folder, and the walk refuses links
// that lead out of the bundle, so that nothing but the bundle's own tree reaches the install script.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "corvenzo/updater/updater.hpp"

namespace corvenzo::updater {

// ---- The signature over the package description

// The build's Ed25519 public key as 44 characters of standard base64; empty when the build carries none,
// and then every package is refused.
std::string_view update_public_key();
// The maker's web site (root path), opened when a release names no page of its own.
std::string_view site_url();

inline constexpr std::string_view kPlatformWord = "macos";

// Standard base64 (RFC 4648 alphabet) read strictly: the length a multiple of 4, "=" only as the one or two
// final characters the length requires, no white space or anything else, and the unused bits of the last
// character zero, so that every byte string has exactly one accepted text. None for any other text.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The five lines the maker signs, each ended by one line feed: "corvenzo-update:v1", "macos", the version as
// the feed gives it, the size in decimal and the digest trimmed and in lower case.
std::string signed_text(std::string_view version, uint64_t size, std::string_view sha256);

// The first five steps of staging, none of which touches the network or the disk: the size between 1 and
// 2^30, the digest 64 hexadecimal digits, the key and the trimmed signature decoded (32 and 64 bytes) and the
// signature valid for the signed text.
base::Result<void> verify_payload(const Payload& payload, std::string_view version,
                                  std::string_view public_key);

// ---- Where the update goes

struct Target {
  std::string bundle;       // the running bundle, links resolved
  std::string destination;  // its own path, or the Applications folder and the bundle's folder name
  friend bool operator==(const Target&, const Target&) = default;
};

using WritableCheck = std::function<bool(const std::string& folder)>;

// A temporary file with a random name beginning ".tmp" could be created (and was removed at once).
bool writable(const std::string& folder);

// A translocated copy or one on a mounted disk image goes to `applications` when that folder is writable;
// any other copy is replaced where it stands when its parent folder is writable. Pure but for `writable`.
base::Result<Target> target_for(const std::string& bundle, const std::string& applications,
                                const WritableCheck& is_writable);

// The program's own executable with links resolved: "/proc/self/exe" on Linux, the executable's path on
// macOS; none when it cannot be found.
std::optional<std::string> running_executable();
// The bundle that holds `executable` in its "Contents/MacOS" folder, when that folder two levels above
// the executable's own is named "*.app"; none otherwise.
std::optional<std::string> bundle_of(const std::string& executable);

// ---- Staging

inline constexpr uint64_t kMaxBundleEntries = 100'000;

struct StageOptions {
  std::string public_key = std::string(update_public_key());
  std::string temp_folder;  // empty: TMPDIR, else the system's per-user folder, else "/tmp"
  RequestOptions request;
  Tools tools;
};

// The temporary folder staging uses: TMPDIR when set, else the per-user one (macOS), else "/tmp".
std::string temp_folder();
// A random version-4 UUID in lower-case hyphenated form, from OpenSSL's generator.
std::string random_uuid();

// Checks the description (verify_payload), then in a new private staging folder downloads the package,
// unpacks it, finds its one ".app" folder, walks it and has it checked (check_bundle). Any failure after
// the folder exists removes it with all it holds.
base::Result<Staged> stage(const Payload& payload, const std::string& version, const Target& target,
                           std::atomic<uint64_t>& progress, const StageOptions& options = {});

// Unpacks the ZIP archive into the existing folder `into`: by "/usr/bin/ditto -x -k" on macOS; here with
// libarchive, refusing entries with ".." or an absolute path, entries written through a link, and device,
// FIFO, socket and hard-link entries ("file speciale nel pacchetto"); no owners and no set-id bits restored.
base::Result<void> unpack(const std::string& archive, const std::string& into);

// The ".app" folders at the top of `extracted` (links not followed); exactly one or "il pacchetto non
// contiene un'unica app".
base::Result<std::string> single_app(const std::string& extracted);

// Depth-first over the bundle with a stack of folders: at most 100,000 entries, only folders, regular files
// and links, every link resolving to a place inside the bundle (compared component by component).
base::Result<void> walk_bundle(const std::string& bundle);

// ---- The demo

using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds d);

inline constexpr int kSimulatedSteps = 100;
inline constexpr std::chrono::milliseconds kSimulatedStep{18};
inline constexpr std::chrono::milliseconds kSimulatedCheck{500};

// 100 pauses of 18 ms, each followed by the step's number in `progress`, then one of 500 ms: a simulated
// update of `version`.
Staged simulate(const std::string& version, std::atomic<uint64_t>& progress,
                const Sleeper& sleep = sleep_for);

// ---- Installing

// The programs the install script calls, by full path: the system's on macOS; tests pass stand-ins.
struct ScriptTools {
  std::string sleep = "/bin/sleep";
  std::string mktemp = "/usr/bin/mktemp";
  std::string dirname = "/usr/bin/dirname";
  std::string ditto = "/usr/bin/ditto";
  std::string rm = "/bin/rm";
  std::string mv = "/bin/mv";
  std::string open = "/usr/bin/open";
  std::string xattr = "/usr/bin/xattr";
  std::string touch = "/usr/bin/touch";
};

inline constexpr int kScriptWaitPasses = 600;

// The script "/bin/sh" runs with pid, new bundle, destination, staging folder and relaunch flag: it waits
// for the application to end, copies the new bundle into a private folder beside the destination, then
// swaps it in with two renames, putting the previous bundle back when the second one fails.
std::string install_script(const ScriptTools& tools = {});

struct LaunchOptions {
  std::string shell = "/bin/sh";
  ScriptTools tools;
};

// Writes the install script into the staging folder (new, 0600, flushed to the device) and starts it in a
// process group of its own with its standard streams on "/dev/null", without waiting for it. A simulated
// update launches nothing.
base::Result<void> launch(const Staged& staged, bool relaunch, const LaunchOptions& options = {});

// The install button's progress: the whole percent of progress ÷ total (a total of 0 or 1 counts as 1),
// computed in 32-bit floating point and capped at 1; none at 1, when the download is complete.
std::optional<int> download_percent(uint64_t progress, uint64_t total);

}  // namespace corvenzo::updater
