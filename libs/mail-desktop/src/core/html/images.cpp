// The builder's image step: tracking pixels dropped before anything is looked at, data and cid images
// decoded at once within the document's pixel budget, web images recorded as remote sources that are only
// fetched when painted with remote images allowed.

#include "corvenzo/html/images.hpp"

#include <array>
#include <span>

#include "base/unicode.hpp"
#include "corvenzo/html/blocks.hpp"
#include "corvenzo/html/gumbo_tree.hpp"
#include "corvenzo/html/remote_images.hpp"

namespace corvenzo::html {

namespace um = untrusted_media;

// Strict decoder: a character outside the alphabet, white space included, an impossible length or
// stray bits at the end give nullopt. Padding may be left out.
std::optional<std::string> decode_base64(std::string_view s) {
  static constexpr auto kValues = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      v[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return v;
  }();
  // Padding is removed only when it completes a group of four. An equals sign anywhere else has no
  // table value and fails in the loop.
  if (s.size() % 4 == 0 && s.ends_with("=")) s.remove_suffix(s.ends_with("==") ? 2 : 1);
  // A single character left over carries six bits, too few for a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  // Each character adds six bits, and a byte is taken off the top once eight are waiting. "QUI="
  // yields 65 after the second character and 66 after the third, which is "AB". Older bits shifted
  // out of acc were already written.
  for (char c : s) {
    const int v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // The unused low bits must be zero, so each byte string has one accepted spelling: "QQ=="
  // decodes to "A", while "QR==" leaves a 1 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Removes Unicode white space, not just the ASCII kind, so that wrapped base64 can pass the strict
// decoder.
std::string without_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // A byte that begins no valid sequence is kept as it is; decode_base64 then rejects it.
    const size_t n = base::unicode::sequence_length(p, end);
    if (n == 0) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    // Strips the length marker from the lead byte, and each following byte adds six bits: C2 A0
    // gives 2, then 0xA0, the no-break space.
    char32_t c = n == 1 ? p[0] : n == 2 ? (p[0] & 0x1f) : n == 3 ? (p[0] & 0x0f) : (p[0] & 0x07);
    for (size_t i = 1; i < n; ++i)
      c = (c << 6) | (p[i] & 0x3f);
    if (!base::unicode::is_white_space(c)) out.append(reinterpret_cast<const char*>(p), n);
    p += n;
  }
  return out;
}

// Only s is lowered, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Borrows the bytes, so the text behind s must outlive the span.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::shared_ptr<const um::MailImage> data_image(std::string_view text, um::PixelBudget& budget) {
  auto url = decode_data_url(text);
  if (!url) return nullptr;
  auto format = sniff(bytes_of(url->bytes));
  // The bytes decide the format; the declared media type is consulted only when they are not
  // recognized.
  if (!format) format = um::format_for_media_type(url->media_type);
  if (!format) return nullptr;
  return um::mail_image_with_budget(*format, bytes_of(url->bytes), budget);
}

std::shared_ptr<const um::MailImage> inline_image(std::string_view text,
                                                  const std::unordered_map<std::string, std::string>& parts,
                                                  um::PixelBudget& budget) {
  // Strips angle brackets from the reference, then tries the key bare and bracketed, since parts
  // may be stored either way.
  std::string_view id = base::unicode::trim(text);
  while (!id.empty() && (id.front() == '<' || id.front() == '>'))
    id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>'))
    id.remove_suffix(1);
  auto it = parts.find(std::string(id));
  if (it == parts.end()) it = parts.find("<" + std::string(id) + ">");
  if (it == parts.end()) return nullptr;
  const auto format = sniff(bytes_of(it->second));
  // There is no declared type to fall back on here, so unrecognized bytes mean no image.
  if (!format) return nullptr;
  return um::mail_image_with_budget(*format, bytes_of(it->second), budget);
}

}  // namespace

