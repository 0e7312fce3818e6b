// Unpacking the package. On macOS the system's own tool does it; elsewhere libarchive does, with its checks
// against entries that would land outside the folder. Its "no absolute paths" check cannot be used as such
// here: the entries are written below an absolute folder, so every final path is absolute. The entry's own
// name is checked for that (and for "..") before the folder is put in front of it; the link check then
// covers the whole final path.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/updater/stage.hpp"

#ifndef __APPLE__
#include "archive_library.hpp"
#endif

namespace corvenzo::updater {

#ifdef __APPLE__

base::Result<void> unpack(const std::string& archive, const std::string& into) {
  return run("/usr/bin/ditto", {"-x", "-k", archive, into});
}

#else

namespace {

struct ReadDeleter {
  const ArchiveApi* api;
  void operator()(struct archive* a) const { api->archive_read_free(a); }
};
struct WriteDeleter {
  const ArchiveApi* api;
  void operator()(struct archive* a) const { api->archive_write_free(a); }
};

std::string message_of(const ArchiveApi& api, struct archive* a, const char* fallback) {
  const char* text = api.archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

// What the secure-extraction flags would say of the entry's own name.
std::optional<std::string> unsafe_name(std::string_view name) {
  if (name.empty()) return std::string("Invalid empty pathname");
  if (name.front() == '/') return std::string("Path is absolute");
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return std::string("Path contains '..'");
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

base::Result<void> unpack(const std::string& archive, const std::string& into) {
  // Resolved, so that the link check does not trip over a link in the temporary folder's own path.
  char buffer[PATH_MAX];
  if (::realpath(into.c_str(), buffer) == nullptr)
    return base::fail(std::string(std::strerror(errno)) + " (" + into + ")");
  const std::string root = buffer;

  const ArchiveApi* api = archive_api();
  if (!api) return base::fail(std::string("libarchive: cannot be loaded"));
  const ArchiveApi& a = *api;
  std::unique_ptr<struct archive, ReadDeleter> in(a.archive_read_new(), ReadDeleter{api});
  std::unique_ptr<struct archive, WriteDeleter> out(a.archive_write_disk_new(), WriteDeleter{api});
  if (!in || !out) return base::fail(std::string("libarchive: out of memory"));
  a.archive_read_support_format_zip(in.get());
  // No owners and no permissions beyond the umask's: set-id bits are never restored.
  a.archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (a.archive_read_open_filename(in.get(), archive.c_str(), 65536) != ARCHIVE_OK)
    return base::fail(message_of(a, in.get(), "cannot open the archive"));
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = a.archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return base::fail(message_of(a, in.get(), "cannot read the archive"));
    const char* raw = a.archive_entry_pathname(entry);
    const std::string name = raw != nullptr ? raw : "";
    const auto type = a.archive_entry_filetype(entry);
    if (a.archive_entry_hardlink(entry) != nullptr ||
        (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
      return base::fail(std::string(i18n::source("file speciale nel pacchetto")));
    if (auto unsafe = unsafe_name(name)) return base::fail(*unsafe + ": " + name);
    a.archive_entry_set_pathname(entry, (root + "/" + name).c_str());
    a.archive_entry_set_perm(entry, a.archive_entry_perm(entry) & 0777);
    if (a.archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return base::fail(message_of(a, out.get(), "cannot write an entry"));
    if (type == AE_IFREG && a.archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int d = a.archive_read_data_block(in.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return base::fail(message_of(a, in.get(), "cannot read the archive"));
        if (a.archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return base::fail(message_of(a, out.get(), "cannot write an entry"));
      }
    }
    if (a.archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return base::fail(message_of(a, out.get(), "cannot write an entry"));
  }
  if (a.archive_write_close(out.get()) < ARCHIVE_WARN)
    return base::fail(message_of(a, out.get(), "cannot write an entry"));
  return {};
}

#endif

}  // namespace corvenzo::updater
