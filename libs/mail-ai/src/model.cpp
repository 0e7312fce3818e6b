/*
 * Finds a catalogued model on disk, reports how much of it is present, deletes it, and checks a
 * complete file against its catalogue size and SHA-256. Deletion and verification pass each path
 * through validate_model_path before touching it, while the presence queries rely on lstat alone.
 * Deletion also holds the guard of DISK_OPERATION, a process-wide lock that refuses at once
 * instead of waiting. Failures travel back as Result values, so a caller has to test them.
 */
#include "mail_ai/model.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <vector>

#include "mail_core/private_acl_macos.hpp"
#include "mail_core/private_file.hpp"
#include "mail_platform/openssl_library.hpp"

namespace mail_ai::model {

namespace pf = mail_core::private_file;
using base::Error;
using base::fail;

DiskOperation DISK_OPERATION;

// Never waits. An empty result means either that the mutex is held elsewhere or that broken_ is
// set; delete_files reports both as busy.
std::optional<DiskOperation::Guard> DiskOperation::try_acquire() {
  if (broken_) return std::nullopt;
  if (!mutex_.try_lock()) return std::nullopt;
  // broken_ can change between the first test and the lock, so it is read again with the mutex
  // held. No Guard exists yet on this path, so the unlock is done by hand.
  if (broken_) {
    mutex_.unlock();
    return std::nullopt;
  }
  return std::optional<Guard>(std::in_place, *this);
}

const ModelSpec& ModelSpec::builtin() {
  // Built on the first call and kept until exit, so the returned reference stays valid. The url,
  // size and sha256 describe one exact file and must change together, or verify rejects the
  // download.
  static const ModelSpec model_entry{
      .id = "qwen3-4b-instruct-2507-q4_k_m",
      .name = "Qwen3 4B Instruct",
      .file = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
      .url =
          "https://huggingface.co/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/"
          "a06e946bb6b655725eafa393f4a9745d460374c9/Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
      .sha256 = "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597",
      .license = "Apache-2.0",
      .license_url = "https://huggingface.co/Qwen/Qwen3-4B-Instruct-2507/blob/main/LICENSE",
      .size = 2'497'281'120ULL,
      .memory_gb = 3.5f,
  };
  return model_entry;
}

std::string ModelSpec::model_path(std::string_view models_dir) const {
  return pf::join(models_dir, file);
}
std::string ModelSpec::partial_path(std::string_view models_dir) const {
  return pf::join(models_dir, file + ".part");
}

namespace {

// lstat describes a symbolic link itself, so the S_ISREG tests in the callers turn down a link
// even if its target is a regular file. Any failure gives an empty result, not just a missing
// file.
std::optional<struct stat> lstat_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The mode and the ACL are changed only once validate_existing has accepted the path; chmod itself
// follows symbolic links.
Result<void> restrict_file(const std::string& path) {
  if (auto r = pf::validate_existing(path); !r) return r;
  if (::chmod(path.c_str(), 0600) != 0) return fail(pf::system_error(errno));
  return mail_core::private_acl_macos::clear(path);
}

// Closes the descriptor on every return path. It must not be copied: the implicit copy would close
// the same descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { mail_platform::openssl()->EVP_MD_CTX_free(ctx); }
};

}  // namespace

// Compares type and size only. A file of the right length with wrong bytes passes here and is
// caught by verify.
bool ModelSpec::is_installed(std::string_view models_dir) const {
  auto st = lstat_of(model_path(models_dir));
  return st && S_ISREG(st->st_mode) && static_cast<uint64_t>(st->st_size) == size;
}

uint64_t ModelSpec::partial_len(std::string_view models_dir) const {
  auto st = lstat_of(partial_path(models_dir));
  if (!st || !S_ISREG(st->st_mode)) return 0;
  // Capped at the catalogue size, so size minus this value cannot wrap around.
  return std::min<uint64_t>(static_cast<uint64_t>(st->st_size), size);
}

// Stops at the first failure, so an error on the model file leaves the partial file in place. A
// file that is already absent counts as deleted.
Result<void> ModelSpec::delete_files(std::string_view models_dir) const {
  auto guard = DISK_OPERATION.try_acquire();
  if (!guard) return fail(std::string(kBusy));
  for (const std::string& path : {model_path(models_dir), partial_path(models_dir)}) {
    if (auto r = validate_model_path(path); !r) return r;
    if (lstat_of(path)) {
      if (auto r = restrict_file(path); !r) return r;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(pf::system_error(errno).context(std::string(kCannotDelete) + path));
    }
  }
  return {};
}

