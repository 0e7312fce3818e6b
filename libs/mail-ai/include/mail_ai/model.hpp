#pragma once
// The one language model the program knows: its catalogue entry, where its file and partial download lie
// under the models folder, the checks that keep those paths to the user alone, and the full check of a
// downloaded file.

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "mail_ai/cancel.hpp"

namespace mail_ai::model {

using base::Result;

struct ModelSpec {
  std::string id;
  std::string name;
  std::string file;
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string license;
  std::string license_url;
  uint64_t size = 0;
  float memory_gb = 0;

  // The built-in entry.
  static const ModelSpec& builtin();

  std::string model_path(std::string_view models_dir) const;
  std::string partial_path(std::string_view models_dir) const;

  // A regular file (not a link) of exactly `size` bytes; the content is not read.
  bool is_installed(std::string_view models_dir) const;
  // The partial file's length, at most `size`; 0 when it is missing or not a regular file.
  uint64_t partial_len(std::string_view models_dir) const;
  // Removes the model file and then the partial file, under DISK_OPERATION taken without waiting.
  Result<void> delete_files(std::string_view models_dir) const;
};

// Held by the download and by the removal for their whole run, always taken without waiting. It guards no
// data. `DiskOperation::try_lock` fails when it is held or broken.
class DiskOperation {
 public:
  // Holds the lock; an exception unwinding through it breaks the lock for the life of the process.
  class Guard {
   public:
    explicit Guard(DiskOperation& op) : op_(&op), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept : op_(std::exchange(other.op_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (!op_) return;
      if (std::uncaught_exceptions() > exceptions_) op_->broken_ = true;
      op_->mutex_.unlock();
    }

   private:
    DiskOperation* op_;
    int exceptions_;
  };

  // None when another holder has it or it is broken.
  std::optional<Guard> try_acquire();
  bool broken() const { return broken_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};
extern DiskOperation DISK_OPERATION;

inline constexpr std::string_view kNotInCatalogue = "Modello non presente nel catalogo verificato";
inline constexpr std::string_view kFolderIsLink = "La cartella del modello non può essere un collegamento";
inline constexpr std::string_view kNotFound = "Modello non trovato";
inline constexpr std::string_view kIncomplete = "Il modello scaricato è incompleto";
inline constexpr std::string_view kChanged = "Il modello è cambiato durante la verifica";
inline constexpr std::string_view kNotGguf = "Il file scaricato non è un modello valido";
inline constexpr std::string_view kCorrupt =
    "Il modello scaricato è danneggiato (controllo di integrità non superato)";
inline constexpr std::string_view kBadRange = "Intervallo della risposta del modello non valido";
inline constexpr std::string_view kBusy = "Download del modello ancora in corso";
inline constexpr std::string_view kCannotDelete = "Impossibile eliminare ";

// The kind of the two verification failures that say the file itself is not the model ("GGUF" signature or
// digest): such a file cannot be loaded however often it is tried, and only a new download mends it.
inline constexpr base::ErrorKind kBadModelFile{"BadModelFile"};
inline bool is_bad_model_file(const base::Error& error) {
  return error.kind() == &kBadModelFile;
}

inline constexpr size_t kVerifyBuffer = 4 * 1024 * 1024;

// The parent folder private (created 0700 when missing) and not a link; the path, when it exists, a private
// regular file.
Result<void> validate_model_path(std::string_view path);
// validate_model_path, then, when the file exists, mode 0600 and its extended ACL cleared.
Result<void> prepare_model_path(std::string_view path);
// The Content-Range of a partial response must be exactly the range asked for, inside `total`.
Result<void> validate_range_end(std::optional<std::string_view> content_range, uint64_t first, uint64_t last,
                                uint64_t total);
// The file's name must be the entry's; then `verify`.
Result<void> verify_installed(std::string_view path, const std::atomic<bool>& cancel,
                              const ModelSpec& model_entry = ModelSpec::builtin());
// Size, "GGUF" magic and SHA-256 of the whole file, read in 4 MiB pieces; the flag is read before each.
Result<void> verify(const ModelSpec& model_entry, std::string_view path, const std::atomic<bool>& cancel);

}  // namespace mail_ai::model
