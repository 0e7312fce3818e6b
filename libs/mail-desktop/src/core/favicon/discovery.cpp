/*
 * Finds an icon for a mail domain over HTTPS and turns it into a square PNG, with helpers that
 * check domains, keep a record of failed lookups and replace files in one step. fetch drives the
 * network side: for each host it loads the home page, ranks the icon links with candidates, and
 * hands the URLs to download until one yields an icon. download passes the body through
 * icon_from_body, which decodes, scales and pads it. Lookup carries the deadline and the cancel
 * flag down this chain. A failed step gives an empty optional, and fetch moves on to the next URL
 * or host.
 */
#include "corvenzo/favicon/discovery.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include <re2/re2.h>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "base/unicode.hpp"

namespace corvenzo::favicon {

namespace {

namespace unicode = base::unicode;
using untrusted_media::RgbaImage;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 15_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.0 "
    "Safari/605.1.15";
// The web-mail host that Account::favicon_domain gives the provider's accounts, and its mail icon, which its
// home page does not announce.
constexpr std::string_view kWebmailHost = "mail.google.com";
constexpr std::string_view kWebmailIcon = "https://ssl.gstatic.com/ui/v1/icons/mail/rfr/gmail.ico";

constexpr size_t kPageLimit = 300'000;
constexpr size_t kMinIconBody = 61;
constexpr size_t kSniffBytes = 512;
constexpr size_t kUrlsPerHost = 8;
constexpr uint64_t kRasterBudget = 16'777'216;
constexpr uint32_t kSvgSide = 128;
constexpr uint32_t kMinSide = 16;
constexpr uint32_t kIconSide = 128;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Builds a new string from the text between hits, so inserted text is not searched again. from
// must not be empty, as the position would then never move forward.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out += to;
  }
  if (at == 0) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// A decimal signed 64-bit integer: an optional sign and ASCII digits, nothing else.
std::optional<int64_t> parse_int64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The negative range reaches one further: 2^63 is allowed after a minus sign, 2^63 - 1
  // otherwise.
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so v * 10 + d cannot pass limit. For the positive limit
    // and d = 8 the bound is 922337203685477579, so 922337203685477580 followed by 8 is refused,
    // while 7 in its place is taken.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // Subtracting in unsigned arithmetic lets -2^63 through without signed overflow.
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// White space as the page's attribute syntax means it (RE2's \s is ASCII only).
#define FAVICON_WS        \
  "[\\t\\n\\x{0B}\\f\\r " \
  "\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"
const base::Pattern kLinkTag{R"((?is)(<link\b[^>]*>))"};
// Group 1 is the name, group 2 a double-quoted value and group 3 a single-quoted one; a value
// without quotes does not match.
const base::Pattern kAttribute{"([A-Za-z-]+)" FAVICON_WS "*=" FAVICON_WS "*(?:\"([^\"]*)\"|'([^']*)')"};
#undef FAVICON_WS

}  // namespace

// ---- domains, files and misses
// -----------------------------------------------------------------------------

std::string normalise(std::string_view domain) {
  // Blanks go before the dots, since a final dot may be followed by them: " Example.ORG. " becomes
  // "example.org".
  std::string_view t = unicode::trim(domain);
  while (!t.empty() && t.back() == '.')
    t.remove_suffix(1);
  return unicode::to_lower(t);
}

