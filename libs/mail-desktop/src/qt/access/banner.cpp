// The sign-in banner: its placement, its entry and leave motions on the layer's timers, its drawing in the
// three phases, and its copy, open and leave.
#include "corvenzo/access/banner.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <QImage>

#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/identity.hpp"
#include "gui/desktop.hpp"
#include "gui/platform.hpp"

namespace corvenzo::access {

using namespace std::chrono_literals;
using app::MailApp;

// Splits a code of six or more digits in two for reading, the longer half last: 736205 becomes 736
// 205 and 1234567 becomes 123 4567. Shorter codes and those with other characters stay as they
// are. For display only; copying uses the ungrouped code.
std::string grouped_code(std::string_view code) {
  const bool digits =
      code.size() >= 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return std::string(code);
  const size_t half = code.size() / 2;
  return std::string(code.substr(0, half)) + " " + std::string(code.substr(half));
}

// Gives the top left corner of the small icon window, placed so that its centre is the centre of
// the later card. The card itself sits halfway across the free width and at 60% of the free
// height. On a display 1000 wide starting at 0, a 400 wide card is centred at 300 + 200 = 500, and
// half the icon side is then taken off. Without a display a fixed point is used.
gui::Point banner_origin(const std::optional<gui::Bounds>& display) {
  if (!display) return {232, 107};
  const auto& d = *display;
  const float half = kIconWindowSide / 2;
  return {d.origin.x + (d.size.width - kCardSize.width) * 0.5f + kCardSize.width / 2 - half,
          d.origin.y + (d.size.height - kCardSize.height) * 0.6f + kCardSize.height / 2 - half};
}

// Maps the shared time t to the progress of one piece, each index starting 0.16 later and all
// ending at t = 1. For index 1 at t = 0.58, u is 0.42 / 0.84 = 0.5 and the result 1 - 0.5^5, about
// 0.97. The index must not pass 6, as from 7 on the divisor is negative.
float reveal_progress(int index, float t) {
  const float delay = 0.16f * static_cast<float>(index);
  const float u = std::clamp((t - delay) / (1 - delay), 0.0f, 1.0f);
  return 1 - std::pow(1 - u, 5.0f);
}

// Fades a piece in while it rises 10 units to its place. In the 760 ms run, index 1 starts after
// about 122 ms and index 2 after about 243 ms.
gui::AnyElement reveal(gui::AnyElement child, std::string id, int index) {
  return gui::into_any(gui::with_animation(gui::div().relative().child(std::move(child)), gui::ElementId(id),
                                           gui::Animation(760ms), [index](gui::Div d, float t) {
                                             const float p = reveal_progress(index, t);
                                             return std::move(d).opacity(p).top((1 - p) * 10);
                                           }));
}

namespace pointer {
std::optional<gui::DisplayId> display(gui::App& cx) {
  return gui::display_under_pointer(cx);
}
}  // namespace pointer

#ifndef __APPLE__
namespace glass {

// The card paints its own rounded surface on the transparent panel; there is no blur behind it.
void apply(gui::Window&, bool, float) {}

// An unset opacity or size is passed on unset, so a motion can change one and leave the other out.
void animate(gui::Window& window, const GlassMotion& m) {
  gui::WindowMotion motion;
  motion.from_opacity = m.from_alpha;
  motion.to_opacity = m.to_alpha;
  motion.from_size = m.from_size;
  motion.to_size = m.to_size;
  motion.duration = m.duration;
  motion.easing = gui::cubic_bezier(m.curve[0], m.curve[1], m.curve[2], m.curve[3]);
  gui::animate_window(window, std::move(motion));
}

}  // namespace glass
#endif

namespace {

// The motions of the banner window, in the order they happen.
const GlassMotion kCreated{0.0f, std::nullopt, 0ms, {0.45f, 0, 0.55f, 1}, std::nullopt, std::nullopt};
// The second control value of 1.38 lies above 1, so the icon grows slightly past its final size
// and settles back.
const GlassMotion kIconIn{std::nullopt,     1.0f, 620ms, {0.30f, 1.38f, 0.52f, 1}, gui::Size{28.8f, 28.8f},
                          gui::Size{64, 64}};
// Has no starting size, only the card's size as its goal, and leaves the opacity out.
const GlassMotion kGrow{std::nullopt, std::nullopt, 820ms, {0.22f, 1.08f, 0.32f, 1}, std::nullopt, kCardSize};
const GlassMotion kLeave{std::nullopt,         0.0f,         kLeaveDuration,
                         {0.45f, 0, 0.55f, 1}, std::nullopt, gui::Size{345.92f, 110.92f}};

// Decoded on the first call and shared from then on. If the resource is missing or unreadable, the
// result is an empty image, not a null pointer.
std::shared_ptr<const QImage> app_icon() {
  static const std::shared_ptr<const QImage> icon = [] {
    auto image = std::make_shared<QImage>();
    if (auto png = embedded::embedded("brand/app-icon-512.png"))
      image->loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()), "PNG");
    return std::shared_ptr<const QImage>(std::move(image));
  }();
  return icon;
}

