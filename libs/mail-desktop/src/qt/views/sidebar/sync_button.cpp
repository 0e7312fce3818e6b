// The control at the end of the Inbox row that starts a synchronisation, with its spinning arrow.
#include <chrono>
#include <numbers>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/sidebar/sidebar.hpp"
#include "gui/animation.hpp"

namespace corvenzo::views::sidebar {

namespace {

using namespace std::chrono_literals;

// The angle is counted in full turns, so 0.25 becomes a quarter turn of about 1.57 radians and a
// negative value turns the arrow back.
gui::Div arrow(float turns) {
  ui::IconTransformation turn;
  turn.rotation_radians = turns * 2 * std::numbers::pi_v<float>;
  return gui::div().flex_row().child(ui::Icon("arrow.clockwise", 13).transformed(turn).render());
}

// The arrow as this frame's motion has it: spinning, settling, turning in, or at rest. Spin and settle are
// what the control means, so they play in still mode too.
gui::AnyElement arrow_element(const SyncMotion& motion, gui::Instant now) {
  // The first state that applies wins: a spin hides a settle, and a settle hides the entrance. The
  // spin has two parts of 900 ms. Part 0 passes through eased_first_turn, and the repeating part
  // uses its progress directly as turns, so at p = 0.5 the arrow stands half a turn round.
  if (motion.spin_started) {
    return gui::into_any(gui::with_animations(
        gui::div(), ui::motion::key("sync-spin", *motion.spin_started),
        {gui::Animation(900ms).ignore_still_mode(), gui::Animation(900ms).repeat().ignore_still_mode()},
        [](gui::Div, size_t part, float p) { return arrow(part == 0 ? eased_first_turn(p) : p); }));
  }
  // The angles are copied into the callback, because motion is only a reference for the length of
  // this call.
  if (motion.settling(now)) {
    return gui::into_any(
        gui::with_animation(gui::div(), ui::motion::key("sync-settle", *motion.settle_started),
                            gui::Animation(motion.settle_duration).ignore_still_mode(),
                            [from = motion.settle_from, to = motion.settle_to](gui::Div, float p) {
                              return arrow(settle_angle(from, to, p));
                            }));
  }
  // The entrance starts a quarter turn back, is at -0.125 turns when p = 0.5 and ends at 0. That
  // is the angle of the resting arrow below, so nothing jumps when it finishes.
  if (motion.just_shown(now) && !ui::motion::still()) {
    return gui::into_any(gui::with_animation(gui::div(), ui::motion::key("sync-in", *motion.shown_at),
                                             gui::Animation(kShowAnimation).with_easing(gui::ease_out_cubic),
                                             [](gui::Div, float p) { return arrow(-0.25f * (1 - p)); }));
  }
  return gui::into_any(arrow(0));
}

}  // namespace

SyncMotion update_sync_motion(const app::MailApp& app, bool inbox_hovered, gui::Window& window,
                              gui::App& cx) {
  // Hovering the row asks for the control only when there is at least one account to synchronise.
  const bool wanted = (inbox_hovered || app.demo_hover) && !app.data().accounts.empty();
  auto state = window.use_keyed_state<SyncMotion>("sync-motion", [] { return SyncMotion{}; });
  const gui::Instant now = cx.now();
  const SyncMotion next = state.update(cx, [&](SyncMotion& m, auto&) {
    // The motion lives in the window's keyed state, so each call continues from the previous
    // frame's value. The caller gets a copy, in the form sync_button takes.
    m = m.update(app.syncing, now, wanted);
    return m;
  });
  // The frame after the settle decides between shown and hidden.
  if (next.settling(now)) window.request_animation_frame();
  return next;
}

std::string last_update_text(const app::MailApp& app, gui::App& cx) {
  std::optional<base::UtcInstant> latest;
  for (const auto& account : app.data().accounts)
    if (account.lastSyncAt && (!latest || *latest < *account.lastSyncAt)) latest = account.lastSyncAt;
  // The app-wide time is a fallback for when no account has its own. With accounts synchronised at
  // 10:00 and 10:20 the text uses 10:20, even if last_sync says 10:30.
  if (!latest) latest = app.last_sync;
  if (!latest) return i18n::tr(cx, "Mai sincronizzato");
  return i18n::trf(cx, "Ultimo aggiornamento %@", {home::relative_time(*latest, cx)});
}

std::string sync_tooltip(const app::MailApp& app, gui::App& cx) {
  // During a synchronisation the shortcut and the last update are left out, since the control
  // cannot be clicked then.
  if (app.syncing) return i18n::tr(cx, "Sincronizzazione in corso…");
  return i18n::tr(cx, "Sincronizza ora") + " (" + ui::field::shortcut_label("cmd-shift-r") + ") · " +
         last_update_text(app, cx);
}

gui::AnyElement sync_button(const app::MailApp& app, const SyncMotion& motion, bool inbox_selected,
                            gui::Window&, gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  const gui::Instant now = cx.now();
  auto control = gui::div()
                     .id("sync")
                     .flex_row()
                     .flex_shrink_0()
                     .items_center()
                     .justify_center()
                     .size(24)
                     .m_r(-5)
                     .rounded(6)
                     .text_color(app.syncing || inbox_selected ? t.accent : t.text_secondary)
                     .tooltip(ui::tooltip(sync_tooltip(app, cx)))
                     .child(arrow_element(motion, now));
  // The pointer, the hover colours and the click handler are attached only while idle, so a click
  // during a synchronisation cannot start another.
  if (!app.syncing) {
    std::move(control)
        .cursor_pointer()
        .hover([surface = t.surface, accent = t.accent](gui::Style& s) {
          s.background = surface;
          s.text.color = accent;
        })
        .on_click([weak = app.handle](const gui::ClickEvent&, gui::Window&, gui::App& a) {
          // The handler goes through the app's handle because app is a const reference here, while
          // sync_now needs a mutable one at click time.
          weak.update(a, [](app::MailApp& m, app::MailApp::Cx& c) { m.sync_now(c); });
        });
  }
  // The fade takes the same start and duration as the arrow's quarter turn, so the two run
  // together. Still mode skips both.
  if (motion.just_shown(now) && !ui::motion::still())
    return gui::into_any(ui::motion::fade_in(std::move(control),
                                             ui::motion::key("sync-fade", *motion.shown_at), kShowAnimation));
  return gui::into_any(std::move(control));
}

}  // namespace corvenzo::views::sidebar
