// The periodic refresh and the synchronisation of every account, with the detection of new arrivals.
#include <set>

#include "corvenzo/access/access.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"

namespace corvenzo::app {

namespace models = mail_core::models;
using base::Result;

// Lists the unread inbox messages as they stand before a synchronisation and keeps their ids. The
// query is kept in the probe too, so that after() repeats the same listing and the two can be
// compared. Without an account id the listing is not narrowed to one account.
Result<ArrivalProbe> ArrivalProbe::before(const mail_core::store::MailStore& store,
                                          std::optional<std::string> account_id) {
  ArrivalProbe probe;
  if (account_id) probe.query.account_ids = std::set<std::string>{std::move(*account_id)};
  probe.query.folder_role = models::FolderRole::inbox;
  probe.query.unread_only = true;
  probe.query.limit = kArrivalQueryLimit;
  auto listed = store.messages(probe.query);
  if (!listed) return base::fail(std::move(listed.error()));
  for (const auto& m : *listed)
    probe.known.insert(m.id);
  return probe;
}

// A message is an arrival when its id was absent from the earlier listing and its date is later
// than the window start. The date test keeps out old mail that enters the listing for another
// reason, such as being marked unread again.
Result<std::vector<models::MailMessage>> ArrivalProbe::after(const mail_core::store::MailStore& store,
                                                             base::UtcInstant now) const {
  auto listed = store.messages(query);
  if (!listed) return base::fail(std::move(listed.error()));
  const base::UtcInstant window_start = now.plus_seconds(-kArrivalWindowSeconds);
  std::vector<models::MailMessage> arrivals;
  for (auto& m : *listed)
    if (!known.contains(m.id) && m.date > window_start) arrivals.push_back(std::move(m));
  return arrivals;
}

namespace {

struct SyncOutcome {
  transport::SyncReport report;
  std::vector<models::MailMessage> arrivals;
};

Result<SyncOutcome> synchronise(const StoreHandle& store, const TransportHandle& transport,
                                const std::shared_ptr<const base::Clock>& clock) {
  // The probe has to be taken before sync_all: afterwards the new messages would already be among
  // the known ids and none would count as an arrival.
  auto probe = ArrivalProbe::before(*store);
  if (!probe) return base::fail(std::move(probe.error()));
  auto report = transport->sync_all(store);
  if (!report) return base::fail(std::move(report.error()));
  SyncOutcome out{std::move(*report), {}};
  // With nothing new the second listing is skipped and the arrivals stay empty.
  if (out.report.new_count == 0) return out;
  // The clock is read after the transport has finished, so the arrival window ends at that moment
  // and not at the start of the synchronisation.
  auto arrivals = probe->after(*store, clock->now());
  if (!arrivals) return base::fail(std::move(arrivals.error()));
  out.arrivals = std::move(*arrivals);
  return out;
}

// One tick every period for as long as MailApp lives. The interval and the time since the last periodic
// synchronisation are 64-bit: 60 times a large minute count would wrap in 32 bits and sync at every tick.
void schedule_tick(gui::App& app, gui::WeakEntity<MailApp> weak, std::shared_ptr<uint64_t> elapsed) {
  app.timer(gui::Duration(kRefreshPeriod),
            [weak, elapsed](gui::App& a) {
              *elapsed += static_cast<uint64_t>(kRefreshPeriod.count());
              const bool alive = weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
                const uint64_t minutes = m.prefs.syncMinutes;
                // A value of 0 turns the periodic synchronisation off. With 5, the threshold is
                // 300 seconds, and the first tick that reaches it synchronises and starts the
                // count again.
                if (minutes != 0 && *elapsed >= 60 * minutes) {
                  *elapsed = 0;
                  m.sync_now(c);
                } else if (!m.job) {
                  // The other ticks just reload, and leave even that out while a job is set.
                  m.reload(c);
                }
              });
              // Each timer fires once, so the chain goes on by arming the next one here. It ends
              // when the weak handle no longer finds MailApp.
              if (alive) schedule_tick(a, weak, elapsed);
            })
      .detach();
}

}  // namespace

void MailApp::start_background_refresh(Cx& cx) {
  auto weak = cx.weak_entity();
  cx.app
      .spawn([weak](gui::App& app) {
        weak.update(app, [](MailApp& m, Cx& c) {
          // sync_now gives up when the account list is empty, so during a reload the request is
          // left as a flag instead.
          if (m.reloading) {
            m.sync_after_reload = true;
          } else {
            m.sync_now(c);
          }
        });
        schedule_tick(app, weak, std::make_shared<uint64_t>(0));
      })
      .detach();
}

void MailApp::sync_now(Cx& cx) {
  // One synchronisation at a time; a call made while one is running is dropped, not queued.
  if (syncing || data_.accounts.empty()) return;
  syncing = true;
  cx.app
      .background_spawn<Result<SyncOutcome>>(
          kBackgroundPriority, [s = store, t = transport, k = clock] { return synchronise(s, t, k); },
          [weak = cx.weak_entity()](gui::App& app, Result<SyncOutcome> result) {
            weak.update(app, [&](MailApp& m, Cx& c) {
              // Cleared on success and on failure alike, since a flag left set would make every
              // later sync_now return at its first line.
              m.syncing = false;
              m.last_sync = m.now();
              if (result) {
                // A transport that reaches no server says so instead of staying silent.
                if (auto notice = m.transport->sync_notice())
                  m.push_toast(i18n::tr(c.app, *notice), false, c);
                // The list is replaced, so errors from the previous run disappear. A run that
                // fails as a whole leaves a single entry instead.
                m.sync_errors = std::move(result->report.errors);
                access::process_arrivals(m, std::move(result->arrivals), c);
                if (result->report.new_count > 0 && m.prefs.labelsAutoCatalogue) m.catalogue_locally(true, c);
              } else {
                m.sync_errors = {full_error_text(result.error())};
              }
              // Downloads that failed since the last synchronisation may be tried again.
              m.reader.body_loads.clear();
              m.reader.image_loads.clear();
              m.reload(c);
              c.notify();
            });
          })
      .detach();
  cx.notify();
}

}  // namespace corvenzo::app
