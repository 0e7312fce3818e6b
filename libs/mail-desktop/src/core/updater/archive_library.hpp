#pragma once
// libarchive, loaded by the first update package unpacked rather than with the program: with the libraries
// it brings (nettle, acl, lz4, bzip2) its symbol bindings were resolved by the dynamic loader before `main`
// on every start, for the one moment an update is installed. The declarations come from libarchive's own
// headers; only the calls go through these pointers.
//
//   if (const auto* a = corvenzo::updater::archive_api()) a->archive_read_new();

#include <archive.h>
#include <archive_entry.h>

#define CORVENZO_ARCHIVE_FUNCTIONS   \
  X(archive_read_new)                \
  X(archive_read_free)               \
  X(archive_read_support_format_zip) \
  X(archive_read_open_filename)      \
  X(archive_read_next_header)        \
  X(archive_read_data_block)         \
  X(archive_write_disk_new)          \
  X(archive_write_disk_set_options)  \
  X(archive_write_header)            \
  X(archive_write_data_block)        \
  X(archive_write_finish_entry)      \
  X(archive_write_close)             \
  X(archive_write_free)              \
  X(archive_error_string)            \
  X(archive_entry_pathname)          \
  X(archive_entry_set_pathname)      \
  X(archive_entry_filetype)          \
  X(archive_entry_hardlink)          \
  X(archive_entry_perm)              \
  X(archive_entry_set_perm)          \
  X(archive_entry_size)

namespace corvenzo::updater {

struct ArchiveApi {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_ARCHIVE_FUNCTIONS
#undef X
};

// The functions, loaded once by the first caller of any thread; null when the library cannot be loaded or
// lacks one of them.
const ArchiveApi* archive_api();

// The library named `soname`, loaded and kept until exit; null as above.
const ArchiveApi* load_archive_api(const char* soname);

}  // namespace corvenzo::updater
