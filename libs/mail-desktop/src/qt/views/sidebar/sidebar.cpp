// The sidebar's frame: the navigation or the settings menu, the update card and the footer.
#include <algorithm>
#include <variant>

#include "corvenzo/app/render.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/diagnostics.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/updater/install.hpp"
#include "corvenzo/views/sheets.hpp"
#include "corvenzo/views/sidebar/sidebar.hpp"
#include "views/settings/brand_mark.hpp"

namespace corvenzo::views::sidebar {

namespace {

using app::MailApp;
using app::Selection;
using app::SettingsGroup;
using app::SettingsSection;
using i18n::tr;

// Assembles the whole sidebar on each render. render shows settings_menu or mail_navigation
// depending on whether the selection is a settings section, and puts the update card and the
// footer below. The card and its dismissal meet in prefs.dismissedNotices: the cross adds the text
// from update_notice, and update_card_shown looks for the same text. The array here sets which
// groups the settings menu shows and in what order.
constexpr SettingsGroup kGroups[] = {SettingsGroup::App, SettingsGroup::Mail, SettingsGroup::Ai,
                                     SettingsGroup::Product};

// Changes only the ASCII letters, by adding 32: 'A' is 65 and becomes 97, 'a'. Other bytes, such
// as those of accented letters in UTF-8, pass through, and the locale plays no part. It is used
// for element ids.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// Gives the accounts section a warning dot when at least one account has an error, and the
// assistants section a success dot while the agent policy is in force. Other sections, and these
// two when their condition fails, get none.
std::optional<gui::Hsla> section_dot(const MailApp& app, SettingsSection section, const theme::Theme& t) {
  const auto& accounts = app.data().accounts;
  if (section == SettingsSection::Accounts &&
      std::any_of(accounts.begin(), accounts.end(), [](const auto& a) { return a.lastError.has_value(); }))
    return t.warning;
  if (section == SettingsSection::Assistants && app.data().agent_policy.is_in_force(app.now()))
    return t.success;
  return std::nullopt;
}

// Draws the way back to the mail above a scrolling list of sections. The header is outside the
// scroll area, so it stays visible however long the list is.
gui::Div settings_menu(MailApp& app, SettingsSection current, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  auto back = ui::button::Button("settings-back", tr(cx.app, "Torna alla posta"))
                  .icon("chevron.left")
                  .tooltip(tr(cx.app, "Torna alla posta") + " (esc)")
                  .on_click([weak = app.handle](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                    weak.update(a, [](MailApp& m, MailApp::Cx& c) { m.close_settings(c); });
                  });
  back.variant = ui::button::Variant::Ghost;
  back.size = ui::button::Size::Small;
  back.full_width = true;
  back.align_start = true;
  auto header =
      gui::div()
          .flex_col()
          .gap(8)
          .p_r(12)
          .p_b(12)
          .p_l(12)
          .child(gui::div().m_l(-4).child(std::move(back).render(window, cx.app)))
          .child(gui::div().text_size(19).font_weight(560).text_color(t.text).p_l(4).p_r(4).p_b(2).child(
              tr(cx.app, "Impostazioni")));

  auto list = gui::div().flex_col().gap(2).p_l(8).p_r(8).p_b(16);
  // Goes through all sections once per group and keeps those that belong to it. Groups thus follow
  // kGroups, and the sections within a group follow their order in the enum.
  for (SettingsGroup g : kGroups) {
    bool any = false;
    // Turns each index into a section by a cast, so the enum's values must run from 0 to
    // kSettingsSectionCount - 1 without gaps.
    for (size_t i = 0; i < app::kSettingsSectionCount; ++i) {
      const auto section = static_cast<SettingsSection>(i);
      if (app::section_group(section) != g) continue;
      // The heading is added at the group's first section, so a group without sections leaves no
      // lone heading.
      if (!any) {
        const std::string_view heading = app::group_heading(g);
        // Some headings are not meant for translation and are shown exactly as they are.
        list.child(
            group(app::group_heading_translated(g) ? tr(cx.app, heading) : std::string(heading), cx.app));
        any = true;
      }
      list.child(row_with_dot(gui::ElementId("settings-" + lower(app::section_name(section))),
                              tr(cx.app, app::section_title(section)), app::section_icon(section), 0,
                              section == current, section_dot(app, section, t), window, cx.app)
                     .on_click([select = app::select_callback(app.handle, {Selection::Settings{section}})](
                                   const gui::ClickEvent&, gui::Window&, gui::App& a) { select(a); }));
    }
  }
  return gui::div()
      .flex_col()
      .flex_1()
      .min_h(0)
      .child(std::move(header))
      .child(gui::div().id("settings-scroll").flex_1().min_h(0).overflow_y_scroll().child(std::move(list)));
}

// Draws the card for a release that the caller has already found to be present and not dismissed;
// neither is checked again here.
gui::Div update_card(MailApp& app, const services::Release& release, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const auto& install = app.update.install.state;
  const bool downloading = std::holds_alternative<updater::Install::Downloading>(install);

  // The notice text is fixed when the card is drawn, so a click dismisses the version the user
  // saw, even if another release has been stored in the meantime.
  auto dismiss = ui::button::IconButton{
      .on_click_handler =
          [weak = app.handle, notice = update_notice(release)](const gui::ClickEvent&, gui::Window&,
                                                               gui::App& a) {
            weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
              const auto& notices = m.prefs.dismissedNotices;
              // A notice already in the list is not added again, so repeated clicks leave one
              // entry and write no preferences.
              if (std::find(notices.begin(), notices.end(), notice) != notices.end()) return;
              m.update_prefs([&](mail_platform::Preferences& p) { p.dismissedNotices.push_back(notice); }, c);
            });
          },
      .tooltip = tr(cx.app, "Nascondi"),
      .icon = "xmark",
      .id = "update-dismiss"};