// Expects a name from normalise: the suffixes are compared in lower case, and a final dot leaves
// an empty last label, which is refused. Each label needs 1 to 63 ASCII letters, digits or hyphens
// with no hyphen at either end, so mail.-a.org fails, and so does a name without a dot.
bool is_valid_domain(std::string_view text) {
  if (text.size() > 253) return false;
  for (std::string_view suffix : {".invalid", ".test", ".example", ".localhost", ".local"}) {
    if (text.ends_with(suffix)) return false;
  }
  if (text.find('.') == std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_ascii_alnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Picks the name to look up: the domain itself when the network is allowed or trusted holds it,
// otherwise its nearest parent in trusted. With only example.org in the set, a.b.example.org tries
// b.example.org and then returns example.org. A single label such as org is not tried as a parent.
std::optional<std::string> download_target(std::string_view domain, const std::set<std::string>& trusted,
                                           bool network_allowed) {
  if (network_allowed || trusted.contains(std::string(domain))) return std::string(domain);
  std::string_view rest = domain;
  for (size_t dot; (dot = rest.find('.')) != std::string_view::npos;) {
    rest.remove_prefix(dot + 1);
    if (rest.find('.') == std::string_view::npos) break;
    if (trusted.contains(std::string(rest))) return std::string(rest);
  }
  return std::nullopt;
}

// Puts the domain and its www form first, then the parents found in trusted, nearest first. fetch
// goes through a host list in order, so the most specific name gets the first chance.
std::vector<std::string> candidate_hosts(std::string_view domain, const std::set<std::string>& trusted) {
  std::vector<std::string> hosts{std::string(domain), "www." + std::string(domain)};
  std::string_view rest = domain;
  for (size_t dot; (dot = rest.find('.')) != std::string_view::npos;) {
    rest.remove_prefix(dot + 1);
    if (trusted.contains(std::string(rest))) {
      hosts.emplace_back(rest);
      hosts.push_back("www." + std::string(rest));
    }
  }
  return hosts;
}

// Other characters become underscores, so the name holds no path separator: a/b turns into
// a_b.png.
std::filesystem::path icon_file(const std::filesystem::path& dir, std::string_view domain) {
  std::string name;
  name.reserve(domain.size() + 4);
  for (char c : domain)
    name.push_back(is_ascii_alnum(c) || c == '-' || c == '.' ? c : '_');
  return dir / (name + ".png");
}

// Gives the whole file or nothing: a file of exactly limit bytes is returned, a longer one is
// refused rather than cut short.
std::optional<std::string> read_limited(const std::filesystem::path& path, size_t limit) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the type is checked on the open file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes;
    bool failed = false;
    char buf[65536];
    // Stops once the data passes limit, so a huge or growing file costs at most one buffer beyond
    // it.
    while (bytes.size() <= limit) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    if (!failed && bytes.size() <= limit) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// All or nothing: one value that is not an integer in the int64 range, such as 1.5, discards the
// whole set, as does text that is not a JSON object.
Misses parse_misses(std::string_view text) {
  auto doc = base::json::parse(text);
  if (!doc || !doc->is_object()) return {};
  Misses misses;
  for (const auto& [key, value] : doc->items()) {
    // Unsigned values are taken first because they can exceed int64; the cast would turn
    // 9223372036854775808 negative.
    if (value.is_number_unsigned()) {
      auto u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return {};
      misses[key] = static_cast<int64_t>(u);
    } else if (value.is_number_integer()) {
      misses[key] = value.get<int64_t>();
    } else {
      return {};
    }
  }
  return misses;
}

std::string write_misses(const Misses& misses) {
  base::json::Json doc = base::json::Json::object();
  for (const auto& [domain, at] : misses)
    doc[domain] = at;
  return base::json::write(doc);
}

// A miss dated after now is not recent, and the same test keeps the subtraction below from
// wrapping. An age of exactly kMissLifetime has already expired.
bool is_recent(int64_t miss, int64_t now) {
  if (now < miss) return false;
  // The difference of two int64 values with now >= miss always fits in uint64.
  uint64_t age = static_cast<uint64_t>(now) - static_cast<uint64_t>(miss);
  return age < static_cast<uint64_t>(kMissLifetime);
}

// Drops entries with an invalid domain and those whose time is expired or still to come.
Misses kept_misses(Misses misses, int64_t now) {
  std::erase_if(misses,
                [now](const auto& m) { return !is_valid_domain(m.first) || !is_recent(m.second, now); });
  return misses;
}

// Writes a temporary beside the target and renames it over the target, so a reader finds the old
// file or the new one, not half of one. Sharing the directory keeps both on one file system, which
// rename needs.
bool write_replacing(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path temp = path;
  // The pid separates processes and the counter separates calls within one. sweep_temporaries
  // reads this form back, so the two must change together; icon.png.tmp-4242-7 is the eighth
  // temporary of process 4242.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // write may take only part of the data, hence the loop; a result of 0 counts as failure, since
    // repeating it might never end.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // On disk before the rename, so that a power cut cannot leave the new name on an empty file.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  // A failure leaves the target as it was, and only the temporary goes.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Removes temporaries whose process ended before write_replacing could rename or unlink them.
// Errors are not reported: a directory that cannot be read ends the loop, and a file that cannot
// be removed stays.
void sweep_temporaries(const std::filesystem::path& dir) {
  static const RE2 kTemporary(R"(.+\.tmp-([0-9]{1,9})-[0-9]+)");
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = it->path().filename().string();
    long pid = 0;
    // Nine digits at most fit a pid_t. Zero is skipped because kill would take it as the caller's
    // own process group.
    if (!RE2::FullMatch(name, kTemporary, &pid) || pid <= 0) continue;
    // A live writer (this process included) may still rename its temporary; a pid taken over by another
    // process only keeps a stale file a little longer.
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code remove_ec;
    std::filesystem::remove(it->path(), remove_ec);
  }
}

// ---- discovery
// ---------------------------------------------------------------------------------------------

std::optional<Clock::duration> Lookup::remaining() const {
  // cancelled may be null, for a lookup without a cancel flag. A returned duration is greater than
  // zero.
  if (cancelled && cancelled->load()) return std::nullopt;
  auto now = Clock::now();
  if (now >= deadline) return std::nullopt;
  return deadline - now;
}

// The ampersand forms come after the quotes, so &amp;quot; ends as &quot; and not as a quotation
// mark. Other entities stay as they are.
std::string decode_entities(std::string_view text) {
  std::string out(text);
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&#38;", "&");
  replace_all(out, "&amp;", "&");
  return out;
}

// Ranks the page's icon links by score, highest first, then adds two well-known paths as a last
// resort, so an empty page still has something to try.
std::vector<std::string> candidates(std::string_view page, const media_network::Url& base) {
  struct Scored {
    int64_t score;
    std::string url;
  };
  std::vector<Scored> found;
  re2::StringPiece rest(page.data(), page.size());
  re2::StringPiece tag;
  while (RE2::FindAndConsume(&rest, kLinkTag.re(), &tag)) {
    std::unordered_map<std::string, std::string> attrs;
    re2::StringPiece in = tag;
    std::string name;
    re2::StringPiece dq, sq;
    while (RE2::FindAndConsume(&in, kAttribute.re(), &name, &dq, &sq)) {
      // RE2 gives a group that took no part a null data pointer, so the pointer tells which quotes
      // matched; an empty double-quoted value has a pointer and size 0.
      std::string_view value =
          dq.data() ? std::string_view(dq.data(), dq.size()) : std::string_view(sq.data(), sq.size());
      // Lowered names let REL and rel share a key, and a repeated attribute keeps its last value.
      attrs[ascii_lower(name)] = decode_entities(value);
    }
    auto rel_it = attrs.find("rel");
    auto href_it = attrs.find("href");
    if (rel_it == attrs.end() || href_it == attrs.end()) continue;
    std::string rel = unicode::to_lower(rel_it->second);
    if (rel.find("icon") == std::string::npos) continue;
    auto url = media_network::parse_url(unicode::trim(href_it->second), &base);
    // get makes the same check; making it here too keeps refused links from using up the places
    // that fetch allows per host.
    if (!url || url->scheme != "https" || !media_network::allowed_url(*url)) continue;
    // The starting score holds for a link without a usable size. Otherwise the number before the x
    // in sizes replaces it: 192x192 scores 192, while the word any has no number and changes
    // nothing.
    int64_t score = rel.find("apple-touch-icon") != std::string::npos ? 180 : 32;
    if (auto sizes = attrs.find("sizes"); sizes != attrs.end()) {
      std::string lowered = unicode::to_lower(sizes->second);
      std::string_view first = lowered;
      if (size_t x = first.find('x'); x != std::string_view::npos) first = first.substr(0, x);
      if (auto n = parse_int64(unicode::trim(first))) score = *n;
    }
    // An SVG can be drawn at any side, so it counts as at least 150; one marked 16x16 rises from
    // 16 to 150.
    if (unicode::to_lower(url->path).ends_with(".svg")) score = std::max<int64_t>(score, 150);
    // Comes last so that it overrides both the size and the SVG floor.
    if (rel.find("mask-icon") != std::string::npos) score = 1;
    found.push_back({score, url->href()});
  }
  // Stable, so links with equal scores keep their page order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<std::string> out;
  auto add = [&out](std::string url) {
    // The first copy has the better place, so later ones are dropped and a URL is listed once.
    if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(std::move(url));
  };
  for (Scored& s : found)
    add(std::move(s.url));
  for (std::string_view path : {"/apple-touch-icon.png", "/favicon.ico"}) {
    if (auto url = media_network::parse_url(path, &base)) add(url->href());
  }
  return out;
}

// Decides from the first kSniffBytes bytes, made valid UTF-8 because the cut may split a
// character. An XML declaration alone is not enough: the svg tag must also show up within those
// bytes.
bool is_svg(std::span<const uint8_t> body) {
  size_t n = std::min(body.size(), kSniffBytes);
  std::string text = unicode::to_lower(
      unicode::make_valid_utf8(std::string_view(reinterpret_cast<const char*>(body.data()), n)));
  std::string_view t = text;
  while (t.starts_with("\xEF\xBB\xBF"))
    t.remove_prefix(3);
  t = unicode::trim_start(t);
  if (t.starts_with("<svg")) return true;
  if (t.size() > 4 && t.starts_with("<?xml") && t.find("<svg") != std::string_view::npos) return true;
  return t.size() >= 13 && t.starts_with("<!doctype svg");
}

// Scales the longer side to 128 and keeps the proportions: 64 by 32 becomes 128 by 64. The lower
// clamp keeps thin images from vanishing, as 1000 by 1 would round to a height of 0. One side must
// be above zero, which icon_png ensures.
Size icon_size(uint32_t width, uint32_t height) {
  uint32_t m = std::max(width, height);
  float s = static_cast<float>(kIconSide) / static_cast<float>(m);
  auto side = [s](uint32_t v) {
    long r = std::lround(static_cast<float>(v) * s);
    return static_cast<uint32_t>(std::clamp<long>(r, 1, kIconSide));
  };
  return {side(width), side(height)};
}

namespace {

// The Lanczos kernel with three lobes, sinc(x) times sinc(x / 3), and zero from 3 outwards. At 0
// the quotient would be 0 / 0, so its limit 1 is returned.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position, the first source index and the normalised weights of the source samples.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<double> weights;  // `width` per output position
  size_t width = 0;
};

// Handles one axis, so resample_lanczos3 calls it for the width and again for the height; both
// lengths must be above zero. For 256 to 128, stretch is 2, support 6 and width 13; the first
// output position has its centre at 1.0 and, cut at the image edge, uses samples 0 to 6.
Taps taps(uint32_t in, uint32_t out) {
  Taps t;
  double scale = static_cast<double>(out) / static_cast<double>(in);
  // Shrinking widens the filter so that every source pixel contributes.
  double stretch = scale < 1.0 ? 1.0 / scale : 1.0;
  double support = 3.0 * stretch;
  t.width = static_cast<size_t>(std::ceil(support) * 2 + 1);
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(static_cast<size_t>(out) * t.width, 0.0);
  for (uint32_t o = 0; o < out; ++o) {
    // Pixel centres lie at half positions; without the 0.5 the picture would shift.
    double centre = (o + 0.5) / scale;
    auto lo = static_cast<int64_t>(std::floor(centre - support));
    auto hi = static_cast<int64_t>(std::ceil(centre + support));
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, in);
    double* w = &t.weights[static_cast<size_t>(o) * t.width];
    double total = 0;
    size_t k = 0;
    for (int64_t i = lo; i < hi && k < t.width; ++i, ++k) {
      w[k] = lanczos3((static_cast<double>(i) + 0.5 - centre) / stretch);
      total += w[k];
    }
    // Makes the weights add up to 1, also where the window is cut at an edge, so flat areas keep
    // their brightness.
    if (total != 0) {
      for (size_t j = 0; j < k; ++j)
        w[j] /= total;
    }
    t.first[o] = static_cast<uint32_t>(lo);
    t.count[o] = static_cast<uint32_t>(k);
  }
  return t;
}

}  // namespace

