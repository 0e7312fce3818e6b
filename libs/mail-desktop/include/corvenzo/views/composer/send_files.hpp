#pragma once
// The private copies a send makes of its attachments before the message is queued: each file read whole
// under what is left of the message's size budget, then written as Outbox/<id>/<index>-<safe name>, so that
// the queued message no longer depends on the user's files staying where they were.
//
//   auto copies = composer::copy_attachments(outbox::outbox_folder(data_dir), id, files, budget);
//
// It touches only the file system and its arguments, so it runs on the background executor.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "corvenzo/outbox/queued_mail.hpp"

namespace corvenzo::views::composer {

// The copies in the order of `files` (their path, name and size as chosen; the size is not trusted), or the
// first failure, whose outer message is the file's name. No folder is made when there are no files.
base::Result<std::vector<outbox::QueuedFile>> copy_attachments(std::string_view outbox_dir,
                                                               std::string_view id,
                                                               const std::vector<outbox::QueuedFile>& files,
                                                               uint64_t budget);

}  // namespace corvenzo::views::composer
