/*
 * Turns a plain-text mail body into text with marked links and quotes, and turns attachment names,
 * sizes and bytes into what the reader shows, previews or saves. PlainBody::build first settles
 * the text, then walks it line by line, and the ranges it stores are byte offsets into that
 * finished text. For previews, write_preview asks previewable, which judges the name after
 * preview_name has reworked it, then clears out old folders and writes the bytes under a new
 * random folder. The size text and the save name are separate helpers that share no state with the
 * rest.
 */
#include "corvenzo/views/reader/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <random>

#include "base/unicode.hpp"
#include "corvenzo/i18n/fill.hpp"
#include "corvenzo/services/write_atomically.hpp"

namespace corvenzo::views::reader {

namespace unicode = base::unicode;

namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. A
// lone carriage return that build leaves in the text therefore counts as white space and ends a
// link.
bool is_ascii_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the character at `pos` when it is white space, else 0; ASCII without a table look-up.
size_t white_space_at(std::string_view s, size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return is_ascii_space(c) ? 1 : 0;
  size_t next = pos;
  const char32_t cp = unicode::decode_next(s, next);
  return unicode::is_white_space(cp) ? next - pos : 0;
}

bool ends_link(unsigned char c) {
  return c == '"' || c == '<' || c == '>';
}

// Asked only about the end of a link; the same characters stay when more of the link follows, as
// the dot in "a.it" does.
bool trailing_punctuation(char c) {
  switch (c) {
    case '.':
    case ',':
    case ':':
    case ';':
    case ')':
    case ']':
    case '!':
    case '\'':
    case '?':
      return true;
    default:
      return false;
  }
}

// The first "http://" or "https://" of the line at or after `from`, relative to the line.
size_t next_scheme(std::string_view line, size_t from) {
  while (true) {
    const size_t p = line.find("http", from);
    if (p == std::string_view::npos) return p;
    const std::string_view rest = line.substr(p + 4);
    if (rest.starts_with("://") || rest.starts_with("s://")) return p;
    from = p + 1;
  }
}

// Adds the links of one line, then its quote ranges if it is a quote line. The newline lies
// outside line_start to line_end, and body.text must not change here because both views point into
// it.
void analyse_line(PlainBody& body, size_t line_start, size_t line_end) {
  const std::string_view text(body.text);
  const std::string_view line = text.substr(line_start, line_end - line_start);
  const size_t first_link = body.links.size();
  size_t from = 0;
  while (from < line.size()) {
    const size_t start = next_scheme(line, from);
    if (start == std::string_view::npos) break;
    size_t end = start;
    while (end < line.size()) {
      if (ends_link(static_cast<unsigned char>(line[end]))) break;
      // White space is tested on whole characters, so the scan has to step over a multi-byte
      // character in one go.
      if (const size_t w = white_space_at(line, end); w > 0) break;
      const auto c = static_cast<unsigned char>(line[end]);
      if (c < 0x80) {
        ++end;
      } else {
        size_t next = end;
        unicode::decode_next(line, next);
        end = next;
      }
    }
    while (end > start && trailing_punctuation(line[end - 1]))
      --end;
    if (end - start > kMinLinkBytes)
      body.links.push_back(
          {{line_start + start, line_start + end}, std::string(line.substr(start, end - start))});
    // Resuming at the end of the link keeps an address inside its query from becoming a second
    // link; start + 1 is the floor that keeps the loop moving.
    from = std::max(end, start + 1);
  }

  // A quote line: its first character after leading white space is ">".
  size_t lead = 0;
  while (lead < line.size()) {
    const size_t w = white_space_at(line, lead);
    if (w == 0) break;
    lead += w;
  }
  if (lead >= line.size() || line[lead] != '>') return;
  size_t piece = line_start;
  auto add = [&](size_t until) {
    if (until > piece) body.quotes.push_back({piece, until});
  };
  // Quote ranges leave out the links, so the two kinds never overlap. A quoted line at 10 to 27
  // with a link at 14 to 25 gives the quotes 10 to 14 and 25 to 27. Starting at first_link limits
  // this to links of the current line.
  for (size_t i = first_link; i < body.links.size(); ++i) {
    add(body.links[i].range.start);
    piece = body.links[i].range.end;
  }
  add(line_end);
}

}  // namespace

