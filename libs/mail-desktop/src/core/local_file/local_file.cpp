#include "corvenzo/local_file/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mail_core/private_file.hpp"

namespace corvenzo::local_file {

namespace pf = mail_core::private_file;
using base::fail;

base::Result<std::string> read_regular_file(std::string_view path, uint64_t limit) {
  if (path.find('\0') != std::string_view::npos) return fail(pf::nul_in_path_error());
  const std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return fail(pf::system_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegular));

  // Non-blocking: should the file be swapped for a pipe after the look above, the open returns instead of
  // waiting for a writer; the check of the open file below then refuses it.
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pf::system_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (::fstat(fd, &st) != 0) return fail(pf::system_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegular));
  const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size > limit) return fail(std::string(kTooLarge));

  auto data = pf::read_capped(fd, limit, size);
  if (!data) return fail(std::move(data.error()));
  if (data->size() > limit) return fail(std::string(kTooLarge));
  return data;
}

}  // namespace corvenzo::local_file
