#pragma once
// The changes the views make to the preferences through `MailApp::update_prefs`, one kind for each control
// that sets a key, and the message-zoom sizes the reading page offers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_platform/preferences.hpp"

namespace corvenzo::app {

// A change applied in place to the preferences.
using PrefChange = std::function<void(mail_platform::Preferences&)>;

struct ZoomSize {
  float factor;
  std::string_view label;  // the source text, translated where shown
};
inline constexpr std::array<ZoomSize, 5> kZoomSizes = {{
    {0.9f, "Piccola (90%)"},
    {1.0f, "Normale"},
    {1.15f, "Grande (115%)"},
    {1.3f, "Più grande (130%)"},
    {1.5f, "Molto grande (150%)"},
}};

// The notice keys that closing a notice adds to `dismissedNotices`.
inline constexpr std::string_view kHideAiBannerNotice = "home.hideAIBanner";
std::string update_notice(std::string_view version);

namespace change {

namespace mp = mail_platform;

// General.
PrefChange sync_minutes(uint32_t minutes);
PrefChange start_screen(mp::StartScreen screen);
PrefChange language(std::string code);
PrefChange menu_bar_icon(bool on);
PrefChange launch_at_login(bool on);
// Appearance.
PrefChange appearance(mp::Appearance appearance);
PrefChange accent(mp::Accent accent);
// Notifications.
PrefChange notifications_enabled(bool on);
PrefChange notify_sound(bool on);
PrefChange notify_preview(bool on);
PrefChange dock_badge(bool on);
PrefChange access_banner(bool on);
// Every occurrence of the account is removed; when its notifications go off it is appended once.
PrefChange account_notifications(std::string account_id, bool on);
// Reading.
PrefChange mark_read_delay(int32_t delay);
PrefChange preview_lines(uint8_t lines);
// An index into kZoomSizes; the picker offers exactly those, an index beyond them changes nothing.
PrefChange message_zoom(size_t index);
PrefChange awaiting_reply_days(uint32_t days);
PrefChange show_sender_icons(bool on);
// Also sets remoteImagesEnabled: true exactly for always.
PrefChange remote_images(mp::RemoteImages value);
// Composing. An empty identifier clears the default account.
PrefChange default_account(std::string account_id);
PrefChange undo_send_seconds(uint32_t seconds);
PrefChange check_attachments(bool on);
PrefChange check_subject(bool on);
PrefChange quote_original(bool on);
// Local AI.
PrefChange ai_enabled(bool on);
PrefChange ai_summaries(bool on);
PrefChange ai_use_style(bool on);
PrefChange ai_length(mp::AiLength length);
PrefChange ai_creativity(mp::AiCreativity creativity);
PrefChange ai_language(std::string language);
// Updates.
PrefChange updates_automatic(bool on);
PrefChange updates_channel(mp::UpdateChannel channel);
// Labels.
PrefChange labels_auto_catalogue(bool on);
// Notices: each key is added once.
PrefChange hide_ai_banner();
PrefChange dismiss_update(std::string version);

}  // namespace change
}  // namespace corvenzo::app
