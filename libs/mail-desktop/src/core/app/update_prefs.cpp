/*
 * Builds functions that each make one change to a Preferences value when they are called; building
 * one changes nothing yet. Plain fields go through the shared setter, while lists, paired fields
 * and checked values have their own lambdas. Each function owns copies of its arguments, so it can
 * outlive the caller's.
 */
#include "corvenzo/app/update_prefs.hpp"

#include <algorithm>
#include <utility>

namespace corvenzo::app {

// Version "1.2.0" gives "update-1.2.0". dismiss_update stores this same key, so a lookup must
// build it here too.
std::string update_notice(std::string_view version) {
  return "update-" + std::string(version);
}

namespace change {

namespace {

// The member pointer picks the field. The value is copied out on each call, not moved, so one
// change can be applied more than once.
template <class T>
PrefChange set(T mp::Preferences::*key, T value) {
  return [key, value = std::move(value)](mp::Preferences& p) { p.*key = value; };
}

// Keeps the existing order and leaves the list alone when the key is already there, so dismissing
// twice adds one entry.
void add_once(std::vector<std::string>& list, std::string key) {
  if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(std::move(key));
}

}  // namespace

using P = mp::Preferences;

PrefChange sync_minutes(uint32_t minutes) {
  return set(&P::syncMinutes, minutes);
}
PrefChange start_screen(mp::StartScreen screen) {
  return set(&P::startScreen, screen);
}
PrefChange language(std::string code) {
  return set(&P::language, std::move(code));
}
PrefChange menu_bar_icon(bool on) {
  return set(&P::menuBarIcon, on);
}
PrefChange launch_at_login(bool on) {
  return set(&P::launchAtLogin, on);
}
PrefChange appearance(mp::Appearance appearance) {
  return set(&P::appearance, appearance);
}
PrefChange accent(mp::Accent accent) {
  return set(&P::accent, accent);
}
PrefChange notifications_enabled(bool on) {
  return set(&P::notificationsEnabled, on);
}
PrefChange notify_sound(bool on) {
  return set(&P::notifySound, on);
}
PrefChange notify_preview(bool on) {
  return set(&P::notifyPreview, on);
}
PrefChange dock_badge(bool on) {
  return set(&P::dockBadge, on);
}
PrefChange access_banner(bool on) {
  return set(&P::accessBanner, on);
}

// The list holds the muted accounts, so turning notifications on means removing the id. Erasing
// first in both cases keeps a second mute from adding a duplicate.
PrefChange account_notifications(std::string account_id, bool on) {
  return [account_id = std::move(account_id), on](P& p) {
    std::erase(p.notifyMutedAccounts, account_id);
    if (!on) p.notifyMutedAccounts.push_back(account_id);
  };
}

PrefChange mark_read_delay(int32_t delay) {
  return set(&P::markReadDelay, delay);
}
PrefChange preview_lines(uint8_t lines) {
  return set(&P::previewLines, lines);
}

// The index is a position in kZoomSizes, and the factor found there is what gets stored. An index
// past the end leaves the current zoom unchanged.
PrefChange message_zoom(size_t index) {
  return [index](P& p) {
    if (index < kZoomSizes.size()) p.messageZoom = kZoomSizes[index].factor;
  };
}

PrefChange awaiting_reply_days(uint32_t days) {
  return set(&P::awaitingReplyDays, days);
}
PrefChange show_sender_icons(bool on) {
  return set(&P::showSenderIcons, on);
}

// Writes both fields together so they cannot disagree: the flag is true for "always" and false for
// every other mode.
PrefChange remote_images(mp::RemoteImages value) {
  return [value](P& p) {
    p.remoteImages = value;
    p.remoteImagesEnabled = value == mp::RemoteImages::always;
  };
}

// An empty id clears the choice, so the field never holds an empty string from here.
PrefChange default_account(std::string account_id) {
  return [account_id = std::move(account_id)](P& p) {
    if (account_id.empty())
      p.defaultAccount.reset();
    else
      p.defaultAccount = account_id;
  };
}

PrefChange undo_send_seconds(uint32_t seconds) {
  return set(&P::undoSendSeconds, seconds);
}
PrefChange check_attachments(bool on) {
  return set(&P::checkAttachments, on);
}
PrefChange check_subject(bool on) {
  return set(&P::checkSubject, on);
}
PrefChange quote_original(bool on) {
  return set(&P::quoteOriginal, on);
}
PrefChange ai_enabled(bool on) {
  return set(&P::aiEnabled, on);
}
PrefChange ai_summaries(bool on) {
  return set(&P::aiSummaries, on);
}
PrefChange ai_use_style(bool on) {
  return set(&P::aiUseStyle, on);
}
PrefChange ai_length(mp::AiLength length) {
  return set(&P::aiLength, length);
}
PrefChange ai_creativity(mp::AiCreativity creativity) {
  return set(&P::aiCreativity, creativity);
}
PrefChange ai_language(std::string language) {
  return set(&P::aiLanguage, std::move(language));
}
PrefChange updates_automatic(bool on) {
  return set(&P::updatesAutomatic, on);
}
PrefChange updates_channel(mp::UpdateChannel channel) {
  return set(&P::updatesChannel, channel);
}
PrefChange labels_auto_catalogue(bool on) {
  return set(&P::labelsAutoCatalogue, on);
}

PrefChange hide_ai_banner() {
  return [](P& p) { add_once(p.dismissedNotices, std::string(kHideAiBannerNotice)); };
}

// The key is built at once, so the change keeps no reference to the argument. Each version has its
// own key: dismissing "1.2.0" does not dismiss "1.3.0".
PrefChange dismiss_update(std::string version) {
  return [key = update_notice(version)](P& p) { add_once(p.dismissedNotices, key); };
}

}  // namespace change
}  // namespace corvenzo::app
