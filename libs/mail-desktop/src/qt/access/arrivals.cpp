// New arrivals: the once-per-run filter, the scan for sign-in codes and links, and the hand-off to the
// new-mail notification and the alerts.
#include <algorithm>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/access/banner.hpp"
#include "corvenzo/services/notifications.hpp"

namespace corvenzo::access {

namespace models = mail_core::models;
using app::MailApp;

AccessAlert AccessAlert::create(const models::MailMessage& message, mail_core::access::AccessInfo info,
                                base::UtcInstant now) {
  AccessAlert alert;
  alert.message_id = message.id;
  std::string_view name = message.fromName ? base::unicode::trim(*message.fromName) : std::string_view();
  alert.sender = name.empty() ? message.fromAddress : std::string(name);
  if (auto at = message.fromAddress.rfind('@'); at != std::string::npos)
    alert.domain = base::ascii::to_lower(std::string_view(message.fromAddress).substr(at + 1));
  alert.info = std::move(info);
  alert.at = now;
  return alert;
}

namespace {

// Keeps the message as fetched along with what was found in it, so the alert can be built later
// without another look at the store.
struct Detected {
  models::MailMessage message;
  mail_core::access::AccessInfo info;
};

// Runs on a background thread, as it may download bodies, and so works on its own copies and
// handles rather than on the app. Results keep the order of the candidates, which the caller
// relies on.
std::vector<Detected> scan(std::vector<models::MailMessage> candidates, const app::TransportHandle& transport,
                           const app::StoreHandle& store, bool demo) {
  std::vector<Detected> found;
  for (auto& candidate : candidates) {
    models::MailMessage message = std::move(candidate);
    if (!message.bodyFetched && !demo) {
      // A body that cannot be downloaded leaves the message to the notification.
      auto fetched = transport->fetch_body(store, message);
      if (!fetched) continue;
      message = std::move(*fetched);
    }
    auto info = mail_core::access::detect(message.subject, message.textBody, message.htmlBody);
    if (info) found.push_back({std::move(message), std::move(*info)});
  }
  return found;
}

}  // namespace

// Splits new messages between the ordinary notification and the alerts, so that one message does
// not cause both. Unread messages inside the time window are scanned in the background; the rest
// wait for that scan and are then notified together with those in which nothing was found.
void process_arrivals(MailApp& app, std::vector<models::MailMessage> arrivals, MailApp::Cx& cx) {
  std::vector<models::MailMessage> kept;
  // insert reports false for an id already seen, which drops both messages from earlier calls and
  // duplicates within this batch. An id is marked even when alerts are switched off.
  for (auto& message : arrivals)
    if (app.access.seen.insert(message.id).second) kept.push_back(std::move(message));
  if (kept.empty()) return;
  if (!app.prefs.accessBanner) {
    services::notify_new_mail(app, kept, cx.app);
    return;
  }
  const base::UtcInstant scan_start = app.now().plus_seconds(-kScanWindowSeconds);
  std::vector<models::MailMessage> candidates;
  // Copied, not moved, because `kept` is needed whole after the scan. A message dated exactly at
  // the start of the window is left out.
  for (const auto& message : kept)
    if (!message.isSeen && message.date > scan_start) candidates.push_back(message);
  if (candidates.empty()) {
    services::notify_new_mail(app, kept, cx.app);
    return;
  }
  // Newest first, so the cut below drops the oldest. Messages with equal dates stay in arrival
  // order.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const models::MailMessage& a, const models::MailMessage& b) { return a.date > b.date; });
  // Messages cut here are not lost: they remain in `kept`, match nothing detected and go to the
  // notification.
  if (candidates.size() > kScannedArrivals) candidates.resize(kScannedArrivals);

  cx.app
      .background_spawn<std::vector<Detected>>(
          app::kBackgroundPriority,
          [candidates = std::move(candidates), transport = app.transport, store = app.store,
           demo = app.demo]() mutable { return scan(std::move(candidates), transport, store, demo); },
          [weak = cx.weak_entity(), kept = std::move(kept)](gui::App& a, std::vector<Detected> detected) {
            weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
              // If five messages were kept and the scan found a code in one, the other four are
              // notified here and the fifth becomes an alert.
              std::vector<models::MailMessage> plain;
              for (const auto& message : kept)
                if (std::none_of(detected.begin(), detected.end(),
                                 [&](const Detected& d) { return d.message.id == message.id; }))
                  plain.push_back(message);
              services::notify_new_mail(m, plain, c.app);
              // Oldest first, so that the newest ends up in front.
              for (auto it = detected.rbegin(); it != detected.rend(); ++it)
                show_alert(m, AccessAlert::create(it->message, std::move(it->info), m.now()), c);
            });
          })
      .detach();
}

