/*
 * Builds the writing-style profile from sent mail: it downloads missing bodies, runs the analyser
 * over the stored messages and saves the result as a setting. analyze starts a run by marking the
 * state as fetching, starting a timer chain and handing run_analysis to the host as a job. The job
 * and the page share one Progress object per run; the job writes counts into it and watch_progress
 * copies them into the status. complete_analysis then replaces the running status with idle or a
 * notice, which also ends the timer chain.
 */
#include "corvenzo/views/style/analysis.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/transport/desktop_transport.hpp"
#include "gui/entity.hpp"
#include "mail_core/style.hpp"

namespace corvenzo::views::style {

using base::fail;
using mail_core::models::FolderRole;
using mail_core::models::MailMessage;

// Kinds are compared by address, so complete_analysis recognises this failure only through this
// very object, not through an equal text.
const base::ErrorKind kInvalidProfile{"invalid writing-style profile"};

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(150);
constexpr std::string_view kProfileKey = "style.profile";

bool is_running(const AnalysisStatus& s) {
  return std::holds_alternative<Fetching>(s) || std::holds_alternative<Analyzing>(s);
}

// These two kinds say nothing about whether the server can be reached, so fetch_sent_bodies leaves
// them out of its count of failures in a row.
bool concerns_one_message(const base::Error& error) {
  return error.kind() == &transport::kMessageFailure || error.kind() == &transport::kFolderFailure;
}

// A figure that is not finite is written as null and would then fail every read: the stored profile would
// read as none while the job reported success.
bool has_non_finite_figure(const WritingStyleProfile& p) {
  for (double v : {p.averageSentenceWords, p.exclamationRate, p.questionRate, p.emojiRate, p.leiShare})
    if (!std::isfinite(v)) return true;
  return false;
}

// Each account gets an entry under its id. One without a plain-text signature gets an empty string
// rather than being left out.
std::map<std::string, std::string> signature_map(const std::vector<mail_core::models::Account>& accounts) {
  std::map<std::string, std::string> out;
  for (const auto& a : accounts)
    out[a.id] = a.effective_signature().plain_text().value_or("");
  return out;
}

}  // namespace

// All pending messages are collected before the first download, so the total is known from the
// start. A store error ends the run at once, while a failed download is only remembered.
Result<void> fetch_sent_bodies(const MailStore& store, BodySource& transport, uint64_t limit,
                               Progress& progress) {
  auto accounts = store.accounts();
  if (!accounts) return fail(std::move(accounts.error()));
  std::vector<MailMessage> pending;
  for (const auto& account : *accounts) {
    auto folder = store.folder(account.id, FolderRole::sent);
    if (!folder) return fail(std::move(folder.error()));
    // An account without a sent folder is skipped and does not count as an error.
    if (!*folder) continue;
    // The limit holds for each folder, so two accounts can together contribute up to twice that
    // many messages.
    auto messages = store.messages_without_body((*folder)->id, limit);
    if (!messages) return fail(std::move(messages.error()));
    for (auto& m : *messages)
      pending.push_back(std::move(m));
  }
  progress.write([&](Progress::Counts& c) { c.total = pending.size(); });

  std::optional<base::Error> first_error;
  uint64_t successes = 0;
  std::map<std::string, uint64_t> failures_in_a_row;
  for (size_t i = 0; i < pending.size(); ++i) {
    const MailMessage& message = pending[i];
    // The counter starts at zero on first use and belongs to one account, so an unreachable server
    // does not cause another account's messages to be skipped.
    uint64_t& in_a_row = failures_in_a_row[message.accountId];
    // Each download against a server that cannot be reached waits for its time-out; after a few in a row
    // the account's remaining messages are counted as done without trying, so that the job queue moves on.
    if (in_a_row < kFailuresBeforeSkipping) {
      auto fetched = transport.fetch_body(store, message);
      if (fetched) {
        ++successes;
        in_a_row = 0;
      } else {
        // A failure of a single message neither raises nor resets the count: after two connection
        // failures it stays at two. The kind has to be read before the next line moves the error
        // away.
        if (!concerns_one_message(fetched.error())) ++in_a_row;
        if (!first_error) first_error = std::move(fetched.error());
      }
    }
    // Failed and skipped messages count as done too, so the bar reaches the total.
    progress.write([&](Progress::Counts& c) { c.done = i + 1; });
  }
  // One successful download is enough to go on with the analysis, and the remembered error is then
  // dropped. With nothing pending there is no error and the result is success.
  if (first_error && successes == 0) return fail(std::move(*first_error));
  return {};
}

