/*
 * Turns a composed message into an outbox row and looks after the private copies of its
 * attachments on disk. A copy lives at outbox folder, item id, then index and cleaned name;
 * write_copy() creates it there, and read_copy() checks that a stored path still has that shape
 * before opening it. Removal works on a whole item folder, either for one id or for every folder
 * no id claims. Nothing is shared in memory: the item id ties row, folder and copies together.
 */
#include "corvenzo/outbox/queued_mail.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <utility>

#include "base/unicode.hpp"
#include "corvenzo/local_file/local_file.hpp"
#include "mail_core/private_file.hpp"

namespace corvenzo::outbox {

namespace pf = mail_core::private_file;
using base::fail;

std::string write_mail(const QueuedMail& mail) {
  return codec::to_text(mail);
}

base::Result<QueuedMail> read_mail(std::string_view text) {
  return codec::from_text<QueuedMail>(text);
}

// The id must be the one the attachment copies were written under, since discarding a row and
// clearing orphans both find the folder by row id.
OutboxItem item(std::string account_id, base::UtcInstant send_at, bool scheduled, const QueuedMail& mail,
                std::string composer, std::string id, const base::Clock& clock) {
  OutboxItem row;
  row.id = std::move(id);
  row.accountId = std::move(account_id);
  row.sendAt = send_at;
  row.scheduled = scheduled;
  row.status = mail_core::outbox::OutboxStatus::queued;
  row.createdAt = clock.now();
  // Subject and recipients repeat what the mail text holds, so they can be read without parsing
  // it.
  row.subject = mail.subject;
  row.recipients = recipients_text(mail);
  row.mail = write_mail(mail);
  row.composer = std::move(composer);
  return row;
}

std::string recipients_text(const QueuedMail& mail) {
  std::string out;
  // To, Cc and Bcc run together in that order, with Bcc included, so this text is not fit for a
  // message header. A name made only of blanks falls back to the address.
  for (const auto* list : {&mail.to, &mail.cc, &mail.bcc}) {
    for (const auto& a : *list) {
      if (!out.empty()) out += ", ";
      const bool named = a.name && !base::unicode::trim(*a.name).empty();
      out += named ? *a.name : a.address;
    }
  }
  return out;
}

namespace {

// A file name reaches a file manager, a terminal and the attachment list; none of these may be steered by it.
bool unsafe_in_name(char32_t c) {
  // The last two ranges are the Unicode bidirectional embeddings, overrides and isolates, which
  // can make a name display in another order and hide its real extension. NUL falls under the
  // control characters below 0x20.
  return c == '/' || c == ':' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// An extension worth keeping through the length cut: a last dot past the first character with 1 to 16
// characters after it.
constexpr size_t kMaxKeptExtension = 16;

}  // namespace

// Works in three steps: replace unsafe characters, drop leading dots, then cut the length. For
// example "../a:b.pdf" becomes ".._a_b.pdf" and then "_a_b.pdf".
std::string safe_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    const char32_t c = base::unicode::decode_next(name, pos);
    // A malformed byte decodes as U+FFFD without being one.
    const bool malformed = c == 0xFFFD && name.substr(start, pos - start) != "\uFFFD";
    if (malformed || unsafe_in_name(c))
      replaced += '_';
    else
      replaced.append(name.substr(start, pos - start));
  }
  std::string_view rest = replaced;
  // Dropping the dots rules out "." and ".." as well as hidden files. A name of dots alone gives
  // npos, which min() turns into the full size, leaving it empty for the fallback below.
  rest.remove_prefix(std::min(rest.find_first_not_of('.'), rest.size()));
  if (rest.empty()) return "allegato";
  // Length is counted in Unicode scalars, not bytes, so a cut never lands inside a character.
  if (base::unicode::scalar_count(rest) <= kMaxSafeName) return std::string(rest);
  const size_t dot = rest.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = rest.substr(dot);
    // The count includes the dot, hence the minus one. With ".pdf" the length is 3, the stem keeps
    // kMaxSafeName - 4 scalars, and the result is exactly kMaxSafeName long. A trailing dot gives
    // 0 and takes the plain cut.
    const size_t length = base::unicode::scalar_count(extension) - 1;
    if (length >= 1 && length <= kMaxKeptExtension)
      return std::string(base::unicode::prefix_scalars(rest, kMaxSafeName - length - 1)) +
             std::string(extension);
  }
  return std::string(base::unicode::prefix_scalars(rest, kMaxSafeName));
}

namespace {
// Keys must be lower case, because mime_type() lowers the extension before comparing. The array
// size has to be raised with each added entry.
constexpr std::array<std::pair<std::string_view, std::string_view>, 35> kMimeTypes{{
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"rtf", "application/rtf"},
    {"xml", "application/xml"},
    {"json", "application/json"},
    {"ics", "text/calendar"},
    {"eml", "message/rfc822"},
    {"zip", "application/zip"},
    {"rar", "application/vnd.rar"},
    {"7z", "application/x-7z-compressed"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"p7m", "application/pkcs7-mime"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
}};
}  // namespace

