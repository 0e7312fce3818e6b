#pragma once
// The writing-style analysis job: downloads the bodies of recent sent mail the archive lacks, analyses the
// sent mail into a profile, stores it under "style.profile", and keeps the page's status up to date while it
// runs.
//
// The job reaches the application through `StyleHost`, which the main window's state implements: the job
// queue, the accounts, the demo flag, a redraw, and the transport's body download.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "corvenzo/input/text_input.hpp"
#include "gui/entity.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/models/style.hpp"
#include "mail_core/store/store.hpp"

namespace gui {
class App;
}

namespace corvenzo::views::style {

using base::Result;
using mail_core::store::MailStore;
using mail_core::style::WritingStyleProfile;

// The progress of one analysis, written by the job and read by the page's watcher.
struct Progress {
  struct Counts {
    uint64_t done = 0;
    uint64_t total = 0;
    bool analyzing = false;
    bool operator==(const Counts&) const = default;
  };
  mutable std::mutex mutex;
  Counts counts;

  Counts read() const {
    std::lock_guard lock(mutex);
    return counts;
  }
  template <class F>
  void write(F&& f) {
    std::lock_guard lock(mutex);
    f(counts);
  }
};

struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Fetching {
  uint64_t done = 0;
  uint64_t total = 0;
  bool operator==(const Fetching&) const = default;
};
struct Analyzing {
  bool operator==(const Analyzing&) const = default;
};
struct Notice {
  std::string text;
  bool operator==(const Notice&) const = default;
};
using AnalysisStatus = std::variant<Idle, Fetching, Analyzing, Notice>;

// The writing-style page's state, one per main window. The search text stays while the window is open, also
// when the user leaves the page and comes back.
struct StyleState {
  AnalysisStatus status = Idle{};
  gui::Entity<input::TextInput> search;  // the contact search
  std::shared_ptr<Progress> progress;    // of the latest analysis
  // A change of the search text redraws; Escape in the field empties it.
  gui::Subscription search_events;

  // With its search field, a fresh progress object and status Idle.
  static StyleState create(gui::App& cx);
};

// Where bodies come from: the transport's download, which stores the body in the archive and returns the
// updated message.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual Result<mail_core::models::MailMessage> fetch_body(
      const MailStore& store, const mail_core::models::MailMessage& message) = 0;
};

// The job's result: the stored profile, none (nothing to analyse, nothing stored), or an error.
using JobResult = Result<std::optional<WritingStyleProfile>>;
using JobBody = std::function<JobResult(const MailStore&, BodySource&)>;
using JobCompletion = std::function<void(gui::App&, JobResult)>;

// What the analysis needs of the main window's state. All of it is called on the main thread, except that
// the job body runs on the background executor with the store and transport that run_job hands it.
class StyleHost {
 public:
  virtual ~StyleHost() = default;
  virtual StyleState& style_state() = 0;
  virtual bool demo_mode() const = 0;
  virtual std::vector<mail_core::models::Account> accounts() const = 0;
  // The job queue: runs `job` in the background when no other job runs (else after the queued ones), then
  // on the main thread clears the running label, runs `completion`, reloads the data and starts the next job.
  virtual void run_job(gui::App& cx, std::string label, JobBody job, JobCompletion completion) = 0;
  virtual void redraw(gui::App& cx) = 0;
  // A weak handle for tasks that outlive a frame.
  virtual std::weak_ptr<StyleHost> weak_host() = 0;
};

inline constexpr uint64_t kBodiesPerSentFolder = 400;
inline constexpr uint64_t kAnalysedMessages = 1500;
// After this many failed downloads in a row on one account the server is taken to be out of reach and the
// account's remaining messages are skipped. Failures that concern one message or its folder
// (transport::kMessageFailure, kFolderFailure) do not count.
inline constexpr uint64_t kFailuresBeforeSkipping = 3;

// Starts an analysis unless one is under way.
void analyze(StyleHost& host, gui::App& cx);

// Downloads the missing bodies of every account's sent folder, the newest `limit` of each, one after
// another. Fails only when nothing could be downloaded.
Result<void> fetch_sent_bodies(const MailStore& store, BodySource& transport, uint64_t limit,
                               Progress& progress);

// The analysis proper; WritingStyleAnalyzer::analyze_with_signatures unless a test replaces it.
using Analyzer = std::function<std::optional<WritingStyleProfile>(
    const std::vector<mail_core::models::MailMessage>&, const std::map<std::string, std::string>&)>;

// The job body and its completion, as analyze() hands them to run_job.
JobResult run_analysis(const MailStore& store, BodySource& transport,
                       const std::shared_ptr<Progress>& progress,
                       const std::map<std::string, std::string>& signatures, bool download,
                       const Analyzer& analyzer = {});
void complete_analysis(StyleHost& host, gui::App& cx, JobResult result);

// Copies the progress into the status every 150 ms while the analysis that owns `progress` runs.
void watch_progress(gui::App& cx, std::weak_ptr<StyleHost> host, std::shared_ptr<Progress> progress);

// The error of a profile that would not read back (a figure that is not a number or infinite).
extern const base::ErrorKind kInvalidProfile;

}  // namespace corvenzo::views::style
