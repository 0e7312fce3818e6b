/*
 * Draws the picture that stands for a sender or account, falling back step by step: account_icon
 * adds a colour dot to domain_icon, which shows the domain's favicon or else calls avatar, which
 * shows initials. Measures derive from the requested size, so the parts keep their proportions
 * apart from a few lower limits.
 */
#include "corvenzo/ui/identity.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "corvenzo/favicon/favicon.hpp"
#include "corvenzo/theme/theme.hpp"

namespace corvenzo::ui::identity {

namespace {

// The first character of a piece, upper-cased in the root locale with the full mapping.
std::string first_upper(std::string_view piece) {
  int32_t i = 0;
  UChar32 c;
  // U8_NEXT moves i past one character and sets c negative for malformed UTF-8, whose bytes are
  // then returned unchanged. The piece must not be empty; initials passes none that is.
  U8_NEXT(piece.data(), i, static_cast<int32_t>(piece.size()), c);
  if (c < 0) return std::string(piece.substr(0, static_cast<size_t>(i)));
  icu::UnicodeString u(c);
  // The root locale keeps the result the same on every system, where a Turkish one would turn i
  // into a dotted capital. One character can become two, as ß becomes SS.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string initials(std::string_view name) {
  std::vector<std::string_view> pieces;
  // The pieces are views into this string, so it has to outlive them.
  std::string cleaned;
  for (char c : name)
    if (c != '"') cleaned.push_back(c);
  std::string_view rest = cleaned;
  size_t start = 0;
  // Running one step past the end closes the last piece. Neighbouring separators leave i equal to
  // start and add nothing, and the scan stops at two pieces: news..daily.digest gives news and
  // daily, hence ND. A name with no pieces gives a question mark.
  for (size_t i = 0; i <= rest.size() && pieces.size() < 2; ++i) {
    if (i == rest.size() || rest[i] == ' ' || rest[i] == '.' || rest[i] == '@') {
      if (i > start) pieces.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string out;
  for (std::string_view p : pieces)
    out += first_upper(p);
  return out.empty() ? "?" : out;
}

float avatar_text_size(float size) {
  return std::round(size * 0.38f);
}

DotMetrics account_dot(float size) {
  // The lower limits keep the dot visible on small icons: size 20 gives 7 and 1.5 instead of 6.4
  // and 1.2, while size 40 gives 12.8 and 2.4.
  return {std::max(size * 0.32f, 7.f), std::max(size * 0.06f, 1.5f)};
}

gui::Div avatar(std::string_view name, std::optional<gui::Hsla> color, gui::App& app, float size) {
  const auto& t = app.global<theme::Theme>();
  auto root = gui::div()
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .flex_none()
                  .size(size)
                  .rounded(9999)
                  .text_size(avatar_text_size(size))
                  .font_weight(480);
  if (color)
    std::move(root).bg(gui::solid(color->multiply_alpha(0.12f))).text_color(*color);
  else
    std::move(root)
        .bg(gui::solid(t.surface_alt))
        .border(1)
        .border_color(t.border)
        .text_color(t.text_secondary);
  return std::move(root).child(initials(name));
}

gui::Div domain_icon(std::optional<std::string_view> domain, std::string_view name,
                     std::optional<gui::Hsla> color, gui::App& app, float size) {
  if (!domain) return avatar(name, color, app, size);
  auto image = favicon::image(*domain, app);
  // Whenever no image is returned the initials stand in, at the same outer size, so the layout
  // around them holds.
  if (!image) return avatar(name, color, app, size);
  return gui::div()
      .flex_none()
      .size(size)
      .p(size * 0.12f)
      .rounded(size * 0.28f)
      .bg(gui::solid(gui::white()))
      .border(1)
      .border_color({0, 0, 0, 0.08f})
      .child(gui::img(std::move(*image)).size_full().object_fit(gui::ObjectFit::Contain));
}

gui::Div account_icon(const mail_core::models::Account& account, gui::App& app, float size) {
  const auto& t = app.global<theme::Theme>();
  const gui::Hsla color = theme::hex_or(account.colorHex, t.text_muted);
  // Kept in a local because domain_icon receives only a view of it.
  const std::string domain = account.favicon_domain();
  const DotMetrics m = account_dot(size);
  // The dot is a surface-coloured disc with a smaller coloured one centred on it, which leaves the
  // ring. At size 40 the disc is 12.8 + 2 * 2.4 = 17.6 wide and reaches 4 beyond the right and
  // bottom edges.
  return gui::div()
      .relative()
      .flex_none()
      .size(size)
      .child(domain_icon(std::string_view(domain), account.displayName, color, app, size))
      .child(gui::div()
                 .id("account-dot")
                 .absolute()
                 .right(-0.1f * size)
                 .bottom(-0.1f * size)
                 .size(m.dot + 2 * m.ring)
                 .rounded(9999)
                 .bg(gui::solid(t.surface))
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .child(gui::div().size(m.dot).flex_none().rounded(9999).bg(gui::solid(color))));
}

gui::Hsla account_color(std::span<const mail_core::models::Account> accounts, std::string_view account_id,
                        gui::App& app) {
  const auto& t = app.global<theme::Theme>();
  // The first account with the id decides the colour. An id found in no account, or an empty list,
  // falls through to the fixed grey.
  for (const auto& a : accounts)
    if (a.id == account_id) return theme::hex_or(a.colorHex, t.text_muted);
  return theme::hex_or("#8E8E98", t.text_muted);
}

}  // namespace corvenzo::ui::identity
