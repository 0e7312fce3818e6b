/*
 * Decides whether a feed offers a release newer than the running one. update_feed picks the
 * address, fetch_release downloads the body under a time and size limit, and newer_release parses
 * it and compares its entries with the current version. Version texts go through parse_version,
 * which tolerates short forms before handing them to the strict parse_semver, and compare orders
 * the results. A successful but empty result means nothing newer, which callers must keep apart
 * from an error.
 */
#include "corvenzo/services/updates.hpp"

#include <cstdlib>

#include "base/unicode.hpp"
#include "corvenzo/i18n/catalog.hpp"

#ifndef CORVENZO_BUILTIN_UPDATE_FEED
#define CORVENZO_BUILTIN_UPDATE_FEED ""
#endif

namespace corvenzo::services {

std::string_view builtin_update_feed() {
  return CORVENZO_BUILTIN_UPDATE_FEED;
}

// The environment variable wins only if its trimmed value passes allowed_url; a refused one falls
// back silently to the built-in feed. An empty built-in feed gives nullopt.
std::optional<std::string> update_feed() {
  if (const char* env = std::getenv("CORVENZO_UPDATE_FEED")) {
    const std::string_view trimmed = base::unicode::trim(env);
    if (updater::allowed_url(trimmed)) return std::string(trimmed);
  }
  if (!builtin_update_feed().empty()) return std::string(builtin_update_feed());
  return std::nullopt;
}

// ---- Versions

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads a version number, refusing leading zeros ("01", though "0" is fine) and values beyond 64
// bits.
std::optional<uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap unnoticed. With v at
    // 1844674407370955161, a final 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Keeps empty pieces, so "1..2" gives three and an empty text gives one. The parsers rely on this
// to reject stray dots, as an empty piece is neither a number nor an identifier. The views point
// into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Identifiers as pre-release precedence orders them: numeric ones numerically and below alphanumeric
// ones, which compare in ASCII order; a shorter list that is a prefix of a longer one is lower.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_digits(a[i]), bn = is_digits(b[i]);
    if (an && bn) {
      // Numbers without leading zeros: the longer one is the greater.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;
    } else if (int c = a[i].compare(b[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::string Version::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i)
    out += (i == 0 ? "-" : ".") + pre[i];
  for (size_t i = 0; i < build.size(); ++i)
    out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::optional<Version> parse_semver(std::string_view text) {
  Version v;
  // The build part is cut off first because it may itself contain dashes: in "1.2.3+a-b" the dash
  // must not start a pre-release.
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!identifier_chars(id)) return std::nullopt;
      v.build.emplace_back(id);
    }
    text = text.substr(0, plus);
  }
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // Numeric pre-release identifiers follow the rules of number, so "rc.01" is refused. Build
      // identifiers above are checked for their characters only.
      if (!identifier_chars(id) || (is_digits(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Accepts looser text by completing it: " v1.2-beta " loses its spaces and "v", splits into "1.2"
// and "-beta", and becomes "1.2.0-beta". Text without a core still fails, since padding leaves its
// first part empty, and so does a core of four parts.
std::optional<Version> parse_version(std::string_view text) {
  text = base::unicode::trim(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
    text.remove_prefix(1);
  const size_t sign = text.find_first_of("-+");
  const std::string_view core = text.substr(0, sign);
  const std::string_view suffix = sign == std::string_view::npos ? std::string_view() : text.substr(sign);
  std::string joined(core);
  for (size_t parts = split(core, '.').size(); parts < 3; ++parts)
    joined += ".0";
  joined += suffix;
  return parse_semver(joined);
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below its release: 1.2.0-rc.1 comes before 1.2.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata breaks the remaining ties, with the opposite rule for absence: 1.2.0 comes
  // before 1.2.0+1.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

// "1.1" and "v1.1.0" match because both are completed before comparison. Text that does not parse
// matches nothing, not even itself.
bool same_version(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  return va && vb && *va == *vb;
}

// ---- Feed

base::Result<std::optional<Release>> newer_release(std::string_view feed, bool beta,
                                                   std::string_view current) {
  auto doc = base::codec::from_text<Feed>(feed);
  if (!doc) return base::fail(std::move(doc.error()));
  const auto now = parse_version(current);
  if (!now) return base::fail(std::string(i18n::source("versione corrente non valida")));

  // Points into doc, so doc has to stay alive until the fields are copied into the Release.
  const FeedEntry* chosen = nullptr;
  std::optional<Version> chosen_version;
  auto consider = [&](const FeedEntry& entry) {
    auto v = parse_version(entry.version);
    // An entry with an unreadable version is skipped rather than failing the check, so the other
    // entry can still be offered.
    if (!v || compare(*v, *now) <= 0) return;
    // The beta entry is considered second, so with >= it wins a tie against the stable one.
    if (!chosen || compare(*v, *chosen_version) >= 0) {
      chosen = &entry;
      chosen_version = std::move(v);
    }
  };
  consider(doc->stable);
  if (beta && doc->beta) consider(*doc->beta);
  if (!chosen) return std::optional<Release>();

  Release release{chosen->version, chosen->notes, std::nullopt, std::nullopt};
  // A link that is not https is dropped while the release itself is still reported; the macOS
  // download is filtered in the same way.
  if (chosen->url && chosen->url->starts_with("https://")) release.url = chosen->url;
  if (chosen->macos && updater::allowed_url(chosen->macos->url)) release.macos = chosen->macos;
  return std::optional<Release>(std::move(release));
}

base::Result<std::optional<Release>> fetch_release(const std::string& feed, bool beta,
                                                   const updater::RequestOptions& options) {
  std::string body;
  auto answered = updater::request(
      feed, kFeedBudget,
      [&](std::string_view bytes) -> base::Result<void> {
        // The body may arrive in several pieces, so it is collected whole before parsing.
        body.append(bytes);
        return {};
      },
      kMaxFeedBytes, options);
  if (!answered) return base::fail(std::move(answered.error()));
  return newer_release(body, beta, kAppVersion);
}

// A fixed release without links, built without touching the network.
Release demo_release() {
  return Release{"1.1", "Selezione multipla, firme con logo e nuove lingue.", std::nullopt, std::nullopt};
}

}  // namespace corvenzo::services
