#pragma once
// The model file fetched over HTTPS into its partial file in ranges of 16 MiB, resumed where an earlier
// attempt stopped, verified, then renamed into place.
//
//   auto installed = mail_ai::model::download(models_dir, ModelSpec::builtin(), cancel,
//                                             [&](const Progress& p) { ... });

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "mail_ai/model.hpp"
#include "mail_platform/http.hpp"

namespace mail_ai::model {

struct Progress {
  enum class Kind { Bytes, Verifying };
  Kind kind = Kind::Bytes;
  uint64_t done = 0;
  uint64_t total = 0;

  static Progress bytes(uint64_t done, uint64_t total) { return {Kind::Bytes, done, total}; }
  static Progress verifying() { return {Kind::Verifying, 0, 0}; }
  bool operator==(const Progress&) const = default;
};
using Reporter = std::function<void(const Progress&)>;

inline constexpr uint64_t kRangeBytes = 16 * 1024 * 1024;
inline constexpr size_t kReadBuffer = 256 * 1024;
inline constexpr std::chrono::seconds kFetchBudget{7'200};
inline constexpr std::string_view kUserAgent = "Corvenzo/1.0.1";

inline constexpr std::string_view kCannotWrite = "Impossibile scrivere il modello sul disco";
inline constexpr std::string_view kDiskFull = "Impossibile scrivere il modello sul disco (spazio esaurito?)";
inline constexpr std::string_view kTooSlow = "Tempo massimo per il download del modello superato";
inline constexpr std::string_view kUnreachable = "Impossibile raggiungere il server del modello";
inline constexpr std::string_view kBadLength = "Dimensione della risposta del modello non valida";
inline constexpr std::string_view kInterrupted = "Download del modello interrotto";
inline constexpr std::string_view kInterruptedRetry =
    "Download del modello interrotto: riprova per continuare";
inline constexpr std::string_view kTooLarge = "Il file scaricato è più grande dell'intervallo previsto";
inline constexpr std::string_view kCannotFinish = "Impossibile completare il download del modello";

// What the tests change; the defaults are the program's.
struct DownloadOptions {
  // Client settings; the user agent is always kUserAgent.
  mail_platform::http::Options http{};
  // The clock of the whole-call budget.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// "Download del modello non riuscito (HTTP <status>, intervallo non supportato)"
std::string http_failure_text(long status);

// The head of one ranged response against the range asked for: the status, then Content-Range (206) and
// Content-Length. Header values are the raw bytes received; none when absent.
Result<void> check_response(long status, std::optional<std::string_view> content_range,
                            std::optional<std::string_view> content_length, uint64_t first, uint64_t last,
                            uint64_t total);

// Appends the missing bytes to the partial file from `resume` on. Used by `download`.
Result<void> fetch(const ModelSpec& model_entry, std::string_view partial_path, uint64_t resume,
                   const std::atomic<bool>& cancel, const Reporter& report,
                   const DownloadOptions& options = {});

// Under DISK_OPERATION: verifies an installed file, or resumes (or starts) the partial file, verifies it and
// renames it into place. The installed model file's path.
Result<std::string> download(std::string_view models_dir, const ModelSpec& model_entry,
                             const std::atomic<bool>& cancel, const Reporter& report,
                             const DownloadOptions& options = {});

}  // namespace mail_ai::model
