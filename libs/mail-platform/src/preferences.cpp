#include "mail_platform/preferences.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <tuple>
#include <type_traits>

#include "base/json.hpp"
#include "mail_core/private_acl_macos.hpp"
#include "mail_core/private_file.hpp"

namespace mail_platform {

namespace pf = mail_core::private_file;
using base::Error;
using base::fail;
using base::Result;

namespace {

constexpr std::string_view kUnreadable = "Impossibile leggere le preferenze";
constexpr std::string_view kNotRegular = "Le preferenze devono essere un file regolare";
constexpr std::string_view kTooLarge = "File preferenze troppo grande";
constexpr std::string_view kInvalid = "Preferenze non valide";
constexpr std::string_view kNotSaved = "Impossibile salvare le preferenze";

base::unexpected<Error> with_cause(Error cause, std::string_view message) {
  return fail(std::move(cause).context(std::string(message)));
}

// Single precision in the shortest form that reads back as the same single-precision value; a whole value
// keeps ".0". The record codec writes floats through double, which would spell 0.1f as 0.10000000149011612.
void write_float(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  bool has_mark = false;
  for (const char* c = buf; c != r.ptr; ++c) {
    if (*c == '+') continue;
    if (*c == '.' || *c == 'e') has_mark = true;
    out.push_back(*c);
  }
  if (!has_mark) out.append(".0");
}

template <class M>
void write_pretty_value(std::string& out, const M& value) {
  if constexpr (std::is_same_v<M, float>) {
    write_float(out, value);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    if (value.empty()) {
      out.append("[]");
      return;
    }
    out.append("[");
    bool first = true;
    for (const auto& s : value) {
      out.append(first ? "\n    " : ",\n    ");
      first = false;
      base::json::write_string(out, s);
    }
    out.append("\n  ]");
  } else {
    base::codec::Codec<M>::write(out, value);
  }
}

// The single-precision fields: a JSON number beyond their range would become infinite, which the file
// cannot spell and the interface cannot use.
Result<void> check_finite(const Preferences& p) {
  const std::pair<std::string_view, float> values[] = {
      {"messageZoom", p.messageZoom}, {"sidebarWidth", p.sidebarWidth}, {"listWidth", p.listWidth}};
  for (const auto& [key, value] : values)
    if (!std::isfinite(value))
      return fail("`" + std::string(key) + "` is not a finite single-precision number");
  return {};
}

}  // namespace

std::string Preferences::to_file_text() const {
  std::string out = "{";
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        ((out.append(first ? "\n  " : ",\n  "), first = false, base::json::write_string(out, f.name),
          out.append(": "), write_pretty_value(out, this->*(f.member))),
         ...);
      },
      fields().fields);
  out.append("\n}");
  return out;
}

Result<Preferences> Preferences::load(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return with_cause(pf::nul_in_path_error(), kUnreadable);
  const std::string p(path);

  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return defaults();
    return with_cause(pf::system_error(errno), kUnreadable);
  }
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegular));

  // Not following a link and not waiting on a pipe, should the file have been swapped since the look above.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return defaults();
    if (err == ELOOP) return fail(std::string(kNotRegular));
    return with_cause(pf::system_error(err), kUnreadable);
  }
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(pf::system_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotRegular));
  }
  // Settings planted by someone else, or shared through a second name, are not the user's own.
  if (st.st_uid != ::geteuid() || st.st_nlink != 1) {
    ::close(fd);
    return with_cause(Error("Private file must belong to this user and have a single link: " + p),
                      kUnreadable);
  }
  auto data = pf::read_capped(fd, kMaxPreferencesBytes, static_cast<uint64_t>(st.st_size));
  ::close(fd);
  if (!data) return fail(data.error());
  if (data->size() > kMaxPreferencesBytes) return fail(std::string(kTooLarge));

  auto prefs = base::codec::from_text<Preferences>(*data);
  if (!prefs) return with_cause(std::move(prefs.error()), kInvalid);
  if (auto r = check_finite(*prefs); !r) return with_cause(std::move(r.error()), kInvalid);
  return prefs;
}

Result<void> Preferences::save(std::string_view path) const {
  // A value the file cannot spell would make the next start-up refuse the whole file; it is refused here,
  // before anything on disk changes.
  if (auto r = check_finite(*this); !r) return with_cause(std::move(r.error()), kInvalid);
  if (path.find('\0') != std::string_view::npos) return fail(pf::nul_in_path_error());

  if (auto r = pf::prepare_parent(path); !r) return r;
  const std::string directory = pf::parent_directory(path);
  auto temp = pf::TempFile::create(directory);
  if (!temp) return fail(temp.error());

  // From here on, every way out without the rename removes the temporary file (TempFile's destructor).
  if (auto r = pf::validate_existing(temp->path()); !r) return r;
  if (::fchmod(temp->fd(), pf::kFileMode) != 0) return fail(pf::system_error(errno));
  if (auto r = mail_core::private_acl_macos::clear(temp->path()); !r) return r;

  const std::string text = to_file_text();
  if (auto r = temp->write_all(text); !r) return r;
  if (auto r = temp->sync(); !r) return r;
  if (int err = temp->move_to(path, true); err != 0) return with_cause(pf::system_error(err), kNotSaved);
  temp->discard();
  return pf::fs::sync_directory(directory);
}

}  // namespace mail_platform
