/*
 * Makes the program start at login by writing one per-user file, or stops it by deleting that
 * file. The file is a launchd agent plist on macOS and a desktop autostart entry elsewhere.
 * set_launch_at_login works out the program path and the target path first, then builds the text
 * and hands it to write_atomically, or unlinks the target. The file's presence is the only state
 * kept here, and errors come back as Result values.
 */
#include "corvenzo/services/launch_at_login.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "base/unicode.hpp"
#include "corvenzo/services/write_atomically.hpp"
#include "mail_core/private_file.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::services {

namespace pf = mail_core::private_file;
using base::fail;
using base::Result;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Finds the path of the running binary through the platform's own interface rather than argv,
// which need not hold a full path.
Result<std::string> running_executable() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // This call fails on purpose: with a zero size it only stores the length needed, terminator
  // included, for the second call.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return fail(pf::system_error(ENAMETOOLONG));
  // The buffer was sized for the terminator, so the string is cut at the first NUL; otherwise the
  // NUL would stay part of the path.
  path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
  // Links are resolved where possible; if realpath fails, the path found so far is still used.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return path;
#else
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(pf::system_error(errno));
    // readlink adds no terminator and cuts long paths silently, so a result that fills the buffer
    // may be incomplete. Only a shorter one is accepted; otherwise the buffer doubles from 4096
    // bytes until a full read at 1 MiB gives ENAMETOOLONG.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    if (buffer.size() >= (1u << 20)) return fail(pf::system_error(ENAMETOOLONG));
    buffer.resize(buffer.size() * 2);
  }
#endif
}

}  // namespace

// The plist puts the result in element text, where quotes need no escaping. An attribute value
// would need them escaped.
std::string xml_escape(std::string_view text) {
  return mail_core::text::escape_html(text, mail_core::text::Quotes::none);
}

std::string launch_agent_plist(std::string_view label, std::string_view program) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "<dict>\n";
  out += "    <key>Label</key>\n";
  out += "    <string>" + xml_escape(label) + "</string>\n";
  out += "    <key>ProgramArguments</key>\n";
  out += "    <array>\n";
  // The program is a single array element, so spaces in the path need no shell-style quoting.
  out += "        <string>" + xml_escape(program) + "</string>\n";
  out += "    </array>\n";
  out += "    <key>RunAtLoad</key>\n";
  out += "    <true/>\n";
  out += "    <key>ProcessType</key>\n";
  out += "    <string>Interactive</string>\n";
  out += "</dict>\n";
  out += "</plist>\n";
  return out;
}

// Builds an Exec value in two layers, and their order matters: first the quoting of the argument,
// then the string escapes of the file format, which double the backslashes the first layer added.
// A "$" becomes "\$" and then "\\$"; one backslash ends up as four. A percent sign is doubled so
// that it is not read as a field code.
std::string exec_quote(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  out.reserve(quoted.size() + 8);
  for (char c : quoted) {
    switch (c) {
      case '%':
        out += "%%";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Undoes exec_quote and gives nullopt for values outside that form, such as an unquoted program, a
// field code like "%u" or a second argument.
std::optional<std::string> exec_unquote(std::string_view value) {
  // The string escapes of the value, then the field codes ("%%" only), then the quoting.
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      if (++i == value.size()) return std::nullopt;
      switch (value[i]) {
        case 's':
          text.push_back(' ');
          break;
        case 'n':
          text.push_back('\n');
          break;
        case 't':
          text.push_back('\t');
          break;
        case 'r':
          text.push_back('\r');
          break;
        case '\\':
          text.push_back('\\');
          break;
        default:
          return std::nullopt;
      }
    } else if (c == '%') {
      if (++i == value.size() || value[i] != '%') return std::nullopt;
      text.push_back('%');
    } else {
      text.push_back(c);
    }
  }
  // The size test stops a lone quote from counting as both the opening and the closing one.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '`' || c == '$') return std::nullopt;
    if (c == '\\') {
      // A backslash just before the closing quote has nothing left to escape; without this test it
      // would consume that quote as its partner.
      if (i + 2 >= text.size()) return std::nullopt;
      char next = text[++i];
      if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
      out.push_back(next);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string autostart_entry(std::string_view program) {
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=Corvenzo\n";
  // exec_quote writes a line break in the path as an escape, so the path cannot end this line and
  // begin another key.
  out += "Exec=" + exec_quote(program) + "\n";
  out += "Terminal=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

Result<std::string> login_program_path() {
  // Inside an AppImage the running binary sits in a temporary mount that is gone after exit, so
  // the image file named by APPIMAGE is the one to start at the next login.
  std::string program = env("APPIMAGE");
  if (program.empty()) {
    auto exe = running_executable();
    if (!exe) return fail(std::move(exe.error()));
    program = std::move(*exe);
  }
  return base::unicode::make_valid_utf8(program);
}

Result<std::string> home_folder() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  if (auto from_db = pf::home_from_user_database()) return *from_db;
  return fail(std::string(kNoHomeFolder));
}

Result<std::string> launch_at_login_path() {
#if defined(__APPLE__)
  auto home = home_folder();
  if (!home) return fail(std::move(home.error()));
  return pf::join(pf::join(*home, "Library/LaunchAgents"), std::string(kLaunchAtLoginLabel) + ".plist");
#else
  std::string config = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is treated as unset, since it would make the target depend on the
  // current folder.
  if (config.empty() || config.front() != '/') {
    auto home = home_folder();
    if (!home) return fail(std::move(home.error()));
    config = pf::join(*home, ".config");
  }
  return pf::join(pf::join(config, "autostart"), std::string(kLaunchAtLoginLabel) + ".desktop");
#endif
}

Result<void> set_launch_at_login(bool enable) {
  auto program = login_program_path();
  if (!program) return fail(std::move(program.error()));
  auto target = launch_at_login_path();
  if (!target) return fail(std::move(target.error()));
  if (enable) {
#if defined(__APPLE__)
    return write_atomically(*target, launch_agent_plist(kLaunchAtLoginLabel, *program));
#else
    return write_atomically(*target, autostart_entry(*program));
#endif
  }
  // c_str() would stop at an embedded NUL, and unlink would then remove a different, shorter path.
  if (target->find('\0') != std::string::npos) return fail(pf::nul_in_path_error());
  // A file that is already gone counts as success, so switching off twice is harmless.
  if (::unlink(target->c_str()) != 0 && errno != ENOENT) return fail(pf::system_error(errno));
  return {};
}

}  // namespace corvenzo::services
