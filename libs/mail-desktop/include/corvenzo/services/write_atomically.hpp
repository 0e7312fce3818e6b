#pragma once
// Private atomic replacement of a whole file: a reader sees the old file or the complete new one, and the
// file ends up private to the user (mode 0600, no extended ACL entries, in a folder only the user can write).
// Folders on the way are created with mode 0700. After any failure the target holds its old content (or is
// still absent) and no temporary file is left behind; only a process killed midway can leave a ".tmp" file.

#include <string_view>

#include "base/error.hpp"
#include "mail_core/private_file.hpp"

namespace corvenzo::services {

base::Result<void> write_atomically(std::string_view path, std::string_view bytes);
// The same with the temporary names taken from `names` (tests).
base::Result<void> write_atomically(std::string_view path, std::string_view bytes,
                                    const mail_core::private_file::NameSource& names);

}  // namespace corvenzo::services