ui::button::Button button(const char* id, std::string label, ui::button::Variant variant) {
  ui::button::Button b(id, std::move(label));
  b.variant = variant;
  b.size = ui::button::Size::Small;
  return b;
}

// Runs `step` on the banner after `delay` while it and its window exist; then `next`, whether or not.
void after(gui::App& cx, gui::Duration delay, gui::WeakEntity<AccessBanner> weak, gui::WindowHandle window,
           std::function<void(AccessBanner&, gui::Window&, AccessBanner::Cx&)> step,
           std::function<void(gui::App&)> next = {}) {
  // Holds a handle and a weak reference, since the window may be closed during the delay; both are
  // looked up again when the timer fires.
  cx.timer(delay, [weak, window, step = std::move(step), next = std::move(next)](gui::App& a) {
      if (gui::Window* w = window.get(a))
        weak.update(a, [&](AccessBanner& b, AccessBanner::Cx& c) { step(b, *w, c); });
      if (next) next(a);
    }).detach();
}

}  // namespace

// Starts the entry, counted from creation: the icon appears at 40 ms, the window grows to the card
// at 900 ms (phase 1) and the contents come in at 1230 ms (phase 2). The growth takes 820 ms, so
// the contents are already being revealed while the window still widens. Each step is scheduled by
// the one before it.
gui::Entity<AccessBanner> AccessBanner::create(AccessAlert alert, gui::WeakEntity<app::MailApp> app,
                                               gui::Window& window, gui::App& cx) {
  // Makes the window transparent at once, so that nothing shows before the icon's fade begins.
  glass::animate(window, kCreated);
  auto entity = cx.new_entity<AccessBanner>(AccessBanner{std::move(alert), std::move(app)});
  const auto weak = entity.downgrade();
  const gui::WindowHandle handle(window);
  after(
      cx, 40ms, weak, handle, [](AccessBanner&, gui::Window& w, Cx&) { glass::animate(w, kIconIn); },
      [weak, handle](gui::App& a) {
        after(
            a, 860ms, weak, handle,
            [](AccessBanner& b, gui::Window& w, Cx& c) {
              // The phase changes together with the window motion, so the icon fades out as the
              // window starts to grow.
              b.phase = 1;
              c.notify();
              glass::animate(w, kGrow);
            },
            [weak, handle](gui::App& a2) {
              after(a2, 330ms, weak, handle, [](AccessBanner& b, gui::Window&, Cx& c) {
                b.phase = 2;
                c.notify();
              });
            });
      });
  return entity;
}

// Leaves the banner up for a moment so the changed button label can be seen. Further clicks copy
// again and schedule another leave, which the flag in leave turns into nothing.
void AccessBanner::copy(gui::Window& window, Cx& cx) {
  if (!alert.info.code) return;
  cx.app.clipboard().write(gui::ClipboardItem{*alert.info.code, std::nullopt});
  copied = true;
  cx.notify();
  after(cx.app, kLeaveAfterCopy, cx.weak_entity(), gui::WindowHandle(window),
        [](AccessBanner& b, gui::Window& w, Cx& c) { b.leave(w, c); });
}

// Runs once, however many of the close button, the copy delay and the lifetime timer ask for it.
void AccessBanner::leave(gui::Window& window, Cx& cx) {
  if (leaving) return;
  leaving = true;
  // Cleared only if the app still points at this window, so a newer banner is not forgotten. From
  // here on the app no longer counts this banner as shown: an alert that comes during the leave
  // motion opens its own window and lets this one finish.
  app.update(cx.app, [&](MailApp& m, MailApp::Cx&) {
    if (m.access.banner && m.access.banner->is(window)) m.access.banner.reset();
  });
  glass::animate(window, kLeave);
  // The window is closed when the motion's time is up, through a handle because it may be gone by
  // then.
  const gui::WindowHandle handle(window);
  cx.app
      .timer(kLeaveDuration,
             [handle](gui::App& a) {
               if (gui::Window* w = handle.get(a)) gui::close_window(a, *w);
             })
      .detach();
}