// Filters rows into mid and then columns into out, which takes far fewer products than one
// two-dimensional filter. Values stay in floating point until the end, so they are rounded to
// bytes once. image.pixels must hold four bytes for each pixel; a zero side gives a blank result.
RgbaImage resample_lanczos3(const RgbaImage& image, Size size) {
  const uint32_t iw = image.width, ih = image.height, ow = size.width, oh = size.height;
  RgbaImage out;
  out.width = ow;
  out.height = oh;
  out.pixels.assign(static_cast<size_t>(ow) * oh * 4, 0);
  if (iw == 0 || ih == 0 || ow == 0 || oh == 0) return out;
  // Premultiplied, so that the colour of transparent pixels does not bleed into their neighbours.
  std::vector<float> src(static_cast<size_t>(iw) * ih * 4);
  // Alpha itself stays on the 0 to 255 scale: a red of 200 with alpha 51 is stored as 40 and 51.
  for (size_t i = 0; i < static_cast<size_t>(iw) * ih; ++i) {
    float a = image.pixels[i * 4 + 3] / 255.0f;
    for (int c = 0; c < 3; ++c)
      src[i * 4 + c] = image.pixels[i * 4 + c] * a;
    src[i * 4 + 3] = image.pixels[i * 4 + 3];
  }
  Taps h = taps(iw, ow);
  Taps v = taps(ih, oh);
  std::vector<float> mid(static_cast<size_t>(ow) * ih * 4);
  for (uint32_t y = 0; y < ih; ++y) {
    const float* row = &src[static_cast<size_t>(y) * iw * 4];
    for (uint32_t x = 0; x < ow; ++x) {
      const double* w = &h.weights[static_cast<size_t>(x) * h.width];
      double acc[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < h.count[x]; ++k) {
        const float* p = row + static_cast<size_t>(h.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c)
          acc[c] += w[k] * p[c];
      }
      float* m = &mid[(static_cast<size_t>(y) * ow + x) * 4];
      for (int c = 0; c < 4; ++c)
        m[c] = static_cast<float>(acc[c]);
    }
  }
  for (uint32_t y = 0; y < oh; ++y) {
    const double* w = &v.weights[static_cast<size_t>(y) * v.width];
    for (uint32_t x = 0; x < ow; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < v.count[y]; ++k) {
        const float* p = &mid[(static_cast<size_t>(v.first[y] + k) * ow + x) * 4];
        for (int c = 0; c < 4; ++c)
          acc[c] += w[k] * p[c];
      }
      uint8_t* o = &out.pixels[(static_cast<size_t>(y) * ow + x) * 4];
      // The kernel has negative lobes, so the sums can leave the range 0 to 255 and must be
      // clamped before the cast.
      double a = std::clamp(acc[3], 0.0, 255.0);
      o[3] = static_cast<uint8_t>(std::lround(a));
      for (int c = 0; c < 3; ++c) {
        // Undoes the premultiplication, 40 / (51 / 255) = 200. Zero alpha has no colour to restore
        // and would divide by zero.
        double straight = a > 0 ? acc[c] / (a / 255.0) : 0.0;
        o[c] = static_cast<uint8_t>(std::lround(std::clamp(straight, 0.0, 255.0)));
      }
    }
  }
  return out;
}