  auto install_button = ui::button::Button("update-install", updater::action_label(app, cx.app))
                            .on_click([weak = app.handle](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                              weak.update(a, [](MailApp& m, MailApp::Cx& c) { updater::install(m, c); });
                            });
  install_button.variant = ui::button::Variant::Primary;
  install_button.size = ui::button::Size::Small;
  // During a download the button is disabled, so the same update is not started a second time from
  // here.
  install_button.disabled = downloading;
  auto notes = ui::button::Button("update-notes", tr(cx.app, "Novità"))
                   .on_click(views::open_sheet_click(app.handle, {app::Sheet::Changelog{}}));
  notes.variant = ui::button::Variant::Ghost;
  notes.size = ui::button::Size::Small;

  // The status text's left padding of 23 is the icon's width of 15 plus the gap of 8, so it starts
  // under the title. The status itself changes once the install is ready and only a restart
  // remains.
  return gui::div()
      .id("update-banner")
      .flex_col()
      .gap(4)
      .p_t(6)
      .p_r(6)
      .p_b(12)
      .p_l(12)
      .rounded(12)
      .bg(t.surface)
      .border(1)
      .border_color(t.border)
      .hover([c = t.accent_border](gui::Style& s) { s.border_color = c; })
      .shadow({{t.shadow.multiply_alpha(0.06f), {0, 2}, 12, 0, false}})
      .child(gui::div()
                 .flex_row()
                 .items_center()
                 .gap(8)
                 .child(ui::Icon("arrow.down.circle.fill", 15).with_color(t.accent).render())
                 .child(gui::div()
                            .flex_grow()
                            .min_w(0)
                            .truncate()
                            .text_size(13)
                            .font_weight(560)
                            .text_color(t.text)
                            .child("Corvenzo " + release.version))
                 .child(std::move(dismiss).render(window, cx.app)))
      .child(gui::div()
                 .p_l(23)
                 .p_r(6)
                 .text_size(12)
                 .text_color(t.text_secondary)
                 .child(app.update.install.is_ready() ? tr(cx.app, "Pronto: riavvia per installarlo")
                                                      : tr(cx.app, "Aggiornamento disponibile")))
      .child(gui::div()
                 .flex_row()
                 .items_center()
                 .gap(6)
                 .p_t(6)
                 .child(std::move(install_button).render(window, cx.app))
                 .child(std::move(notes).render(window, cx.app)));
}