// Leaves even when there is no link to open.
void AccessBanner::open_link(gui::Window& window, Cx& cx) {
  if (alert.info.link) cx.app.open_url(*alert.info.link);
  leave(window, cx);
}

// A click anywhere on the card does the main thing: it copies the code if there is one, else opens
// the link. Clicks are ignored until the contents are drawn and once the banner is leaving.
void AccessBanner::main_action(gui::Window& window, Cx& cx) {
  if (phase != 2 || leaving) return;
  if (alert.info.code)
    copy(window, cx);
  else
    open_link(window, cx);
}

// Draws one of three views by phase: the icon fading in, the icon fading out, then the card. The
// timers set in create move the phase on; drawing never changes it.
gui::AnyElement AccessBanner::render(gui::Window& window, Cx& cx) {
  using i18n::tr;
  const auto& t = cx.app.global<theme::Theme>();
  if (phase == 0) {
    return gui::into_any(
        gui::with_animation(gui::div().size_full().p(10).child(
                                gui::img(app_icon()).size_full().object_fit(gui::ObjectFit::Contain)),
                            "access-icon-in", gui::Animation(420ms).with_easing(gui::ease_out_quint),
                            [](gui::Div d, float p) { return std::move(d).opacity(p); }));
  }
  if (phase == 1) {
    // The icon shrinks from 44 to 33 while it fades, centred in a window that is growing around
    // it.
    return gui::into_any(
        gui::div().size_full().flex_row().items_center().justify_center().child(gui::with_animation(
            gui::div().flex_none().child(
                gui::img(app_icon()).size_full().object_fit(gui::ObjectFit::Contain)),
            "access-icon-out", gui::Animation(340ms).with_easing(gui::ease_out_quint),
            [](gui::Div d, float p) { return std::move(d).opacity(1 - p).size((1 - 0.25f * p) * 44); })));
  }

  const auto weak = cx.weak_entity();
  // Turns a member function into a click handler. The handler holds the banner weakly, because the
  // banner's window holds the view and a click must not keep it alive.
  auto on_banner = [weak](void (AccessBanner::*action)(gui::Window&, Cx&)) {
    return [weak, action](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
      weak.update(a, [&](AccessBanner& b, Cx& c) { (b.*action)(w, c); });
    };
  };

  auto header =
      gui::div()
          .flex_row()
          .items_center()
          .gap(8)
          .child(ui::identity::domain_icon(
              alert.domain ? std::optional<std::string_view>(*alert.domain) : std::nullopt, alert.sender,
              std::nullopt, cx.app, 20))
          .child(
              gui::div().flex_1().min_w(0).truncate().text_size(13).font_weight(560).text_color(t.text).child(
                  alert.sender))
          .child(ui::button::IconButton{.on_click_handler = on_banner(&AccessBanner::leave),
                                        .tooltip = tr(cx.app, "Chiudi"),
                                        .icon = "xmark",
                                        .id = "access-close",
                                        .side = 24,
                                        .icon_size = 12}
                     .render(cx.app));

  auto value = gui::div().flex_col().min_w(0).flex_1().child(
      gui::div()
          .text_size(12)
          .text_color(t.text_secondary)
          .child(tr(cx.app, alert.info.code ? "Codice di accesso" : "Link di accesso")));
  // The code takes the large line when there is one, even if a link came with it; the link is then
  // offered only as a button.
  if (alert.info.code) {
    value = std::move(value).child(gui::div()
                                       .text_size(30)
                                       .line_height(36)
                                       .font_weight(560)
                                       .text_color(t.text)
                                       .whitespace_nowrap()
                                       .child(grouped_code(*alert.info.code)));
  } else {
    // Shows the host alone, not the whole address, which may be long and carry a token.
    value =
        std::move(value).child(gui::div().text_size(15).font_weight(480).truncate().text_color(t.text).child(
            alert.info.link_host().value_or("")));
  }

  // A link alone gets one primary button. With a code, copying is primary and opening the link, if
  // there is one, is secondary.
  auto actions = gui::div().flex_row().items_center().gap(4).flex_none();
  if (!alert.info.code) {
    actions = std::move(actions).child(button("access-open", tr(cx.app, "Apri"), ui::button::Variant::Primary)
                                           .icon("arrow.up.right")
                                           .on_click(on_banner(&AccessBanner::open_link))
                                           .render(window, cx.app));
  } else {
    if (alert.info.link)
      actions = std::move(actions).child(
          button("access-open-secondary", tr(cx.app, "Apri link"), ui::button::Variant::Secondary)
              .on_click(on_banner(&AccessBanner::open_link))
              .render(window, cx.app));
    actions = std::move(actions).child(
        button("access-copy", tr(cx.app, copied ? "Copiato" : "Copia"), ui::button::Variant::Primary)
            .icon(copied ? "checkmark" : "doc.on.doc")
            .on_click(on_banner(&AccessBanner::copy))
            .render(window, cx.app));
  }

  // The value and the buttons use indexes 1 and 2 and the header 0, so the card fills in from the
  // header to the actions.
  auto row = gui::div()
                 .flex_row()
                 .items_end()
                 .justify_between()
                 .gap(12)
                 .child(reveal(gui::into_any(std::move(value)), "access-in-code", 1))
                 .child(reveal(gui::into_any(std::move(actions)), "access-in-actions", 2));

  // The click handler sits on the whole card, which makes its free area act like the main button.
  return gui::into_any(gui::div()
                           .id("access-banner")
                           .size_full()
                           .flex_col()
                           .rounded(kCardRadius)
                           .bg(gui::solid(t.surface))
                           .border(1)
                           .border_color(t.border)
                           .p_t(12)
                           .p_x(16)
                           .p_b(16)
                           .gap(8)
                           .font_family("Google Sans Flex")
                           .overflow_hidden()
                           .on_click(on_banner(&AccessBanner::main_action))
                           .child(reveal(gui::into_any(std::move(header)), "access-in-header", 0))
                           .child(std::move(row)));
}

