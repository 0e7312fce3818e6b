#pragma once
// Launch at login: the application starts when the user logs in, by way of a per-user launch agent (macOS)
// or an XDG autostart entry (Linux) that this module writes or removes. The change takes effect at the next
// login; nothing is told about it now.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace corvenzo::services {

// The application's reverse-domain prefix followed by ".launch-at-login".
inline constexpr std::string_view kLaunchAtLoginLabel = "it.belvanti.launch-at-login";
inline constexpr std::string_view kNoHomeFolder = "cartella Home non trovata";

// Writes (enable) or removes (disable) the entry. Removing one that is not there succeeds. When enabling
// fails a previous entry is left as it was.
base::Result<void> set_launch_at_login(bool enable);

// The launch agent's property list for `label` and `program` (both XML-escaped).
std::string launch_agent_plist(std::string_view label, std::string_view program);

// ---------------------------------------------------------------------------------------------------------
// The pieces, for tests and for the platform halves.

// "&" "<" ">" as entities, in that order; quotes stay.
std::string xml_escape(std::string_view text);

// The autostart entry's text for `program`.
std::string autostart_entry(std::string_view program);

// `program` as the Exec value of a desktop entry: one quoted argument (a backslash before '"', '`', '$' and
// '\'), '%' written "%%", then the string escapes of the value (a backslash as "\\", line feed, tab and
// carriage return as "\n", "\t", "\r").
std::string exec_quote(std::string_view program);
// The single argument an Exec value written as above stands for; none when it is not one quoted argument.
std::optional<std::string> exec_unquote(std::string_view value);

// The program that should start at login: APPIMAGE when set and not empty, else the running executable,
// as text (invalid UTF-8 replaced by U+FFFD).
base::Result<std::string> login_program_path();

// The user's home folder: HOME when set and not empty, else the user database's, else kNoHomeFolder.
base::Result<std::string> home_folder();

// Where the entry lives: "<home>/Library/LaunchAgents/<label>.plist" on macOS; on Linux
// "<config>/autostart/<label>.desktop" with XDG_CONFIG_HOME as <config> when it is an absolute path,
// else "<home>/.config".
base::Result<std::string> launch_at_login_path();

}  // namespace corvenzo::services
