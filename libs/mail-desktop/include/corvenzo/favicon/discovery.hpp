#pragma once
// Sender favicons without the UI: the cache's rules for domains, files and misses, and the discovery of a
// domain's icon on its web site, downloaded through the public-address agent, decoded within the image
// budgets and re-encoded as the 128-pixel PNG the cache stores. Any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvenzo/media_network/media_network.hpp"
#include "corvenzo/media_network/url.hpp"
#include "corvenzo/untrusted_media/untrusted_media.hpp"

namespace corvenzo::favicon {

// ---- domains, files and misses
// -----------------------------------------------------------------------------

// White space (Unicode) trimmed from both ends, trailing dots removed, lower-cased (Unicode).
std::string normalise(std::string_view domain);
// At most 253 bytes, not under a reserved suffix, dotted, and every label 1-63 ASCII letters, digits or
// inner "-". Dotted numbers pass.
bool is_valid_domain(std::string_view text);
// The domain a lookup of the normalised `domain` fetches: itself when the network is allowed or it is
// trusted, else its longest trusted parent (never a bare top-level label), else none.
std::optional<std::string> download_target(std::string_view domain, const std::set<std::string>& trusted,
                                           bool network_allowed);
// The hosts whose pages a lookup of `domain` reads: it and its "www." form, then each trusted parent
// (longest first) and its "www." form. Nothing is removed or checked.
std::vector<std::string> candidate_hosts(std::string_view domain, const std::set<std::string>& trusted);
// The icon file of a domain: every character but ASCII letters, digits, "-" and "." made "_", then ".png".
std::filesystem::path icon_file(const std::filesystem::path& dir, std::string_view domain);
// The whole regular file (links followed) when it holds at most `limit` bytes; none otherwise.
std::optional<std::string> read_limited(const std::filesystem::path& path, size_t limit);

constexpr size_t kIconFileLimit = 2'097'152;
constexpr size_t kMissesFileLimit = 1'048'576;
constexpr int64_t kMissLifetime = 604'800;  // seconds

using Misses = std::unordered_map<std::string, int64_t>;
// "misses.json": one object of signed 64-bit integers; anything else counts as no misses at all.
Misses parse_misses(std::string_view text);
std::string write_misses(const Misses& misses);
// A miss at `miss` is still recent at `now` (seconds since the epoch): not in the future, under seven days.
bool is_recent(int64_t miss, int64_t now);
// The misses worth keeping at start: valid domains with recent misses.
Misses kept_misses(Misses misses, int64_t now);

// Replaces the file's content by writing a temporary sibling and renaming it over the file, so that a
// crash or a full disk mid-write leaves the old content (and no temporary), never a torn file. Default
// permissions; the folder is not made private. False when nothing was replaced.
bool write_replacing(const std::filesystem::path& path, std::string_view bytes);

// Removes from `dir` the temporaries of `write_replacing` ("<name>.tmp-<pid>-<n>") whose writer is no longer
// running: what a writer killed in mid write left. Any other file stays.
void sweep_temporaries(const std::filesystem::path& dir);

// ---- discovery
// ---------------------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// One lookup's cancel flag (shared with the cache, which sets it) and deadline.
struct Lookup {
  std::shared_ptr<std::atomic<bool>> cancelled;
  Clock::time_point deadline;
  // The time left: none when cancelled, or when the deadline is reached.
  std::optional<Clock::duration> remaining() const;
};

// "&quot;", "&#39;", "&#38;" and "&amp;" replaced, each in one pass over the whole text, in that order.
std::string decode_entities(std::string_view text);
// The icon URLs a home page announces, best first, without repeats, then "/apple-touch-icon.png" and
// "/favicon.ico" against `base`.
std::vector<std::string> candidates(std::string_view page, const media_network::Url& base);
// Whether an icon body is SVG, by its first 512 bytes alone.
bool is_svg(std::span<const uint8_t> body);

struct Size {
  uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
// The size a decoded w × h image is drawn at in the 128-pixel icon (the larger side 128, each side 1-128).
Size icon_size(uint32_t width, uint32_t height);
// The image resampled to `size` with a separable Lanczos filter of radius 3, on premultiplied alpha.
untrusted_media::RgbaImage resample_lanczos3(const untrusted_media::RgbaImage& image, Size size);
// A decoded image as the stored icon: refused under 16 pixels on its larger side, else resampled, drawn in
// the middle of a transparent 128 × 128 canvas and encoded as PNG.
std::optional<std::vector<uint8_t>> icon_png(const untrusted_media::RgbaImage& image);
// Decodes an icon body (SVG at most 128 a side, else a raster image within a fresh 16,777,216-pixel budget)
// and makes it the stored icon; none for a body under 61 bytes or one that does not decode.
std::optional<std::vector<uint8_t>> icon_from_body(std::span<const uint8_t> body);

// What a lookup's network use is built on; tests shorten the time-out and reach their fixture through the
// agent's options.
struct FetchOptions {
  media_network::AgentOptions agent;
  std::chrono::milliseconds request_timeout{8000};
};

struct Page {
  std::string final_url;
  std::string body;
};
// GET of an https URL that `allowed_url` accepts, at most `limit` body bytes, a 2xx status; none otherwise.
std::optional<Page> get(const media_network::Agent& agent, std::string_view url, size_t limit,
                        const Lookup& lookup, std::chrono::milliseconds request_timeout);
// One icon URL as the stored PNG, or none.
std::optional<std::vector<uint8_t>> download(const media_network::Agent& agent, std::string url,
                                             const Lookup& lookup, std::chrono::milliseconds request_timeout);
// The icon of `domain` from the first of its candidate hosts that has one, as the stored PNG.
std::optional<std::vector<uint8_t>> fetch(std::string_view domain, const std::vector<std::string>& hosts,
                                          const Lookup& lookup, const FetchOptions& options = {});

}  // namespace corvenzo::favicon