Result<void> validate_model_path(std::string_view path_view) {
  const std::string path(path_view);
  // c_str() ends at the first NUL, so the system calls would otherwise act on a shorter path than
  // the one passed in.
  if (path.find('\0') != std::string::npos) return fail(pf::nul_in_path_error());
  if (auto r = pf::prepare_parent(path); !r) return r;
  const std::string parent = pf::parent_directory(path);
  if (auto st = lstat_of(parent); st && S_ISLNK(st->st_mode)) return fail(std::string(kFolderIsLink));
  struct stat st {};
  // A missing file is accepted, which lets callers check a path before anything is there. Only
  // ENOENT counts as missing; other errors are returned.
  if (::lstat(path.c_str(), &st) == 0) return pf::validate_existing(path);
  if (errno == ENOENT) return {};
  return fail(pf::system_error(errno));
}

Result<void> prepare_model_path(std::string_view path_view) {
  if (auto r = validate_model_path(path_view); !r) return r;
  const std::string path(path_view);
  if (!lstat_of(path)) return {};
  return restrict_file(path);
}

// The header must match the expected text exactly. With first 100, last 199 and total 1000 only
// "bytes 100-199/1000" passes; last 1000 fails because offsets start at zero.
Result<void> validate_range_end(std::optional<std::string_view> content_range, uint64_t first, uint64_t last,
                                uint64_t total) {
  if (content_range && first <= last && last < total &&
      *content_range ==
          "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total)) {
    return {};
  }
  return fail(std::string(kBadRange));
}

Result<void> verify_installed(std::string_view path, const std::atomic<bool>& cancel,
                              const ModelSpec& model_entry) {
  auto name = pf::file_name(path);
  if (!name || *name != model_entry.file) return fail(std::string(kNotInCatalogue));
  return verify(model_entry, path, cancel);
}

Result<void> verify(const ModelSpec& model_entry, std::string_view path_view,
                    const std::atomic<bool>& cancel) {
  if (auto r = validate_model_path(path_view); !r) return r;
  const std::string path(path_view);
  // O_NOFOLLOW: the file checked must be the file vetted above, not what a link swapped in since points to.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (file.fd < 0) return fail(pf::system_error(errno).context(std::string(kNotFound)));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(pf::system_error(errno));
  if (static_cast<uint64_t>(st.st_size) != model_entry.size) return fail(std::string(kIncomplete));

  std::vector<unsigned char> buffer(kVerifyBuffer);
  const mail_platform::OpenSsl* ssl = mail_platform::openssl();
  if (!ssl) return fail(std::string(mail_platform::kOpenSslMissing));
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(ssl->EVP_MD_CTX_new());
  if (!digest || ssl->EVP_DigestInit_ex(digest.get(), ssl->EVP_sha256(), nullptr) != 1) {
    return fail(std::string(kCorrupt));
  }
  uint64_t total = 0;
  bool first = true;
  for (;;) {
    // Polled once per buffer, so a cancel takes effect after at most one more read and hash step.
    if (cancel.load()) return fail(Cancelled::error());
    ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pf::system_error(errno));
    }
    if (n == 0) break;
    const uint64_t got = static_cast<uint64_t>(n);
    total = total > UINT64_MAX - got ? UINT64_MAX : total + got;
    // The file can grow after fstat, so reading stops as soon as the count passes the catalogue
    // size. The saturating sum above keeps the count from wrapping to a small value.
    if (total > model_entry.size) return fail(std::string(kChanged));
    if (first) {
      // The magic is tested on the first read, which must bring at least four bytes, so a wrong
      // kind of file is refused before the rest is hashed.
      if (n < 4 || std::string_view(reinterpret_cast<const char*>(buffer.data()), 4) != "GGUF") {
        return fail(Error(std::string(kNotGguf), kBadModelFile));
      }
      first = false;
    }
    ssl->EVP_DigestUpdate(digest.get(), buffer.data(), got);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  ssl->EVP_DigestFinal_ex(digest.get(), md, &md_len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < md_len; ++i) {
    // High half first, in lower case to match the catalogue: byte 0xA7 becomes "a7".
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 15]);
  }
  // A file that shrank during the read ends short. That error lacks the kBadModelFile code, which
  // the hash mismatch below carries.
  if (total != model_entry.size) return fail(std::string(kCorrupt));
  if (hex != model_entry.sha256) return fail(Error(std::string(kCorrupt), kBadModelFile));
  return {};
}

}  // namespace mail_ai::model
