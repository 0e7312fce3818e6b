#include "corvenzo/outbox/queue.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "corvenzo/i18n/fill.hpp"
#include "corvenzo/outbox/send.hpp"

namespace corvenzo::outbox {

using mail_core::outbox::OutboxStatus;

std::string tr(Host& host, std::string_view source) {
  return host.translate(source);
}

std::string trf(Host& host, std::string_view source, std::initializer_list<std::string_view> args) {
  std::vector<i18n::Arg> filled(args.begin(), args.end());
  return i18n::fill(host.translate(source), filled);
}

void Host::log(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

// b minus a.
Duration between(base::UtcInstant a, base::UtcInstant b) {
  return std::chrono::seconds(b.seconds - a.seconds) +
         std::chrono::nanoseconds(static_cast<int64_t>(b.nanos) - static_cast<int64_t>(a.nanos));
}

base::UtcInstant plus(base::UtcInstant t, Duration d) {
  const int64_t total = static_cast<int64_t>(t.nanos) + d.count();
  int64_t secs = total / 1'000'000'000, nanos = total % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  return {t.seconds + secs, static_cast<uint32_t>(nanos)};
}

void complete(Host& host, const std::string& id, const base::Result<Sent>& result) {
  auto& st = host.outbox_state();
  st.sending = false;
  if (!result) {
    const std::string text = result.error().to_string();
    // Unrecorded, the row stays sending and the next start marks it interrupted: never sent again by itself.
    (void)host.store()->set_outbox_status(id, OutboxStatus::failed, text, std::nullopt);
    host.toast(trf(host, "Invio non riuscito: %@ · Il messaggio è in «In uscita».", {text}), true);
  } else {
    std::string text =
        result->scheduled ? tr(host, "Messaggio programmato inviato") : tr(host, "Messaggio inviato");
    for (const auto& w : result->outcome.warnings)
      text += " · " + w;
    host.toast(std::move(text), false);
    if (result->row_kept) host.log("outbox: " + result->row_kept->to_string());
    host.reload();
  }
  refresh(host);
}

}  // namespace

void apply(Host& host, std::vector<OutboxItem> rows) {
  auto& st = host.outbox_state();
  // A row whose message the server accepted is no longer waiting: the user sees it as sent.
  std::erase_if(rows, [](const OutboxItem& r) { return r.status == OutboxStatus::sent; });
  st.items = std::move(rows);
  if (st.undo) {
    const bool queued = std::any_of(st.items.begin(), st.items.end(), [&](const OutboxItem& r) {
      return r.id == st.undo->id && r.status == OutboxStatus::queued;
    });
    if (!queued) st.undo.reset();
  }
  schedule(host);
}

void schedule(Host& host) {
  auto& st = host.outbox_state();
  const uint64_t generation = ++st.generation;
  if (st.sending) return;
  std::optional<base::UtcInstant> earliest;
  for (const auto& r : st.items)
    if (r.status == OutboxStatus::queued && (!earliest || r.sendAt < *earliest)) earliest = r.sendAt;
  if (!earliest) return;
  const auto now = host.utc_now();
  Duration delay = std::clamp<Duration>(between(now, *earliest), Duration(0), kMaxTimerDelay);
  if (st.claim_not_before)
    delay = std::clamp<Duration>(*st.claim_not_before - host.monotonic_now(), delay, kMaxTimerDelay);
  const auto target = plus(now, delay);
  host.after(delay, [generation, target](Host& h) {
    if (h.outbox_state().generation != generation) return;
    send_due(h, std::max(h.utc_now(), target));
  });
}

void refresh(Host& host) {
  auto rows = host.store()->outbox();
  outbox::apply(host, rows ? std::move(*rows) : std::vector<OutboxItem>{});
  host.redraw();
}

base::Result<void> enqueue(Host& host, OutboxItem row) {
  if (auto r = host.store()->save_outbox(row); !r) {
    host.toast(trf(host, "Messaggio non messo in coda: %@", {r.error().to_string()}), true);
    return r;
  }
  const Duration delay = std::max(between(host.utc_now(), row.sendAt), Duration(0));
  auto& st = host.outbox_state();
  if (row.scheduled) {
    host.toast(trf(host, "Partirà %@", {when(host, row.sendAt)}), false);
  } else if (delay > Duration(0)) {
    st.undo = Undo{row.id, host.monotonic_now() + delay};
  }
  refresh(host);
  return {};
}

void reopen(Host& host, const std::string& id) {
  auto store = host.store();
  auto row = store->outbox_item(id);
  if (!row || !*row || (*row)->status == OutboxStatus::sent) {
    refresh(host);
    return;
  }
  auto withdrawn = store->withdraw_outbox(id);
  if (!withdrawn || !*withdrawn) {
    host.toast(tr(host, kTooLate), true);
    refresh(host);
    return;
  }
  auto& st = host.outbox_state();
  if (st.undo && st.undo->id == id) st.undo.reset();
  refresh(host);
  if (auto opened = host.open_composer((*row)->accountId, (*row)->composer); !opened) {
    // The row was the only copy of the message: put it back where the user can find it.
    auto kept = std::move(**row);
    kept.status = OutboxStatus::failed;
    kept.error = opened.error().to_string();
    if (auto saved = store->save_outbox(kept); !saved) {
      host.toast(trf(host, "Messaggio non messo in coda: %@", {saved.error().to_string()}), true);
      host.log("outbox: message " + id + " lost, no composer opened (" + *kept.error +
               ") and storing it again failed: " + saved.error().to_string());
    }
    refresh(host);
  }
}

void discard(Host& host, const std::string& id) {
  if (auto withdrawn = host.store()->withdraw_outbox(id); withdrawn && *withdrawn) {
    // A folder left behind holds only copies; init() removes it at the next start.
    (void)remove_item_folder(host.outbox_dir(), id);
    host.toast(tr(host, "Messaggio eliminato dalla coda"), false);
  }
  refresh(host);
}

void send_now(Host& host, const std::string& id) {
  auto changed = host.store()->set_outbox_status(id, OutboxStatus::queued, std::nullopt, host.utc_now());
  // Requeuing a row whose send is under way would let it leave twice.
  if (changed && !*changed) host.toast(tr(host, kTooLate), true);
  refresh(host);
}

std::string when(Host& host, base::UtcInstant send_at) {
  const auto zone = base::local_zone();
  const auto local = zone.to_local(send_at);
  const auto today = zone.to_local(host.utc_now());
  char time[16];
  std::snprintf(time, sizeof time, "%02u:%02u", local.hour, local.minute);
  const int64_t day = base::days_from_civil(local.year, local.month, local.day);
  const int64_t this_day = base::days_from_civil(today.year, today.month, today.day);
  if (day == this_day) return trf(host, "oggi alle %@", {time});
  if (day == this_day + 1) return trf(host, "domani alle %@", {time});
  std::string date = host.long_date(send_at);
  if (const size_t cut = date.rfind(", "); cut != std::string::npos) {
    date.resize(cut);
  } else if (const std::string tail = std::string(" ") + time; date.ends_with(tail)) {
    // Japanese and Chinese write the time after a space: without it the time would show twice.
    date.resize(date.size() - tail.size());
  }
  return trf(host, "%@ alle %@", {date, time});
}

void send_due(Host& host, base::UtcInstant now) {
  auto& st = host.outbox_state();
  if (st.sending) return;
  const auto due = std::find_if(st.items.begin(), st.items.end(), [&](const OutboxItem& r) {
    return r.status == OutboxStatus::queued && r.sendAt <= now;
  });
  if (due == st.items.end()) {
    schedule(host);
    return;
  }
  const OutboxItem row = *due;
  auto store = host.store();
  auto claimed = store->claim_outbox(row.id);
  if (!claimed) {
    st.claim_retry = st.claim_retry == Duration(0) ? Duration(kFirstClaimRetry)
                                                   : std::min<Duration>(st.claim_retry * 2, kMaxClaimRetry);
    st.claim_not_before = host.monotonic_now() + st.claim_retry;
    refresh(host);
    return;
  }
  if (!*claimed) {
    refresh(host);
    return;
  }
  st.claim_retry = Duration(0);
  st.claim_not_before.reset();
  if (st.undo && st.undo->id == row.id) st.undo.reset();
  st.sending = true;
  refresh(host);
  SendJob job{row.id, row.accountId, row.mail, row.scheduled, host.outbox_dir(), store, host.transport()};
  host.in_background([job = std::move(job)]() -> std::function<void(Host&)> {
    auto result = std::make_shared<const base::Result<Sent>>(send_in_background(job));
    return [id = job.id, result](Host& h) { complete(h, id, *result); };
  });
}

void init(Host& host) {
  auto store = host.store();
  // Unrecovered rows stay sending: they are neither sent nor offered again, only kept for the next start.
  (void)store->recover_interrupted_outbox(tr(host, kInterrupted));
  auto rows = store->outbox();
  if (!rows) return;
  std::vector<std::string> ids;
  for (const auto& r : *rows) {
    // The delete the last run could not make after the server accepted the message; one that fails again
    // leaves a row that apply() never shows, for the next start. Its folder goes either way.
    if (r.status == OutboxStatus::sent) {
      (void)store->delete_outbox(r.id);
      continue;
    }
    ids.push_back(r.id);
  }
  // A message taken back into a composer and kept as a draft still owns its copies; an unreadable draft
  // list keeps every folder for the next start.
  auto drafts = store->agent_drafts();
  if (!drafts) return;
  for (const auto& d : *drafts) {
    if (d.status != mail_core::models::DraftStatus::pending &&
        d.status != mail_core::models::DraftStatus::opened)
      continue;
    auto files = store->codable_setting<std::vector<QueuedFile>>(draft_files_key(d.id));
    if (!files) return;
    if (*files)
      for (auto& id : item_ids_of(host.outbox_dir(), **files))
        ids.push_back(std::move(id));
  }
  // A folder that stays behind is tried again at the next start.
  (void)remove_orphans(host.outbox_dir(), ids);
}

}  // namespace corvenzo::outbox