JobResult run_analysis(const MailStore& store, BodySource& transport,
                       const std::shared_ptr<Progress>& progress,
                       const std::map<std::string, std::string>& signatures, bool download,
                       const Analyzer& analyzer) {
  // Without the download the analysis uses just the bodies already in the store.
  if (download) {
    if (auto r = fetch_sent_bodies(store, transport, kBodiesPerSentFolder, *progress); !r)
      return fail(std::move(r.error()));
  }
  progress->write([](Progress::Counts& c) { c.analyzing = true; });
  auto messages = store.sent_messages_with_body(std::nullopt, kAnalysedMessages);
  if (!messages) return fail(std::move(messages.error()));
  auto profile = analyzer
                     ? analyzer(*messages, signatures)
                     : mail_core::style::WritingStyleAnalyzer::analyze_with_signatures(*messages, signatures);
  // An empty optional is a success with nothing to analyse. It returns before the save, so a
  // profile stored earlier stays as it was.
  if (!profile || profile->analyzedCount == 0) return std::optional<WritingStyleProfile>();
  if (has_non_finite_figure(*profile))
    return fail(base::Error("Profilo di stile non valido", kInvalidProfile));
  if (auto r = store.set_codable_setting(kProfileKey, *profile); !r) return fail(std::move(r.error()));
  return std::optional<WritingStyleProfile>(std::move(*profile));
}

void complete_analysis(StyleHost& host, gui::App& cx, JobResult result) {
  StyleState& state = host.style_state();
  if (!result) {
    const base::Error& e = result.error();
    state.status =
        Notice{e.kind() == &kInvalidProfile ? i18n::tr(cx, "Profilo di stile non valido") : e.to_string()};
  } else if (!*result) {
    state.status = Notice{i18n::tr(cx, "Nessuna email inviata trovata. Sincronizza gli account e riprova.")};
  } else {
    // The page shows the profile that the following reload reads back from the archive.
    state.status = Idle{};
  }
  host.redraw(cx);
}

// Each tick arms the next one, so the chain ends by returning early. It holds the host weakly and
// does not keep it alive between ticks.
void watch_progress(gui::App& cx, std::weak_ptr<StyleHost> host, std::shared_ptr<Progress> progress) {
  cx.timer(kWatchInterval, [host = std::move(host), progress = std::move(progress)](gui::App& app) mutable {
      auto strong = host.lock();
      if (!strong) return;
      StyleState& state = strong->style_state();
      // Comparing the Progress pointer ends the chain of an earlier run when a new one has begun
      // within the interval. Otherwise two chains would update the same status.
      if (!is_running(state.status) || state.progress != progress) return;
      // The page is redrawn only if this snapshot differs from the status: 3 of 10 read twice
      // causes one redraw.
      const Progress::Counts c = progress->read();
      // Emplaced rather than assigned from a temporary status: g++ 12 misreads the variant's move assignment
      // of the notice's text as a read of uninitialised memory.
      const bool changed = c.analyzing ? !std::holds_alternative<Analyzing>(state.status)
                                       : state.status != AnalysisStatus(Fetching{c.done, c.total});
      if (changed) {
        if (c.analyzing) {
          state.status.emplace<Analyzing>();
        } else {
          state.status.emplace<Fetching>(Fetching{c.done, c.total});
        }
        strong->redraw(app);
      }
      watch_progress(app, std::move(host), std::move(progress));
    }).detach();
}

void analyze(StyleHost& host, gui::App& cx) {
  StyleState& state = host.style_state();
  // A second request during a run is ignored, so there is one job and one current Progress at a
  // time.
  if (is_running(state.status)) return;
  state.status = Fetching{0, 0};
  auto progress = std::make_shared<Progress>();
  state.progress = progress;
  // Signatures and the demo flag are read here and copied into the job, which therefore never
  // touches the host.
  auto signatures = signature_map(host.accounts());
  const bool download = !host.demo_mode();
  // The status and the new Progress must already be in the state, because the watcher stops when
  // either does not match.
  watch_progress(cx, host.weak_host(), progress);
  auto weak = host.weak_host();
  host.run_job(
      cx, i18n::tr(cx, "Analizzo saluti, chiusure e registro…"),
      [progress, signatures = std::move(signatures), download](const MailStore& store,
                                                               BodySource& transport) {
        return run_analysis(store, transport, progress, signatures, download);
      },
      [weak](gui::App& app, JobResult result) {
        // If the host is gone when the job ends, the result is dropped.
        if (auto strong = weak.lock()) complete_analysis(*strong, app, std::move(result));
      });
  host.redraw(cx);
}

}  // namespace corvenzo::views::style
