/*
 * Brings a model file onto disk and puts it under its final name only after verification.
 * download() holds the one disk-operation slot throughout, returns early for an installed copy
 * that verifies, and otherwise lets fetch() fill a partial file before verifying and renaming it.
 * fetch() asks for the missing bytes range by range; check_response() judges each response head
 * before on_body appends through write_all(). The partial file's length is the record of progress
 * between attempts, so its bytes must stay an unbroken prefix of the model.
 */
#include "mail_ai/download.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "mail_core/private_file.hpp"

namespace mail_ai::model {

namespace pf = mail_core::private_file;
using base::Error;
using base::fail;

namespace {

// Header text as the checks read it: printable ASCII and tabs only, else as good as absent.
std::optional<std::string_view> readable(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return value;
}

// The whole text has to be the number. std::from_chars takes neither blanks nor a plus sign, so
// one leading '+' is removed by hand: "+12" gives 12, while "12 ", "++12" and a value beyond 64
// bits give nothing.
std::optional<uint64_t> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write() may take fewer bytes than offered, so the loop goes on with the rest until none is left.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A return of zero sets no errno, so it is reported as ENOSPC.
    if (n <= 0) return fail(pf::system_error(n < 0 ? errno : ENOSPC).context(std::string(kDiskFull)));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string http_failure_text(long status) {
  return "Download del modello non riuscito (HTTP " + std::to_string(status) + ", intervallo non supportato)";
}

// `first` and `last` are inclusive offsets. A 200 carries the file from byte 0, so it passes only
// when the request covered everything: for a total of 100 that is 0 to 99. Appending such a body
// at offset 40 would spoil the partial file.
Result<void> check_response(long status, std::optional<std::string_view> content_range,
                            std::optional<std::string_view> content_length, uint64_t first, uint64_t last,
                            uint64_t total) {
  if (status == 206) {
    if (auto r = validate_range_end(readable(content_range), first, last, total); !r) return r;
  } else if (!(status == 200 && first == 0 && total > 0 && last == total - 1)) {
    return fail(http_failure_text(status));
  }
  // A missing or unreadable length is no failure; only a number that disagrees is, so 0 to 99 must
  // announce 100. The bytes that really arrive are counted in fetch().
  if (auto text = readable(content_length)) {
    if (auto length = unsigned_decimal(*text); length && *length != last - first + 1) {
      return fail(std::string(kBadLength));
    }
  }
  return {};
}

// `resume` must equal the partial file's length: O_APPEND writes at the end of the file, while the
// requested offsets are computed from `resume`.
Result<void> fetch(const ModelSpec& model_entry, std::string_view partial_view, uint64_t resume,
                   const std::atomic<bool>& cancel, const Reporter& report, const DownloadOptions& options) {
  auto now = options.now ? options.now : [] { return std::chrono::steady_clock::now(); };
  const auto started = now();
  mail_platform::http::Options http_options = options.http;
  http_options.user_agent = std::string(kUserAgent);
  http_options.buffer_size = kReadBuffer;
  const mail_platform::http::Client client(std::move(http_options));
  // https only, libcurl's own name resolution, redirects followed at most five times.
  mail_platform::http::Policy policy;
  policy.schemes = {"https"};
  policy.max_redirects = 5;

  const std::string partial(partial_view);
  if (auto r = prepare_model_path(partial); !r) return r;
  // Appending only, never through a link; a file that appears meanwhile is not taken over.
  Fd file{::open(partial.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0 && errno == ENOENT) {
    file.fd = ::open(partial.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_CREAT | O_EXCL, 0600);
  }
  if (file.fd < 0) return fail(pf::system_error(errno).context(std::string(kCannotWrite)));
  if (auto r = pf::restrict_existing(partial); !r) return r;

  const uint64_t total = model_entry.size;
  auto tell = [&] {
    if (report) report(Progress::bytes(resume, total));
  };
  tell();
  while (resume < total) {
    if (cancel.load()) return fail(Cancelled::error());
    if (now() - started > kFetchBudget) return fail(std::string(kTooSlow));
    // Saturates instead of wrapping around. With kRangeBytes at 100, a total of 250 and resume at
    // 200, end is 300 and last becomes 249.
    const uint64_t end = resume > UINT64_MAX - kRangeBytes ? UINT64_MAX : resume + kRangeBytes;
    const uint64_t last = std::min(end, total) - 1;
    // Kept apart because `resume` moves with each body chunk, while the head is compared with the
    // range as requested.
    const uint64_t first = resume;
    auto on_head = [&](const mail_platform::http::Response& head) -> Result<void> {
      if (auto r = check_response(head.status, head.header("Content-Range"), head.header("Content-Length"),
                                  first, last, total);
          !r) {
        return r;
      }
      if (cancel.load()) return fail(Cancelled::error());
      return {};
    };
    auto on_body = [&](std::string_view bytes) -> Result<void> {
      // Counts what the range still allows: with 60 bytes of 0 to 99 received, a chunk of 41 is
      // refused before any of it is written.
      if (bytes.size() > last + 1 - resume) return fail(std::string(kTooLarge));
      if (auto r = write_all(file.fd, bytes); !r) return r;
      resume += bytes.size();
      tell();
      if (cancel.load()) return fail(Cancelled::error());
      return {};
    };
    // A content coding would make lengths and offsets count encoded bytes, hence "identity".
    auto outcome = client.get(model_entry.url,
                              {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)},
                               {"Accept-Encoding", "identity"}},
                              on_head, on_body, policy);
    if (!outcome) {
      auto& failure = outcome.error();
      // Errors raised by on_head or on_body already carry their own message and pass through
      // unchanged.
      if (failure.kind == mail_platform::http::FailureKind::Callback) return fail(std::move(failure.error));
      return fail(
          std::move(failure.error).context(std::string(failure.head_seen ? kInterrupted : kUnreachable)));
    }
    // A transfer can end without an error and still be short. What arrived stays in the partial
    // file for the next attempt.
    if (resume != last + 1) return fail(std::string(kInterruptedRetry));
  }
  if (auto r = pf::fs::full_sync(file.fd); !r) return r;
  return {};
}

Result<std::string> download(std::string_view models_dir, const ModelSpec& model_entry,
                             const std::atomic<bool>& cancel, const Reporter& report,
                             const DownloadOptions& options) {
  auto guard = DISK_OPERATION.try_acquire();
  if (!guard) return fail(std::string(kBusy));
  if (cancel.load()) return fail(Cancelled::error());
  const std::string model_path = model_entry.model_path(models_dir);
  if (auto r = prepare_model_path(model_path); !r) return fail(std::move(r.error()));
  if (model_entry.is_installed(models_dir)) {
    auto checked = verify(model_entry, model_path, cancel);
    if (checked) return model_path;
    // A damaged file would fail every load and every later attempt; it goes, and the download starts over.
    if (!is_bad_model_file(checked.error())) return fail(std::move(checked.error()));
    ::unlink(model_path.c_str());
  }
  const std::string partial = model_entry.partial_path(models_dir);
  if (auto r = prepare_model_path(partial); !r) return fail(std::move(r.error()));
  uint64_t resume = 0;
  struct stat st {};
  // With no partial file lstat fails and resume stays 0. A length equal to the model's size skips
  // the network and goes straight to verification.
  if (::lstat(partial.c_str(), &st) == 0) resume = static_cast<uint64_t>(st.st_size);
  if (resume > model_entry.size) {
    if (::unlink(partial.c_str()) != 0) return fail(pf::system_error(errno));
    resume = 0;
  }
  if (resume < model_entry.size) {
    if (auto r = fetch(model_entry, partial, resume, cancel, report, options); !r)
      return fail(std::move(r.error()));
  }
  if (report) report(Progress::verifying());
  if (auto r = verify(model_entry, partial, cancel); !r) {
    // A cancelled check says nothing about the bytes, so they are kept. After any other failure
    // the file goes, or the next attempt would find it complete and fail again.
    if (!is_cancelled(r.error())) ::unlink(partial.c_str());
    return fail(std::move(r.error()));
  }
  if (::rename(partial.c_str(), model_path.c_str()) != 0) {
    return fail(pf::system_error(errno).context(std::string(kCannotFinish)));
  }
  // The file is complete under its name; a failed folder sync only leaves the rename's timing to the system.
  (void)pf::fs::sync_directory(std::string(models_dir));
  return model_path;
}

}  // namespace mail_ai::model
