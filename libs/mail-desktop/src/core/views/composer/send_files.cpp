#include "corvenzo/views/composer/send_files.hpp"

#include "corvenzo/local_file/local_file.hpp"

namespace corvenzo::views::composer {

base::Result<std::vector<outbox::QueuedFile>> copy_attachments(std::string_view outbox_dir,
                                                               std::string_view id,
                                                               const std::vector<outbox::QueuedFile>& files,
                                                               uint64_t budget) {
  std::vector<outbox::QueuedFile> out;
  out.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const outbox::QueuedFile& f = files[i];
    // The limit is what the bodies and the earlier files left: a file too large is refused before it is
    // read, and a send never holds more than the message limit in memory.
    auto bytes = local_file::read_regular_file(f.path, budget);
    if (!bytes) return base::fail(std::move(bytes.error()).context(f.name));
    budget -= bytes->size();
    auto copy = outbox::write_copy(outbox_dir, id, i, f.name, *bytes);
    if (!copy) return base::fail(std::move(copy.error()).context(f.name));
    out.push_back(std::move(*copy));
  }
  return out;
}

}  // namespace corvenzo::views::composer
