// The package download: written to a new private file while it is hashed, so the package is never read
// back; size and digest are compared only after the file is on the device.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/unicode.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/updater/updater.hpp"
#include "mail_platform/openssl_library.hpp"

namespace corvenzo::updater {

namespace {

base::Error system_error(const std::string& what, int code) {
  return base::Error(std::string(std::strerror(code)) + " (" + what + ")");
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { mail_platform::openssl()->EVP_MD_CTX_free(c); }
};

base::Result<void> write_all(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(system_error(path, errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

base::Result<void> full_sync(int fd, const std::string& path) {
  for (;;) {
#ifdef __APPLE__
    const int r = ::fcntl(fd, F_FULLFSYNC);
#else
    const int r = ::fsync(fd);
#endif
    if (r == 0) return {};
    if (errno != EINTR) return base::fail(system_error(path, errno));
  }
}

std::string lower_hex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

base::Result<void> download(const Payload& payload, const std::string& path, std::atomic<uint64_t>& progress,
                            const RequestOptions& options) {
  // 1-2.
  if (!allowed_url(payload.url))
    return base::fail(std::string(i18n::source("indirizzo del pacchetto non sicuro")));
  if (payload.size < 1 || payload.size > kMaxPackageSize)
    return base::fail(std::string(i18n::source("dimensione del pacchetto non valida")));

  // 4-5. The file is created when the answer's first byte arrives, that is once the request has succeeded.
  Fd file;
  const mail_platform::OpenSsl* ssl = mail_platform::openssl();
  if (!ssl) return base::fail(std::string(mail_platform::kOpenSslMissing));
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(ssl->EVP_MD_CTX_new());
  if (!digest || ssl->EVP_DigestInit_ex(digest.get(), ssl->EVP_sha256(), nullptr) != 1)
    return base::fail(std::string("SHA-256 non disponibile"));
  bool opened = false;
  uint64_t total = 0;
  // The client hands the body on in pieces of at most kDownloadPiece bytes from its one receive buffer.
  auto sink = [&](std::string_view piece) -> base::Result<void> {
    if (!opened) {
      file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (file.fd < 0) return base::fail(system_error(path, errno));
      opened = true;
    }
    total += piece.size();
    if (total > payload.size)
      return base::fail(std::string(i18n::source("pacchetto più grande del previsto")));
    ssl->EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
    if (auto w = write_all(file.fd, piece.data(), piece.size(), path); !w) return w;
    progress.store(total, std::memory_order_relaxed);
    return {};
  };
  // 3. One byte more than the size lets the client stop a longer body as the size check would.
  auto answered = request(payload.url, kPackageBudget, sink, static_cast<size_t>(payload.size) + 1, options);
  if (!answered) return base::fail(std::move(answered.error()));
  if (!opened) {
    // An empty body still leaves its (empty) file, as a longer one would.
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.fd < 0) return base::fail(system_error(path, errno));
  }
  // 7.
  if (auto s = full_sync(file.fd, path); !s) return s;
  if (total != payload.size) return base::fail(std::string(i18n::source("download incompleto")));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned md_size = 0;
  ssl->EVP_DigestFinal_ex(digest.get(), md, &md_size);
  if (!equal_ignoring_case(lower_hex(md, md_size), base::unicode::trim(payload.sha256)))
    return base::fail(std::string(i18n::source("impronta del pacchetto non corrispondente")));
  return {};
}

}  // namespace corvenzo::updater
