// Staging an update: where it goes, the private staging folder, and the walk over the unpacked bundle.

#include "corvenzo/updater/stage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "corvenzo/i18n/catalog.hpp"
#include "mail_platform/openssl_library.hpp"

namespace corvenzo::updater {

namespace {

namespace fs = std::filesystem;

// The error code is a parameter because a later call, such as the closing of a folder, may
// overwrite errno before the message is built.
base::Error system_error(const std::string& what, int code) {
  return base::Error(std::string(std::strerror(code)) + " (" + what + ")");
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  const mail_platform::OpenSsl* ssl = mail_platform::openssl();
  if (!ssl || ssl->RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // OpenSSL's generator does not fail once seeded; should it, or be missing, the names still must not
    // repeat.
    std::random_device device;
    // Overwrites the whole buffer, whatever the failed call left in it, keeping the low eight bits
    // of each value drawn.
    for (char& c : out)
      c = static_cast<char>(device());
  }
  return out;
}

// Splits a path into its names, dropping the root and the empty part that a trailing slash leaves:
// "/a/b/" gives "a" and "b".
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& part : fs::path(path))
    if (part != "/" && !part.empty()) out.push_back(part.string());
  return out;
}

// `path` equals `root` or lies below it; both absolute and resolved.
bool inside(const std::string& path, const std::vector<std::string>& root) {
  // Comparing whole names rather than text keeps "/x/App.app2" from passing as part of
  // "/x/App.app". The size check comes first because std::equal would otherwise read past the end
  // of the shorter list.
  const auto parts = components(path);
  if (parts.size() < root.size()) return false;
  return std::equal(root.begin(), root.end(), parts.begin());
}

// Follows every link and needs the path to exist, so a dangling link gives nullopt. The error is
// written only on failure.
std::optional<std::string> resolved(const std::string& path, int* error = nullptr) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return std::string(buffer);
}

// Cleanup is best effort: a failure here is dropped so that it cannot replace the error that led
// to it. Links inside the tree are removed, not followed.
void remove_tree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

base::Error invalid_path() {
  return base::Error(std::string(i18n::source("percorso dell'app non valido")));
}

}  // namespace

// ---- Target

bool writable(const std::string& folder) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string bytes = random_bytes(12);
  std::string name = ".tmp";
  for (char b : bytes)
    name.push_back(kChars[static_cast<unsigned char>(b) % 62]);
  const std::string path = (fs::path(folder) / name).string();
  // Creating a file asks the system the real question, including read-only volumes. O_EXCL makes
  // the call fail if the name is taken, so the unlink below removes just the file made here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

// Pairs the bundle as it runs now with the place the new one goes. Normally both are the same
// path, and its parent must be writable. An app run from "/Volumes/Disk/Corvenzo.app" goes to
// "/Applications/Corvenzo.app" when applications is "/Applications".
base::Result<Target> target_for(const std::string& bundle, const std::string& applications,
                                const WritableCheck& is_writable) {
  const fs::path path(bundle);
  const fs::path name = path.filename();
  // A path that ends in a slash has an empty file name and is refused too.
  if (name.empty() || name == "." || name == "..") return base::fail(invalid_path());
  // macOS runs a quarantined app from a temporary read-only copy under AppTranslocation, and
  // mounted disk images appear under /Volumes, so replacing the bundle in place is not an option
  // for these.
  if (bundle.find("/AppTranslocation/") != std::string::npos || bundle.starts_with("/Volumes/")) {
    if (!is_writable(applications))
      return base::fail(
          std::string(i18n::source("sposta Corvenzo nella cartella Applicazioni per aggiornarlo")));
    return Target{bundle, (fs::path(applications) / name).string()};
  }
  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return base::fail(invalid_path());
  if (!is_writable(parent.string()))
    return base::fail("non hai i permessi per aggiornare Corvenzo in " + parent.string());
  return Target{bundle, bundle};
}

std::optional<std::string> running_executable() {
#ifdef __APPLE__
  uint32_t size = 0;
  // With a size of 0 this call just stores the length needed, terminator included, and the second
  // call fills the buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  path.resize(std::strlen(path.c_str()));
  return resolved(path);
#else
  return resolved("/proc/self/exe");
#endif
}

// Works on the text of the path alone, going up three levels:
// "/Applications/Corvenzo.app/Contents/MacOS/Corvenzo" gives "/Applications/Corvenzo.app". An
// executable outside such a layout gives nullopt.
std::optional<std::string> bundle_of(const std::string& executable) {
  const fs::path exe(executable);
  const fs::path bundle = exe.parent_path().parent_path().parent_path();
  if (bundle.empty() || bundle.extension() != ".app") return std::nullopt;
  return bundle.string();
}

// ---- Staging

std::string temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
#ifdef __APPLE__
  char buffer[PATH_MAX];
  const size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  // confstr returns the length it needs with the terminator, or 0 without a value; more than the
  // buffer means the text was cut, so "/tmp" is used.
  if (n > 0 && n <= sizeof buffer) return buffer;
#endif
  return "/tmp";
}

std::string random_uuid() {
  std::string b = random_bytes(16);
  // These two lines set the version 4 and variant bits of a random UUID: a byte 0xAB becomes 0x4B
  // here, and 0xFF becomes 0xBF in the next line.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before these bytes give the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[static_cast<unsigned char>(b[i]) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(b[i]) & 15]);
  }
  return out;
}

