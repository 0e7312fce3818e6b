/*
 * Forwards both overloads to replace_atomically and returns its result unchanged; the second also
 * passes on the caller's source of names.
 */
#include "corvenzo/services/write_atomically.hpp"

namespace corvenzo::services {

base::Result<void> write_atomically(std::string_view path, std::string_view bytes) {
  return mail_core::private_file::replace_atomically(path, bytes);
}

base::Result<void> write_atomically(std::string_view path, std::string_view bytes,
                                    const mail_core::private_file::NameSource& names) {
  return mail_core::private_file::replace_atomically(path, bytes, names);
}

}  // namespace corvenzo::services