// The size test also keeps an empty image away from icon_size. A 64 by 32 image is scaled to 128
// by 64 and placed 32 rows down, with transparent bands above and below.
std::optional<std::vector<uint8_t>> icon_png(const RgbaImage& image) {
  if (std::max(image.width, image.height) < kMinSide) return std::nullopt;
  Size size = icon_size(image.width, image.height);
  RgbaImage scaled = resample_lanczos3(image, size);
  RgbaImage canvas;
  canvas.width = kIconSide;
  canvas.height = kIconSide;
  canvas.pixels.assign(static_cast<size_t>(kIconSide) * kIconSide * 4, 0);
  // Over a fully transparent canvas, drawing with alpha blending leaves the drawn pixels as they are.
  const uint32_t left = (kIconSide - size.width) / 2, top = (kIconSide - size.height) / 2;
  for (uint32_t y = 0; y < size.height; ++y) {
    std::copy_n(&scaled.pixels[static_cast<size_t>(y) * size.width * 4], static_cast<size_t>(size.width) * 4,
                &canvas.pixels[(static_cast<size_t>(top + y) * kIconSide + left) * 4]);
  }
  return untrusted_media::encode_png(canvas);
}

// Chooses the decoder by the content itself, not by the URL or a declared type. Each raster body
// gets a fresh pixel budget, so one image does not use up the next one's share.
std::optional<std::vector<uint8_t>> icon_from_body(std::span<const uint8_t> body) {
  if (body.size() < kMinIconBody) return std::nullopt;
  std::optional<RgbaImage> decoded;
  if (is_svg(body)) {
    decoded = untrusted_media::svg(body, kSvgSide);
  } else {
    untrusted_media::PixelBudget budget(kRasterBudget);
    decoded = untrusted_media::raster_with_budget(body, budget);
  }
  if (!decoded) return std::nullopt;
  return icon_png(*decoded);
}