// Returns nothing if the window cannot be opened; by then the earlier banner is already closed and
// the app has none on record. The steps must keep their order: the window exists before the
// banner, which animates it at once.
std::optional<gui::WeakEntity<AccessBanner>> open_banner(MailApp& app, const AccessAlert& alert,
                                                         MailApp::Cx& cx) {
  auto& state = app.access;
  // 3. A new alert takes the place of the one shown, without its leave motion.
  if (auto shown = std::exchange(state.banner, std::nullopt))
    if (gui::Window* w = shown->get(cx.app)) gui::close_window(cx.app, *w);

  // 4. The display under the pointer, else the primary one.
  const auto screens = gui::displays(cx.app);
  // With the environment variable set the pointer is not asked and the primary display is used.
  // The same happens when the display under the pointer is not in the list.
  const gui::DisplayInfo* display = nullptr;
  if (!std::getenv("CORVENZO_NO_ACTIVATE"))
    if (auto id = pointer::display(cx.app))
      for (const auto& s : screens)
        if (s.id == *id) display = &s;
  if (!display)
    for (const auto& s : screens)
      if (s.primary) display = &s;

  // 5-6.
  gui::WindowOptions options;
  options.title = "Corvenzo";
  options.bounds = {banner_origin(display ? std::optional<gui::Bounds>(display->bounds) : std::nullopt),
                    {kIconWindowSide, kIconWindowSide}};
  if (display) options.display = display->id;
  options.floating_panel = true;
  options.show_without_activating = true;
  // Opened with an empty view, because the banner needs the window to be created; its real view is
  // set below.
  gui::Window* window =
      gui::open_window(cx.app, options, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
  if (!window) return std::nullopt;
  glass::apply(*window, cx.app.global<theme::Theme>().dark, kCardRadius);
  auto banner = AccessBanner::create(alert, cx.weak_entity(), *window, cx.app);
  window->set_root_view(banner);

  // 7.
  const gui::WindowHandle handle(*window);
  // Recorded so that the next alert can close this window and leave can tell whether it is still
  // the current one.
  state.banner = handle;
  const auto weak_banner = banner.downgrade();
  // The lifetime counts from opening, so it includes the entry motions. It holds this window's
  // handle, so when a newer banner has taken its place the timer finds no window and does not
  // touch the new one.
  cx.app
      .timer(kBannerLifetime,
             [weak_app = cx.weak_entity(), weak_banner, handle](gui::App& a) {
               if (gui::Window* w = handle.get(a))
                 weak_banner.update(a, [&](AccessBanner& b, AccessBanner::Cx& c) { b.leave(*w, c); });
               // leave has normally cleared the record already; this covers a window that outlives
               // its banner.
               weak_app.update(a, [&](MailApp& m, MailApp::Cx&) {
                 gui::Window* w = handle.get(a);
                 if (w && m.access.banner && m.access.banner->is(*w)) m.access.banner.reset();
               });
             })
      .detach();
  return weak_banner;
}

}  // namespace corvenzo::access
