// The agent access policy's changes and their save path, and the access card that makes most of them.
#include <set>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/blocking.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/settings/ai.hpp"

namespace corvenzo::views::settings::ai {

namespace {

using app::MailApp;
using Cx = MailApp::Cx;
using i18n::tr;
using i18n::trf;
using mail_core::agents::AccessMode;

// Both branches of save() write the whole policy under this one key, so each save replaces the
// previous policy as a unit.
constexpr std::string_view kPolicyKey = "agent.policy";

// Every change ends here. The demo stores at once; otherwise the write runs on a thread of its own and the
// card stays locked until its completion, so that a second click cannot race the first.
void save(MailApp& app, Policy next, Cx& cx) {
  SettingsState& state = app.settings_view;
  // A second call during a pending write is dropped, not queued. The public functions test the
  // flag as well, before they compute a new policy.
  if (state.policy_saving) return;
  if (app.demo) {
    if (auto stored = app.store->set_codable_setting(kPolicyKey, next); !stored) {
      app.push_toast(app::full_error_text(stored.error()), true, cx);
      cx.notify();
      return;
    }
    // The policy in memory changes only after the store has accepted it, so a failed write leaves
    // the old one on screen.
    app.set_agent_policy(std::move(next));
    ++app.revision;
    cx.notify();
    return;
  }
  // The flag must be set before the job starts and is cleared in the completion on success and
  // failure alike. A path that left it set would block every later change.
  state.policy_saving = true;
  // The worker gets its own copy of the store handle and of the policy, so it does not touch
  // MailApp from its thread.
  app::StoreHandle store = app.store;
  gui::App* ui = &cx.app;
  services::blocking("corvenzo-policy-save", [store, next] {
    return store->set_codable_setting(kPolicyKey, next);
  }).then(cx.app, [weak = cx.weak_entity(), next, ui](std::optional<base::Result<void>> stored) {
    weak.update(*ui, [&](MailApp& m, Cx& c) {
      m.settings_view.policy_saving = false;
      // Two failures meet here: an empty optional means the job delivered no result, and an empty
      // inner result means the store refused the write. Both keep the old policy and show the same
      // message.
      if (!stored || !*stored) {
        m.push_toast(tr(c.app, kSaveFailed), true, c);
      } else {
        m.set_agent_policy(next);
        ++m.revision;
        m.reload(c);
        if (next.mode == AccessMode::off) m.push_toast(tr(c.app, kRevokedToast), false, c);
      }
      c.notify();
    });
  });
  cx.notify();
}

// Badge carries its tone as a plain number. Numbers without a case of their own, such as 0 or 2,
// come out as Neutral.
ui::chips::BadgeTone tone_of(int tone) {
  switch (tone) {
    case 1:
      return ui::chips::BadgeTone::Success;
    case 3:
      return ui::chips::BadgeTone::Warning;
    case 4:
      return ui::chips::BadgeTone::Danger;
    default:
      return ui::chips::BadgeTone::Neutral;
  }
}

}  // namespace

// With a time, the badge text is a template that the time is filled into; without one it is
// translated as it stands. The access card passes a time when it has one, the connector rows pass
// none.
gui::Div badge_element(const Badge& badge, const std::optional<std::string>& time, gui::App& cx) {
  const std::string text = time ? trf(cx, badge.text, {*time}) : tr(cx, badge.text);
  return ui::chips::badge(text, tone_of(badge.tone),
                          badge.icon ? std::optional<std::string_view>(*badge.icon) : std::nullopt, cx);
}

void set_policy(MailApp& app, const PolicyChange& change, Cx& cx) {
  if (app.settings_view.policy_saving) return;
  save(app, changed_policy(app.data().agent_policy, change, app.now()), cx);
}

void allow_drafts(MailApp& app, bool allow, Cx& cx) {
  set_policy(app, PolicyChange::drafts(allow), cx);
}
void allow_tasks(MailApp& app, bool allow, Cx& cx) {
  set_policy(app, PolicyChange::tasks(allow), cx);
}
void allow_labels(MailApp& app, bool allow, Cx& cx) {
  set_policy(app, PolicyChange::labels(allow), cx);
}

// The ids of all accounts go along with the policy because it may hold no id set at all, a case
// that permissions() shows as every account selected.
void toggle_account(MailApp& app, std::string_view account_id, Cx& cx) {
  if (app.settings_view.policy_saving) return;
  std::vector<std::string> ids;
  for (const auto& account : app.data().accounts)
    ids.push_back(account.id);
  save(app, toggled_account(app.data().agent_policy, ids, account_id), cx);
}

gui::AnyElement access_card(MailApp& app, gui::Window& window, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  const base::LocalZone zone = base::local_zone();
  const AccessCard card =
      access_card(app.data().agent_policy, app.now(), zone, app.settings_view.policy_saving);

  // The returned handler outlives this render, so it holds copies of kind and minutes and a weak
  // handle, never the references around it. For "15 minuti" it holds for_minutes and 15, and the
  // click passes PolicyChange::for_minutes(15) to set_policy. The other kinds ignore minutes.
  const auto click = [&](PolicyChange::Kind kind, int64_t minutes) {
    return [weak = cx.weak_entity(), kind, minutes](const gui::ClickEvent&, gui::Window&, gui::App& a) {
      weak.update(a, [&](MailApp& m, Cx& c) {
        switch (kind) {
          case PolicyChange::Kind::for_minutes:
            set_policy(m, PolicyChange::for_minutes(minutes), c);
            break;
          case PolicyChange::Kind::until_tonight:
            // The end time is worked out at the click, not at the render, so a card that has been
            // on screen for hours still uses the current time.
            set_policy(m, PolicyChange::until_tonight(until_tonight(m.now(), base::local_zone())), c);
            break;
          case PolicyChange::Kind::always:
            set_policy(m, PolicyChange::always(), c);
            break;
          // Any kind without a case of its own revokes access, so an unexpected value cannot widen
          // it.
          default:
            set_policy(m, PolicyChange::revoke(), c);
            break;
        }
      });
    };
  };
  const auto button = [&](const char* id, std::string_view label, ui::button::Variant variant,
                          PolicyChange::Kind kind, int64_t minutes) {
    ui::button::Button b(gui::ElementId(id), tr(cx.app, label));
    b.variant = variant;
    b.size = ui::button::Size::Medium;
    // One flag from the card model covers the presets and the revoke button alike; the model was
    // given policy_saving above.
    b.disabled = card.buttons_disabled;
    return gui::into_any(std::move(b).on_click(click(kind, minutes)).render(window, cx.app));
  };

  auto heading =
      gui::div()
          .flex_col()
          .flex_grow()
          .flex_shrink()
          .min_w(0)
          .gap(4)
          .child(gui::div()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .child(gui::div().text_size(15).font_weight(560).child(tr(cx.app, "Accesso alla posta")))
                     .child(badge_element(card.badge, card.badge_time, cx.app)))
          .child(gui::div().text_size(13).text_color(t.text_secondary).child(tr(cx.app, card.description)));
  auto top = gui::div().flex_row().items_center().gap(16).child(std::move(heading));
  // The result of child() is dropped here, so the button appears only because child() changes top
  // in place.
  if (card.show_revoke)
    std::move(top).child(
        button("access-off", "Revoca accesso", ui::button::Variant::Danger, PolicyChange::Kind::revoke, 0));

  const auto secondary = ui::button::Variant::Secondary;
  auto presets =
      gui::div()
          .flex_row()
          .gap(8)
          .child(button("access-15", "15 minuti", secondary, PolicyChange::Kind::for_minutes, 15))
          .child(button("access-60", "1 ora", secondary, PolicyChange::Kind::for_minutes, 60))
          .child(button("access-tonight", "Fino a stasera", secondary, PolicyChange::Kind::until_tonight, 0))
          .child(button("access-always", "Sempre",
                        card.always_selected ? ui::button::Variant::Primary : secondary,
                        PolicyChange::Kind::always, 0));
  return gui::into_any(ui::surfaces::card_with(cx.app, 24, 16)
                           .id(gui::ElementId("access-card"))
                           .flex_col()
                           .gap(16)
                           .child(std::move(top))
                           .child(std::move(presets)));
}

}  // namespace corvenzo::views::settings::ai