// Checks the URL before anything is sent, accepts only a 2xx status, and compares the body with
// limit again whatever the agent made of max_body.
std::optional<Page> get(const media_network::Agent& agent, std::string_view url, size_t limit,
                        const Lookup& lookup, std::chrono::milliseconds request_timeout) {
  auto parsed = media_network::parse_url(url);
  if (!parsed || parsed->scheme != "https" || !media_network::allowed_url(*parsed)) return std::nullopt;
  if (!lookup.remaining()) return std::nullopt;
  // The agent's own time-out is the longest a request takes; the lookup's deadline may end it sooner.
  const auto started = Clock::now();
  media_network::Request request;
  request.max_body = limit;
  // Holds lookup by reference, so the request must not outlive this call.
  request.keep_going = [&lookup, started, request_timeout] {
    return lookup.remaining().has_value() && Clock::now() - started < request_timeout;
  };
  auto reply = agent.get(parsed->href(), request);
  if (!reply) return std::nullopt;
  if (reply->status < 200 || reply->status > 299) return std::nullopt;
  if (!lookup.remaining()) return std::nullopt;
  if (reply->body.size() > limit) return std::nullopt;
  Page page;
  // fetch resolves the page's relative links against this address, which can differ from the
  // requested one after a redirect. Without a usable one the requested URL stands in.
  auto final_url = reply->url.empty() ? std::nullopt : media_network::parse_url(reply->url);
  page.final_url = final_url ? final_url->href() : parsed->href();
  page.body = std::move(reply->body);
  return page;
}