base::Result<std::string> single_app(const std::string& extracted) {
  DIR* dir = ::opendir(extracted.c_str());
  if (dir == nullptr) return base::fail(system_error(extracted, errno));
  std::vector<std::string> found;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || fs::path(name).extension() != ".app") continue;
    struct stat st {};
    // The link itself is examined, so a link named like an app does not count as one. Other
    // entries beside the app are ignored, while no app or two of them is an error.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      found.push_back((fs::path(extracted) / name).string());
  }
  ::closedir(dir);
  if (found.size() != 1)
    return base::fail(std::string(i18n::source("il pacchetto non contiene un'unica app")));
  return found.front();
}

// Visits the tree with a stack of folders instead of recursion, so one directory is open at a
// time. The first entry that breaks a rule ends the walk with its error.
base::Result<void> walk_bundle(const std::string& bundle) {
  int error = 0;
  // The root is resolved because link targets are compared with it in resolved form; a link in the
  // temporary folder's own path would otherwise make inner links look external.
  const auto root = resolved(bundle, &error);
  if (!root) return base::fail(system_error(bundle, error));
  const auto root_parts = components(*root);
  std::vector<std::string> stack{*root};
  uint64_t count = 0;
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return base::fail(system_error(folder, errno));
    // Errors are kept here and the loop is left by break, so that the directory is closed before
    // returning.
    base::Result<void> outcome;
    for (;;) {
      // readdir returns null both at the end and on failure; errno tells them apart only if it was
      // cleared before the call.
      errno = 0;
      dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) outcome = base::fail(system_error(folder, errno));
        break;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // The count runs over the whole bundle, folders and links included. Exactly
      // kMaxBundleEntries entries still pass.
      if (++count > kMaxBundleEntries) {
        outcome = base::fail(std::string(i18n::source("troppi file nel pacchetto")));
        break;
      }
      const std::string path = folder + "/" + e->d_name;
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        outcome = base::fail(system_error(path, errno));
        break;
      }
      if (S_ISDIR(st.st_mode)) {
        // Only real folders are pushed, never links to folders, so a link that points back up
        // cannot make the walk loop.
        stack.push_back(path);
      } else if (S_ISLNK(st.st_mode)) {
        const auto target = resolved(path, &error);
        if (!target) {
          outcome = base::fail(system_error(path, error));
          break;
        }
        if (!inside(*target, root_parts)) {
          outcome = base::fail(std::string(i18n::source("collegamento esterno nel pacchetto")));
          break;
        }
      } else if (!S_ISREG(st.st_mode)) {
        outcome = base::fail(std::string(i18n::source("file speciale nel pacchetto")));
        break;
      }
    }
    ::closedir(dir);
    if (!outcome) return outcome;
  }
  return {};
}

// Runs the steps in a fixed order, each relying on the one before. Once the work folder exists,
// every failure goes through `failed`, which deletes it; on success its path is handed over in
// Staged and the folder stays on disk.
base::Result<Staged> stage(const Payload& payload, const std::string& version, const Target& target,
                           std::atomic<uint64_t>& progress, const StageOptions& options) {
  // 1-5: nothing is requested or created before the description is proven.
  if (auto verified = verify_payload(payload, version, options.public_key); !verified)
    return base::fail(std::move(verified.error()));
  // 6.
  const std::string base = options.temp_folder.empty() ? temp_folder() : options.temp_folder;
  const std::string work = (fs::path(base) / ("corvenzo-update-" + random_uuid())).string();
  // Mode 0700 keeps other users out, and mkdir fails on an existing name, so the folder is new.
  if (::mkdir(work.c_str(), 0700) != 0) return base::fail(system_error(work, errno));
  auto failed = [&work](base::Error e) -> base::Result<Staged> {
    remove_tree(work);
    return base::fail(std::move(e));
  };
  // 7.
  const std::string zip = work + "/update.zip";
  if (auto got = download(payload, zip, progress, options.request); !got)
    return failed(std::move(got.error()));
  // 8.
  const std::string extracted = work + "/extracted";
  if (::mkdir(extracted.c_str(), 0700) != 0) return failed(system_error(extracted, errno));
  if (auto unpacked = unpack(zip, extracted); !unpacked) return failed(std::move(unpacked.error()));
  // 9.
  ::unlink(zip.c_str());
  // 10-12.
  auto app = single_app(extracted);
  if (!app) return failed(std::move(app.error()));
  // The walk comes before check_bundle, which thus receives a bundle whose links all resolve
  // inside it.
  if (auto walked = walk_bundle(*app); !walked) return failed(std::move(walked.error()));
  // 13.
  if (auto checked = check_bundle(*app, target.bundle, version, options.tools); !checked)
    return failed(std::move(checked.error()));
  // 14.
  return Staged{version, Staged::Unpacked{*app, target.destination, work}};
}

// ---- The demo

void sleep_for(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

// Plays an update without touching network or disk. Progress counts steps from 1 to
// kSimulatedSteps, not bytes, and the result carries no unpacked bundle. Waiting goes through
// `sleep`, so the caller sets the pace.
Staged simulate(const std::string& version, std::atomic<uint64_t>& progress, const Sleeper& sleep) {
  for (int step = 1; step <= kSimulatedSteps; ++step) {
    sleep(kSimulatedStep);
    progress.store(static_cast<uint64_t>(step), std::memory_order_relaxed);
  }
  sleep(kSimulatedCheck);
  return Staged{version, std::nullopt};
}

}  // namespace corvenzo::updater