// Only the text after the last dot counts: "Scan.PDF" gives application/pdf, while "a.tar.gz"
// looks up "gz", finds nothing and gets the default. The returned view points to static text, so
// it stays valid.
std::string_view mime_type(std::string_view name) {
  constexpr std::string_view kDefault = "application/octet-stream";
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return kDefault;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [e, type] : kMimeTypes)
    if (e == ext) return type;
  return kDefault;
}

// ---- Files
// -----------------------------------------------------------------------------------------------------

std::string outbox_folder(std::string_view data_dir) {
  return pf::join(data_dir, kOutboxFolderName);
}

// Accepts the 36-character UUID layout, hex digits in either case with dashes at 8, 13, 18 and 23.
// An id that passes holds no slash, dot or NUL, so it is one path component that cannot climb out
// of the outbox folder.
bool valid_item_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Joins without checking the id; run valid_item_id() first when the result will touch the disk.
std::string item_folder(std::string_view outbox_dir, std::string_view id) {
  return pf::join(outbox_dir, id);
}

// init() looks up a draft's files under this key. If the text changed, files stored under the old
// key would not be found and their folders would be removed as orphans.
std::string draft_files_key(std::string_view draft_id) {
  return "composer.attachments." + std::string(draft_id);
}

// Matches paths as text, so outbox_dir must be spelled as it was when the copies were written.
// Files outside it are skipped. Two copies of one item yield its id twice, which remove_orphans()
// absorbs in its set.
std::vector<std::string> item_ids_of(std::string_view outbox_dir, const std::vector<QueuedFile>& files) {
  std::vector<std::string> ids;
  const std::string prefix = std::string(outbox_dir) + "/";
  for (const auto& f : files) {
    if (!f.path.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(f.path).substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view id = rest.substr(0, slash);
    if (valid_item_id(id)) ids.emplace_back(id);
  }
  return ids;
}

// The index keeps attachments with equal names apart, as in "0-a.pdf" and "1-a.pdf".
std::string copy_path(std::string_view outbox_dir, std::string_view id, size_t index, std::string_view name) {
  return pf::join(item_folder(outbox_dir, id), std::to_string(index) + "-" + safe_name(name));
}

namespace {

// Owns the descriptor and closes it on every return path; copying is disabled because two owners
// would close it twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The components of a path, read lexically: empty and "." components do not count.
std::vector<std::string_view> components(std::string_view path) {
  // "/a//./b/" gives "a" and "b". A ".." is kept for the caller to judge, and the views point into
  // the path, which must outlive them.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. A zero
// return is an error, as retrying it could loop forever.
base::Result<void> write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t chunk = std::min(bytes.size(), pf::kMaxWriteChunk);
    const ssize_t n = ::write(fd, bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pf::system_error(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Removes the entry `name` of the folder open at `dir`; a folder with its content, anything else (a link
// included) itself. Keeps going after a failure and reports the first.
base::Result<void> remove_entry_at(int dir, const char* name, int depth = 0) {
  struct stat st;
  // An entry that is already gone counts as removed, so a repeated or interrupted removal can
  // succeed.
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? base::Result<void>() : fail(pf::system_error(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return fail(pf::system_error(errno));
    return {};
  }
  // Deep enough that no folder the program made comes near; a deeper tree is left rather than exhausting
  // descriptors.
  if (depth > 32) return fail(pf::system_error(ELOOP));
  // O_NOFOLLOW: should the folder have been swapped for a link since the look above, nothing is entered.
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(pf::system_error(errno));
  // On success the DIR owns the descriptor and closedir() closes it. On failure it is still ours,
  // and errno is saved first because close() may change it.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return fail(pf::system_error(err));
  }
  base::Result<void> first;
  std::vector<std::string> names;
  // All names are read before anything is deleted, since removing entries during a readdir() scan
  // leaves it unspecified what the scan still returns.
  while (auto* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  for (const auto& n : names)
    if (auto r = remove_entry_at(::dirfd(d), n.c_str(), depth + 1); !r && first) first = std::move(r);
  ::closedir(d);
  // If a child stayed behind, this fails too because the folder is not empty; the child's error is
  // kept, as it names the real cause.
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first)
    first = fail(pf::system_error(errno));
  return first;
}

}  // namespace

// The copy gets a cleaned name on disk, while the returned QueuedFile keeps the original name.
base::Result<QueuedFile> write_copy(std::string_view outbox_dir, std::string_view id, size_t index,
                                    std::string_view name, std::string_view bytes) {
  if (!valid_item_id(id)) return fail(std::string(kBadItemId));
  const std::string path = copy_path(outbox_dir, id, index, name);
  if (path.find('\0') != std::string::npos) return fail(pf::nul_in_path_error());
  // The item folder must be a folder of its own, never a link: the copy would land wherever it points, and
  // making it private would change the target's mode. Checked before it is made private and again after.
  const std::string folder = item_folder(outbox_dir, id);
  const auto linked = [&] {
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  if (linked()) return fail(std::string(kBadAttachmentPath));
  if (auto r = pf::prepare_parent(path); !r) return fail(std::move(r.error()));
  if (linked()) return fail(std::string(kBadAttachmentPath));
  int raw;
  do {
    // O_EXCL makes an existing file an error instead of overwriting it, so each id, index and name
    // can be written once.
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, pf::kFileMode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(pf::system_error(errno));
  Fd fd(raw);
  // Order matters: the mode is restricted before the first byte goes in, and success is reported
  // only after the sync.
  auto written = [&]() -> base::Result<void> {
    if (auto r = pf::restrict_existing(path); !r) return r;
    if (auto r = write_whole(fd.fd, bytes); !r) return r;
    return pf::fs::full_sync(fd.fd);
  }();
  // A partial file must not stay, because O_EXCL would then refuse a second attempt at the same
  // path.
  if (!written) {
    ::unlink(path.c_str());
    return fail(std::move(written.error()));
  }
  return QueuedFile{path, std::string(name), bytes.size()};
}

// The path comes from stored data, so it must be exactly the item folder plus one component. For
// folder /d/out/ID, the path /d/out/ID/0-a.pdf passes, while /d/out/ID/../x has one component too
// many.
base::Result<void> copy_path_ok(std::string_view outbox_dir, std::string_view id, std::string_view path) {
  const auto bad = [] { return base::Result<void>(fail(std::string(kBadAttachmentPath))); };
  if (!valid_item_id(id) || path.find('\0') != std::string_view::npos) return bad();
  const std::string folder = item_folder(outbox_dir, id);
  const auto want = components(folder);
  const auto have = components(path);
  if (have.size() != want.size() + 1 || !std::equal(want.begin(), want.end(), have.begin())) return bad();
  // components() drops the leading slash, so absolute and relative paths are told apart here. An
  // empty path has already failed the size test, which keeps front() valid.
  if (have.back() == ".." || (path.front() == '/') != (folder.front() == '/')) return bad();
  for (const auto& c : want)
    if (c == "..") return bad();
  struct stat st;
  // Matching text proves nothing about links, so the folder and then the file are looked at on
  // disk without following one.
  if (::lstat(folder.c_str(), &st) != 0) return fail(pf::system_error(errno));
  if (!S_ISDIR(st.st_mode)) return bad();
  const std::string p(path);
  if (::lstat(p.c_str(), &st) != 0) return fail(pf::system_error(errno));
  if (S_ISLNK(st.st_mode)) return bad();
  return pf::validate_existing(p);
}

base::Result<std::string> read_copy(std::string_view outbox_dir, std::string_view id, const QueuedFile& file,
                                    uint64_t limit) {
  // The lambda joins both failure paths, so a rejected path and a failed read each get the
  // attachment's original name as context.
  auto bytes = [&]() -> base::Result<std::string> {
    if (auto r = copy_path_ok(outbox_dir, id, file.path); !r) return fail(std::move(r.error()));
    return local_file::read_regular_file(file.path, limit);
  }();
  if (!bytes) return fail(std::move(bytes.error()).context(std::string(kAttachmentMissing) + file.name));
  return bytes;
}

base::Result<void> remove_item_folder(std::string_view outbox_dir, std::string_view id) {
  if (!valid_item_id(id)) return fail(std::string(kBadItemId));
  const std::string dir(outbox_dir);
  if (dir.find('\0') != std::string::npos) return fail(pf::nul_in_path_error());
  // Everything below works relative to this descriptor, so the entry examined and the one removed
  // are looked up in the same folder even if its path is renamed meanwhile.
  int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return errno == ENOENT ? base::Result<void>() : fail(pf::system_error(errno));
  Fd fd(raw);
  struct stat st;
  const std::string name(id);
  if (::fstatat(fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? base::Result<void>() : fail(pf::system_error(errno));
  // An item's folder is a folder; whatever else took its name is not the message's to remove.
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kBadAttachmentPath));
  return remove_entry_at(fd.fd, name.c_str());
}

// Whatever row_ids leaves out is deleted, and an empty list clears every folder, so call it only
// with a complete list, including ids still held by drafts. init() returns early when it cannot
// build one.
base::Result<void> remove_orphans(std::string_view outbox_dir, const std::vector<std::string>& row_ids) {
  const std::string dir(outbox_dir);
  if (dir.find('\0') != std::string::npos) return fail(pf::nul_in_path_error());
  int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return fail(pf::system_error(errno));
  DIR* d = ::fdopendir(raw);
  if (!d) {
    const int err = errno;
    ::close(raw);
    return fail(pf::system_error(err));
  }
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const std::set<std::string, std::less<>> owned(row_ids.begin(), row_ids.end());
  for (const auto& n : names) {
    if (owned.contains(base::unicode::make_valid_utf8(n))) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Regular files lying directly in the outbox folder are left alone; unclaimed folders, links
    // and other entries go.
    if (S_ISREG(st.st_mode)) continue;
    // What stays is tried again at the next start.
    (void)remove_entry_at(::dirfd(d), n.c_str());
  }
  ::closedir(d);
  return {};
}

}  // namespace corvenzo::outbox