// Shows the brand mark and version in settings. In mail mode it shows the button that opens
// settings and, on the right, a warning when syncing has failed.
gui::Div footer(MailApp& app, bool settings, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  auto row = gui::div().flex_row().items_center().gap(8).p_l(16).p_r(16).h(52).flex_shrink_0();
  if (settings) {
    return std::move(row)
        .child(gui::img(settings::product::brand_mark()).size(16).flex_shrink_0())
        .child(gui::div()
                   .text_size(12)
                   .text_color(t.text_muted)
                   .child("Corvenzo " + std::string(services::kAppVersion)));
  }
  const gui::ElementId id("settings-open");
  auto hover = ui::motion::hover_state(window, id);
  // Copies the pointer state before the button is built; the same shared state is passed to track
  // below, so a hover recorded there drives the gear icon in a later frame.
  const ui::motion::Hover state = hover.read(cx.app);
  row.child(
      gui::div()
          .id(id)
          .flex_row()
          .items_center()
          .gap(8)
          .p_t(6)
          .p_b(6)
          .text_size(13)
          .font_weight(480)
          .text_color(t.text_secondary)
          .hover([c = t.text](gui::Style& s) { s.text.color = c; })
          .cursor_pointer()
          .on_hover(ui::motion::track(hover))
          .tooltip(ui::tooltip(tr(cx.app, "Impostazioni") + " (" + ui::field::shortcut_label("cmd-,") + ")"))
          .on_click(
              [select = app::select_callback(app.handle, {Selection::Settings{SettingsSection::General}})](
                  const gui::ClickEvent&, gui::Window&, gui::App& a) { select(a); })
          .child(ui::motion::gesture_icon(ui::Icon("gearshape", 13), state, cx.app.now()))
          .child(tr(cx.app, "Impostazioni")));
  row.child(gui::div().flex_1());
  // The icon appears only when the joined text is not empty, and the text is then moved into its
  // tooltip.
  if (std::string errors = sync_errors_text(app.sync_errors); !errors.empty())
    row.child(gui::div()
                  .id("sync-errors")
                  .text_color(t.warning)
                  .child(ui::Icon("exclamationmark.triangle.fill", 12).render())
                  .tooltip(ui::tooltip(std::move(errors))));
  return row;
}

}  // namespace

// Puts each error on its own line, so "a" and "b" give two lines with no trailing break. No errors
// give an empty string, which the footer takes as nothing to show.
std::string sync_errors_text(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& error : errors) {
    if (!out.empty()) out += '\n';
    out += error;
  }
  return out;
}

// Names the notice after the version: 2.0 gives "update-2.0". Dismissing it therefore hides that
// version only. The text is stored in the preferences, so changing its form would bring dismissed
// cards back.
std::string update_notice(const services::Release& release) {
  return "update-" + release.version;
}

// Decides whether the card is drawn. render relies on a true result to dereference
// app.update.release, so the test for a missing release must stay.
bool update_card_shown(const MailApp& app) {
  const auto& release = app.update.release;
  // A missing release ends the check before it is dereferenced below, and demo mode never shows
  // the card.
  if (!release || app.demo) return false;
  const auto& notices = app.prefs.dismissedNotices;
  return std::find(notices.begin(), notices.end(), update_notice(*release)) == notices.end();
}

gui::AnyElement render(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  // The pointer is null outside settings. It chooses the main area and the footer's form alike, so
  // the two always agree.
  const auto* settings = std::get_if<Selection::Settings>(&app.selection.value);
  // The bottom block does not shrink, so in a low window the list above gives up height and
  // scrolls.
  auto bottom = gui::div().flex_col().flex_shrink_0();
  if (update_card_shown(app))
    bottom.child(gui::div().p_l(12).p_r(12).p_b(12).child(update_card(app, *app.update.release, window, cx)));
  bottom.child(gui::div().w_full().h(1).flex_shrink_0().bg(t.border));
  bottom.child(footer(app, settings != nullptr, window, cx));
  return gui::into_any(gui::div()
                           .flex_col()
                           .w_full()
                           .h_full()
                           .child(gui::div().h(48).flex_shrink_0())
                           .child(settings ? settings_menu(app, settings->section, window, cx)
                                           : mail_navigation(app, window, cx))
                           .child(std::move(bottom)));
}

}  // namespace corvenzo::views::sidebar
