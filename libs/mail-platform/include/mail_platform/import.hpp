#pragma once
// A verified copy of an archive of the earlier generation, made while its application may still be running.
//
//   auto counts = mail_platform::import::import_sqlite("old/mail.sqlite", "new/mail.sqlite");
//   if (counts) std::printf("%lld accounts\n", static_cast<long long>(counts->accounts));
//
// The source is opened read-only and copied page by page with SQLite's online backup into a private
// temporary file beside the destination; the copy is checked, counted, sealed into one rollback-journal file
// with no companions and only then moved to the destination, never over anything already there. Rows are not
// converted: the copy keeps its schema, and `MailStore::open` brings it forward on first use. On failure
// nothing is left behind but a destination folder that had to be created. A run that is killed leaves its
// temporary copy (".tmp-corvenzo-import-" and 12 letters and digits) and SQLite's companions of it; the next
// run into the same folder removes every such copy that no live run holds locked.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace mail_platform::import {

// The rows of the tables account and message of the copy.
struct ImportCounts {
  int64_t accounts = 0;
  int64_t messages = 0;

  bool operator==(const ImportCounts&) const = default;
};

struct ImportOptions {
  // How long the copy may go without getting any further, while another program holds the source locked,
  // before it gives up as busy. Each bit of progress grants the whole time again.
  std::chrono::milliseconds patience = std::chrono::seconds(30);
};

// Paths are the operating system's bytes, as given on a command line.
base::Result<ImportCounts> import_sqlite(const std::string& source, const std::string& destination,
                                         const ImportOptions& options = {});

}  // namespace mail_platform::import