// Rewrites each CR LF pair as one newline and leaves a lone carriage return as it is. This has to
// be finished before any line is analysed, since it shifts the offsets.
PlainBody PlainBody::build(std::string_view source) {
  PlainBody body;
  body.text.reserve(source.size());
  for (size_t pos = 0; pos < source.size();) {
    const size_t cr = source.find("\r\n", pos);
    if (cr == std::string_view::npos) {
      body.text.append(source.substr(pos));
      break;
    }
    body.text.append(source.substr(pos, cr - pos));
    body.text.push_back('\n');
    pos = cr + 2;
  }
  const std::string_view text(body.text);
  // The test is "<=" so that the empty line after a final newline, or an empty body, is visited
  // too; start then becomes size + 1 and ends the loop.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    analyse_line(body, start, end);
    start = end + 1;
  }
  return body;
}

// ---- Names
// ---------------------------------------------------------------------------------------------------

namespace {

// Covers the control characters below 0x20 and from 0x7F to 0x9F, besides punctuation such as path
// separators and wildcards. preview_name puts one underscore in place of each.
bool unsafe_in_preview(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

// Without white space and "." at both ends.
std::string_view trim_spaces_and_dots(std::string_view s) {
  while (!s.empty()) {
    if (s.front() == '.') {
      s.remove_prefix(1);
      continue;
    }
    size_t pos = 0;
    const char32_t c = unicode::decode_next(s, pos);
    if (!unicode::is_white_space(c)) break;
    s.remove_prefix(pos);
  }
  while (!s.empty()) {
    if (s.back() == '.') {
      s.remove_suffix(1);
      continue;
    }
    // Going backwards, the start of the last character must be found before it can be decoded.
    const size_t start = unicode::previous_boundary(s, s.size());
    size_t pos = start;
    const char32_t c = unicode::decode_next(s, pos);
    if (!unicode::is_white_space(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Lower case and without the dot, because previewable lowers the extension before it searches
// here.
constexpr std::array<std::string_view, 33> kPreviewable = {
    "pdf", "png",   "jpg",     "jpeg", "gif",  "webp", "heic", "heif", "bmp",  "tif", "tiff",
    "txt", "csv",   "rtf",     "doc",  "docx", "xls",  "xlsx", "ppt",  "pptx", "odt", "ods",
    "odp", "pages", "numbers", "key",  "mp3",  "m4a",  "wav",  "mp4",  "mov",  "m4v", "ics"};

}  // namespace

std::string preview_name(std::string_view name) {
  // Malformed bytes become U+FFFD first, so that every later step counts whole characters.
  const std::string valid = unicode::make_valid_utf8(name);
  std::string replaced;
  replaced.reserve(valid.size());
  for (size_t pos = 0; pos < valid.size();) {
    const size_t start = pos;
    const char32_t c = unicode::decode_next(valid, pos);
    if (unsafe_in_preview(c))
      replaced.push_back('_');
    else
      replaced.append(valid, start, pos - start);
  }
  std::string out(trim_spaces_and_dots(replaced));
  // The limit counts characters, but the extension is measured in bytes: "report.pdf" has 10 - 6 -
  // 1 = 3. A short extension survives and only the stem is cut; otherwise the whole name is cut as
  // one.
  if (unicode::scalar_count(out) > kPreviewNameCharacters) {
    const size_t dot = out.rfind('.');
    if (dot != std::string::npos && out.size() - dot - 1 <= kPreviewExtensionBytes) {
      const std::string_view stem = std::string_view(out).substr(0, dot);
      out = std::string(unicode::prefix_scalars(stem, kPreviewStemCharacters)) + out.substr(dot);
    } else {
      out = std::string(unicode::prefix_scalars(out, kPreviewNameCharacters));
    }
  }
  // A name of nothing but dots and spaces ends up here. The substitute has no dot, so previewable
  // refuses it.
  if (out.empty()) out = "allegato";
  return out;
}

// Judges the name the preview file will really get, by its last extension: "photo.JPG " passes as
// jpg, while "a.pdf.exe" does not, and ".pdf" loses its leading dot and so has no extension left.
bool previewable(std::string_view name) {
  const std::string safe = preview_name(name);
  const size_t dot = safe.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = safe.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::find(kPreviewable.begin(), kPreviewable.end(), ext) != kPreviewable.end();
}

// Much lighter than preview_name: it replaces separators, colons and NUL, and neither shortens the
// name nor strips its dots. "a/b:c.pdf" becomes "a_b_c.pdf".
std::string suggested_save_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '_';
  return std::string(unicode::trim(out));
}

// ---- Size text
// -----------------------------------------------------------------------------------------------

std::optional<std::string> size_text(std::optional<int64_t> size, const i18n::Catalog& catalog) {
  // Units step by 1000, not 1024. 1500000 bytes become 1500 KB, then 1.5 MB; 2340000000 become
  // 2.34 GB. TB is the last unit, so larger values just grow there.
  if (!size || *size < 0) return std::nullopt;
  if (*size < 1000) return i18n::fill(catalog.text(kBytesFormat), {static_cast<long long>(*size)});
  static constexpr std::array<std::pair<std::string_view, int>, 4> kUnits = {
      {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}}};
  double value = static_cast<double>(*size) / 1000.0;
  size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < kUnits.size()) {
    value /= 1000.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", kUnits[unit].second, value);
  std::string number(buf);
  // Zeros are stripped only behind a decimal point: "3.0" becomes "3", but "100" for KB must not
  // shrink to "1".
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0')
      number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  const std::string& code = catalog.code();
  if (code != "en" && code != "ja" && code != "zh-Hans") std::replace(number.begin(), number.end(), '.', ',');
  return number + " " + std::string(kUnits[unit].first);
}

// ---- Preview files
// -------------------------------------------------------------------------------------------

std::string random_folder_name() {
  // Builds the text form of a version 4 UUID from four 32-bit random values, each spread over four
  // bytes.
  std::random_device device;
  std::array<unsigned char, 16> b{};
  for (size_t i = 0; i < b.size(); i += 4) {
    const uint32_t r = device();
    for (size_t k = 0; k < 4; ++k)
      b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  // Fixes the version and variant bits the UUID layout prescribes and keeps the other bits random:
  // 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

namespace {

// Removes the folders older than a day; anything that cannot be examined or removed stays. A link is
// judged by its own time and is never a folder here, so nothing behind it is followed or touched.
void remove_old_previews(const std::string& folder, const base::Clock& clock) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  const int64_t now = clock.now().seconds;
  for (const auto& entry : it) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) continue;
    if (now - static_cast<int64_t>(st.st_mtim.tv_sec) <= kPreviewLifetimeSeconds) continue;
    std::error_code removed;
    std::filesystem::remove_all(entry.path(), removed);
  }
}

}  // namespace

base::Result<std::string> write_preview(const std::string& folder, std::string_view name,
                                        std::string_view bytes, const base::Clock& clock) {
  // Refused before the clean-up, so an unsupported name changes nothing on disk.
  if (!previewable(name)) return base::fail(base::Error(std::string(name) + ": anteprima non disponibile"));
  remove_old_previews(folder, clock);
  // A folder of its own for each preview lets two attachments with the same name exist side by
  // side, and the file can keep a readable name.
  const std::string path = folder + "/" + random_folder_name() + "/" + preview_name(name);
  if (auto written = services::write_atomically(path, bytes); !written)
    return base::fail(std::move(written.error()));
  return path;
}

// ---- Save panel
// ----------------------------------------------------------------------------------------------

std::string fallback_save_folder(const EnvironmentLookup& environment) {
  auto home = environment("HOME");
  if (!home || home->empty()) home = environment("USERPROFILE");
  if (!home || home->empty()) home = std::filesystem::temp_directory_path().string();
  const std::string downloads = *home + "/Downloads";
  std::error_code ec;
  // With the error code argument a failed look-up counts as "not a folder" instead of throwing,
  // and the home folder is returned.
  if (std::filesystem::is_directory(downloads, ec)) return downloads;
  return *home;
}

}  // namespace corvenzo::views::reader