namespace {

// A count above zero with no arrivals is a valid result: the view is reloaded but nothing is
// announced.
struct InboxChange {
  uint64_t new_count = 0;
  std::vector<models::MailMessage> arrivals;
};

// The probe has to be taken before the sync, since it records what was known until then and is
// compared with the store afterwards. A failed sync is returned as an error; a failed comparison
// only leaves the arrivals empty.
base::Result<InboxChange> refresh_inbox(const models::Folder& inbox, const app::TransportHandle& transport,
                                        const app::StoreHandle& store,
                                        const std::shared_ptr<const base::Clock>& clock) {
  // Without the ids known before, every unread message of the day would look new: then none is handed on.
  auto probe = app::ArrivalProbe::before(*store, inbox.accountId);
  auto count = transport->sync_folder(store, inbox);
  if (!count) return base::fail(std::move(count.error()));
  InboxChange change{*count, {}};
  if (change.new_count == 0 || !probe) return change;
  if (auto arrivals = probe->after(*store, clock->now())) change.arrivals = std::move(*arrivals);
  return change;
}

}  // namespace

// At most one refresh per account runs at a time. Calls made during it collapse into a single
// further run: three notices during one sync lead to one more sync, not three.
void inbox_changed(MailApp& app, const std::string& account_id, MailApp::Cx& cx) {
  auto& state = app.access;
  if (state.refreshing.contains(account_id)) {
    state.refresh_again.insert(account_id);
    return;
  }
  const auto& folders = app.data().folders;
  const auto inbox = std::find_if(folders.begin(), folders.end(), [&](const models::Folder& f) {
    return f.accountId == account_id && f.role == models::FolderRole::inbox;
  });
  // Leaves before the account is marked as refreshing; a mark set without a task to clear it would
  // block later refreshes.
  if (inbox == folders.end()) return;
  state.refreshing.insert(account_id);
  // The task gets its own copy of the folder, because a reload may replace the list while it runs.
  cx.app
      .background_spawn<base::Result<InboxChange>>(
          app::kBackgroundPriority,
          [folder = *inbox, transport = app.transport, store = app.store, clock = app.clock] {
            return refresh_inbox(folder, transport, store, clock);
          },
          [weak = cx.weak_entity(), account_id](gui::App& a, base::Result<InboxChange> result) {
            weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
              // Cleared on failure too, and before the repeat below, which would otherwise see the
              // account as busy and only queue itself again.
              m.access.refreshing.erase(account_id);
              if (result && result->new_count != 0) {
                // Reloaded first, so the app's data already holds the new messages when they are
                // announced.
                m.reload(c);
                process_arrivals(m, std::move(result->arrivals), c);
              }
              if (m.access.refresh_again.erase(account_id) != 0) inbox_changed(m, account_id, c);
            });
          })
      .detach();
}

// Turns a demo name into a fixed alert, or nothing for other names. access-both carries a code and
// a link and takes the sender of the code variant.
std::optional<AccessAlert> demo_alert(std::string_view name, base::UtcInstant now) {
  const bool code = name == "access-code" || name == "access-both";
  const bool link = name == "access-link" || name == "access-both";
  if (!code && !link) return std::nullopt;
  AccessAlert alert;
  alert.message_id = "demo-" + std::string(name);
  alert.sender = code ? "Banca Fiora" : "Tavolozza";
  alert.domain = code ? "bancaorsolina.example" : "tavolozza.example";
  if (code) {
    alert.info.code = "736205";
    alert.info.code_text = "736 205";
  }
  if (link) alert.info.link = "https://tavolozza.example/auth/magic?token=demo";
  alert.at = now;
  return alert;
}

// Puts the alert first and removes an earlier one for the same message, so a message holds one
// place in the list. With the list full, the oldest entry falls off the end.
void show_alert(MailApp& app, AccessAlert alert, MailApp::Cx& cx) {
  auto& recent = app.access.recent;
  std::erase_if(recent, [&](const AccessAlert& a) { return a.message_id == alert.message_id; });
  recent.insert(recent.begin(), std::move(alert));
  if (recent.size() > kRecentAlerts) recent.resize(kRecentAlerts);
  // The menu is rebuilt whether or not a banner can be opened, so the code or link stays within
  // reach there.
  refresh_menu_bar(app, cx.app);
  (void)open_banner(app, recent.front(), cx);
}

}  // namespace corvenzo::access