// The time is checked again after decoding, so a lookup cancelled meanwhile gives nothing even
// when the PNG is ready.
std::optional<std::vector<uint8_t>> download(const media_network::Agent& agent, std::string url,
                                             const Lookup& lookup,
                                             std::chrono::milliseconds request_timeout) {
  auto page = get(agent, url, kIconFileLimit, lookup, request_timeout);
  if (!page || !lookup.remaining()) return std::nullopt;
  auto body = std::span(reinterpret_cast<const uint8_t*>(page->body.data()), page->body.size());
  auto png = icon_from_body(body);
  if (!png || !lookup.remaining()) return std::nullopt;
  return png;
}

// Returns the first icon that works, not the best over all hosts, so the order of hosts matters.
std::optional<std::vector<uint8_t>> fetch(std::string_view domain, const std::vector<std::string>& hosts,
                                          const Lookup& lookup, const FetchOptions& options) {
  auto agent = media_network::agent(options.request_timeout, std::string(kUserAgent), /*https_only=*/true,
                                    options.agent);
  // Needs an exact match; if the fixed icon fails, the usual search over hosts follows.
  if (domain == kWebmailHost) {
    if (auto png = download(*agent, std::string(kWebmailIcon), lookup, options.request_timeout)) return png;
  }
  for (const std::string& host : hosts) {
    if (!lookup.remaining()) return std::nullopt;
    std::string page_url = "https://" + host + "/";
    auto base = media_network::parse_url(page_url);
    if (!base) continue;
    auto page = get(*agent, base->href(), kPageLimit, lookup, options.request_timeout);
    std::string text;
    media_network::Url page_base = *base;
    // A page that failed to load leaves text empty, and candidates then offers just the well-known
    // paths on this host.
    if (page) {
      text = unicode::make_valid_utf8(page->body);
      if (auto final_url = media_network::parse_url(page->final_url)) page_base = *final_url;
    }
    std::vector<std::string> urls = candidates(text, page_base);
    // Eight announced links leave no turn for the well-known paths, which stand last.
    for (size_t i = 0; i < urls.size() && i < kUrlsPerHost; ++i) {
      if (auto png = download(*agent, std::move(urls[i]), lookup, options.request_timeout)) return png;
    }
  }
  return std::nullopt;
}

}  // namespace corvenzo::favicon