// Expects the text after "data:". Without a comma, or with base64 that does not decode, there is
// no result.
std::optional<DataUrl> decode_data_url(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view payload = text.substr(comma + 1);
  // Measured on the encoded payload, before any memory is spent on decoding it.
  if (payload.size() > kMaxDataUrlPayload) return std::nullopt;
  std::string header(text.substr(0, comma));
  for (char& c : header)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  DataUrl out;
  if (header.ends_with(";base64")) {
    auto decoded = decode_base64(without_white_space(payload));
    if (!decoded) return std::nullopt;
    out.bytes = std::move(*decoded);
  } else {
    out.bytes.reserve(payload.size());
    for (size_t i = 0; i < payload.size(); ++i) {
      // A percent sign counts as an escape only with two hex digits after it. "a%20b" becomes "a
      // b", while "%zz" stays as written.
      if (payload[i] == '%' && i + 2 < payload.size() && hex_digit(payload[i + 1]) >= 0 &&
          hex_digit(payload[i + 2]) >= 0) {
        out.bytes.push_back(static_cast<char>(hex_digit(payload[i + 1]) * 16 + hex_digit(payload[i + 2])));
        i += 2;
      } else {
        out.bytes.push_back(payload[i]);
      }
    }
  }
  // The media type ends at the first semicolon, or at the end of the header if there is none, and
  // is already in lower case.
  out.media_type = std::string(base::unicode::trim(std::string_view(header).substr(0, header.find(';'))));
  return out;
}

// Gives nullopt when there is nothing to show. Otherwise the image carries a decoded picture, a
// remote source, or a missing source with its alternative text.
std::optional<HtmlImage> Builder::image(const GumboNode* node, const Css& c, std::optional<uint32_t> link) {
  const std::optional<Length>& width = c.width;
  const std::optional<float>& height = c.height;
  const bool px = width && width->is_px();
  if ((px && width->value <= 2 && height && *height <= 2) || (px && width->value == 0) ||
      (height && *height == 0))
    return std::nullopt;

  const GumboElementView element(node);
  HtmlImage img;
  img.width = width;
  img.height = height;
  img.link = link;
  img.alt = std::string(base::unicode::trim(element.attribute("alt").value_or("")));
  const std::string source(base::unicode::trim(element.attribute("src").value_or("")));

  // Each distinct source is resolved once and the outcome reused, failures included, so a repeated
  // picture is not decoded again or charged twice to the pixel budget.
  if (auto known = image_sources.find(source); known != image_sources.end()) {
    img.src = known->second;
  } else if (image_sources.size() > kMaxImageSources - 1) {
    // Once the table is full, sources not seen before count as missing, while known ones still
    // resolve.
    img.src = ImgMissing{};
  } else {
    // Relative paths and other schemes match no branch below and stay missing.
    ImgSrc resolved = ImgMissing{};
    auto decoded = [](std::shared_ptr<const um::MailImage> image) -> ImgSrc {
      if (image) return ImgDecoded{std::move(image)};
      return ImgMissing{};
    };
    if (starts_with_nocase(source, "data:")) {
      resolved = decoded(data_image(std::string_view(source).substr(5), *pixel_budget));
    } else if (starts_with_nocase(source, "cid:")) {
      resolved = decoded(inline_image(std::string_view(source).substr(4), inline_images, *pixel_budget));
    } else if (starts_with_nocase(source, "http://") || starts_with_nocase(source, "https://")) {
      resolved = ImgRemote{RemoteSource{source, pixel_budget}};
      has_remote = true;
    } else if (source.starts_with("//")) {
      // An address without a scheme is taken as https.
      resolved = ImgRemote{RemoteSource{"https:" + source, pixel_budget}};
      has_remote = true;
    }
    // The table takes its copy before resolved is moved into the image.
    image_sources.emplace(source, resolved);
    img.src = std::move(resolved);
  }
  // A missing image is kept only for the sake of its alternative text.
  if (std::holds_alternative<ImgMissing>(img.src) && img.alt.empty()) return std::nullopt;
  return img;
}

}  // namespace corvenzo::html
