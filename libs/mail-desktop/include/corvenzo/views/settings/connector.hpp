#pragma once
// The assistant applications the settings link to the tool server, and what the last check found of each.
//
// The connector writes one entry into each application's own configuration file (Claude's JSON, ChatGPT's
// TOML through its Codex component) naming our tool server as the command to start, with the archive's
// path in its environment. It keeps no state: every call reads the file again, and every change is checked
// against what was read right before a backup and an atomic replacement, so an edit made meanwhile by the
// application or the user is refused rather than overwritten.
//
//   auto [found, statuses] = connector::inspect(archive);                   // the Assistants page's refresh
//   auto path = connector::config_path(ConnectorApp::Claude);
//   auto r = connector::apply(ConnectorApp::Claude, *path, connector::mcp_executable(), archive,
//                             ConnectorMode::Link);
//
// Failures carry the message the page shows as their outermost one, with the cause under it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/json.hpp"
#include "corvenzo/toml_edit/toml_edit.hpp"
#include "mail_platform/app_paths.hpp"

namespace corvenzo::views::settings::connector {

// In this order; the order is also the index of the Assistants page and of the status pair.
enum class ConnectorApp : uint8_t { Claude = 0, ChatGPT = 1 };
inline constexpr std::array<ConnectorApp, 2> kConnectorApps = {ConnectorApp::Claude, ConnectorApp::ChatGPT};

// Not linked, needing an update (linked, not up to date), or linked; an error, when present, stopped the
// check or the last action and outweighs both flags.
struct ConnectorStatus {
  std::optional<std::string> error;
  bool linked = false;
  bool up_to_date = false;
  bool operator==(const ConnectorStatus&) const = default;
};

// What `apply` does: add or update the entry, remove it, or move an earlier-name entry to the current name.
enum class ConnectorMode : uint8_t { Link = 0, Unlink = 1, Migrate = 2 };

// An entry that `our_entry` recognised.
struct ConnectorEntry {
  std::string name;                         // "corvenzo" or "quillpost"
  std::optional<std::string> command;       // "command" when it is a string
  std::optional<std::string> archive_path;  // env CORVENZO_DB_PATH, else env QUILLPOST_DB_PATH, when a string
  bool enabled = true;                      // JSON: not "disabled"; TOML: "enabled"; when a boolean
  bool operator==(const ConnectorEntry&) const = default;
};

inline constexpr std::string_view kEntryName = "corvenzo";
inline constexpr std::string_view kEarlierEntryName = "quillpost";
inline constexpr std::string_view kExecutableName = "corvenzo-mcp";
inline constexpr std::string_view kArchiveKey = "CORVENZO_DB_PATH";
inline constexpr std::string_view kEarlierArchiveKey = "QUILLPOST_DB_PATH";
// Configuration files are read up to this size, and a new content above it is not written.
inline constexpr size_t kMaxConfigBytes = 2097152;

// The messages of the failures the page shows.
inline constexpr std::string_view kNoFolderMessage = "Cartella delle impostazioni non trovata.";
inline constexpr std::string_view kUnreadableMessage =
    "Configurazione non leggibile. Correggila nelle impostazioni dell'app e riprova.";
inline constexpr std::string_view kNameTakenMessage =
    "Il nome corvenzo è già usato da un altro server. Rinominalo nelle impostazioni dell'app e riprova.";
inline constexpr std::string_view kNoExecutableMessage =
    "Server MCP non trovato nell'app: reinstalla Corvenzo.";
inline constexpr std::string_view kBadPathMessage = "Percorso non valido.";
inline constexpr std::string_view kChangedMessage =
    "La configurazione è cambiata. Aggiorna lo stato e riprova.";

std::string_view display_name(ConnectorApp app);  // "Claude", "ChatGPT"
std::string_view slug(ConnectorApp app);          // "claude", "chatgpt"

// The application's configuration file, from HOME (and XDG_CONFIG_HOME for Claude on Linux, CODEX_HOME for
// ChatGPT); none without a usable folder. Only the environment's `variable` and `layout` are read: the
// assistant applications themselves look no further than HOME.
std::optional<std::string> config_path(ConnectorApp app,
                                       const mail_platform::AppPaths::Environment& environment);
std::optional<std::string> config_path(ConnectorApp app);

// The tool server beside the running executable (both canonical), or the bare name when the running
// executable cannot be found. Not tested for existence.
std::string mcp_executable();

// The file's bytes, none when nothing is at the path. Refused unless it is a regular file of this user with
// one link (a symbolic link included), and above kMaxConfigBytes.
base::Result<std::optional<std::string>> read_config(const std::string& path);

// Absent bytes give an empty object or document.
base::Result<base::json::Json> json_config(const std::optional<std::string>& bytes);
base::Result<toml_edit::Document> toml_config(const std::optional<std::string>& bytes);

// Our entry under the current name, else under the earlier one when it starts one of our executables.
// A current-name entry of another program fails with kNameTakenMessage.
base::Result<std::optional<ConnectorEntry>> our_entry(ConnectorApp app,
                                                      const std::optional<std::string>& bytes);

base::Result<ConnectorStatus> status(ConnectorApp app, const std::string& config,
                                     const std::string& executable, const std::string& archive);

struct Inspection {
  bool executable_found = false;
  std::array<ConnectorStatus, 2> statuses{};
  bool operator==(const Inspection&) const = default;
};
// Never fails: a failure becomes a status carrying its outermost message.
Inspection inspect(const std::string& archive);
Inspection inspect(const std::string& archive, const mail_platform::AppPaths::Environment& environment,
                   const std::string& executable);

base::Result<void> apply(ConnectorApp app, const std::string& config, const std::string& executable,
                         const std::string& archive, ConnectorMode mode);

// Writes `bytes` at `path` when the file still holds `snapshot` (none: still absent), after a backup of the
// snapshot beside it.
base::Result<void> save(const std::string& path, const std::optional<std::string>& snapshot,
                        const std::string& bytes);
// Where `save` keeps the previous content: "x.json" gives "x.backup.json"; a name without an extension (or
// one that starts with its only dot) takes "config" as its extension.
std::string backup_path(const std::string& path);

// Moves an earlier-name entry of either application to the current name; a failure is one line on standard
// error. Runs at start, on a thread of its own.
void migrate(const std::string& archive);
void migrate(const std::string& archive, const mail_platform::AppPaths::Environment& environment,
             const std::string& executable, const std::function<void(const std::string& line)>& error_line);

// Tests only: called by `apply` between its read and `save`, to change the file in that window.
void set_before_save_for_tests(std::function<void(const std::string& path)> hook);

}  // namespace corvenzo::views::settings::connector
