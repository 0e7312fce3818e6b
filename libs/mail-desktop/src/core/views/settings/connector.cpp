/*
 * Reads and edits the connector entry in the configuration files of two applications, JSON for one
 * and TOML for the other. apply reads the file once, parses it, looks for our entry, builds the
 * new text and hands it to save together with the bytes it started from. save reads the file again
 * and refuses to write if it differs from those bytes, then writes a backup before the new
 * content. status and inspect use the same reading path without writing, and migrate runs apply
 * for each application and reports failures as lines of text. Expected failures travel as Result
 * values.
 */
#include "corvenzo/views/settings/connector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "base/unicode.hpp"
#include "corvenzo/services/write_atomically.hpp"
#include "mail_core/private_file.hpp"

namespace corvenzo::views::settings::connector {

namespace pf = mail_core::private_file;
using base::json::Json;

namespace {

constexpr std::array<std::string_view, 4> kOurExecutables = {"corvenzo-mcp", "quillpost-mcp",
                                                             "corvenzo-mcp.exe", "quillpost-mcp.exe"};

// The page's message on top, what actually went wrong under it (the migration's line shows both).
base::unexpected<base::Error> unreadable(std::string cause) {
  return base::fail(base::Error(std::move(cause)).context(std::string(kUnreadableMessage)));
}

base::unexpected<base::Error> message(std::string_view text) {
  return base::fail(std::string(text));
}

// Compares the bare file name exactly, so the executable may lie in any folder. An entry without a
// command does not count as ours.
bool ours(const std::optional<std::string>& command) {
  if (!command) return false;
  auto name = pf::file_name(*command);
  if (!name) return false;
  for (std::string_view candidate : kOurExecutables)
    if (*name == candidate) return true;
  return false;
}

bool regular_file(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file is accepted here, unlike in read_config.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> usable(const mail_platform::AppPaths::Environment& environment, const char* name) {
  // The look-up function itself may be unset; that, a missing variable and an empty value are
  // treated alike.
  if (!environment.variable) return std::nullopt;
  auto value = environment.variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Guards the hook below, which apply reads and set_before_save_for_tests replaces.
std::mutex hook_mutex;
std::function<void(const std::string&)>& before_save_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// ---- JSON

base::Result<std::optional<ConnectorEntry>> json_entry(const Json& root, std::string_view name) {
  // A missing list or name is a normal "no entry"; only a list of the wrong type is an error.
  auto servers = root.find("mcpServers");
  if (servers == root.end()) return std::nullopt;
  if (!servers->is_object()) return unreadable("mcpServers is not an object");
  auto member = servers->find(name);
  if (member == servers->end()) return std::nullopt;
  ConnectorEntry entry{std::string(name), std::nullopt, std::nullopt, true};
  // A member of the wrong type still comes back as an entry, just without a command. entry_in thus
  // sees that the name is in use and not by us.
  if (!member->is_object()) return entry;
  if (auto c = member->find("command"); c != member->end() && c->is_string())
    entry.command = c->get<std::string>();
  if (auto env = member->find("env"); env != member->end() && env->is_object()) {
    // The current key wins; the earlier one counts only if the current one is missing or not a
    // string.
    for (std::string_view key : {kArchiveKey, kEarlierArchiveKey}) {
      if (auto v = env->find(key); v != env->end() && v->is_string()) {
        entry.archive_path = v->get<std::string>();
        break;
      }
    }
  }
  // Without a boolean "disabled" the entry counts as enabled.
  if (auto d = member->find("disabled"); d != member->end() && d->is_boolean())
    entry.enabled = !d->get<bool>();
  return entry;
}

// Takes the member out with the last member moving into its place, so that only two members of the
// user's list change position.
Json take_out(Json& object, std::string_view key) {
  // Works on the container below the object to keep control of the member order. From a, b, c, d,
  // taking out b leaves a, d, c.
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  size_t index = 0;
  while (index < members.size() && members[index].first != key)
    ++index;
  if (index == members.size()) return Json();
  Json taken = std::move(members[index].second);
  if (index + 1 == members.size()) {
    members.pop_back();
    return taken;
  }
  // Rebuilt rather than assigned in place, because the keys of the stored pairs are const.
  Json::object_t::Container rebuilt;
  rebuilt.reserve(members.size() - 1);
  for (size_t k = 0; k + 1 < members.size(); ++k) {
    auto& from = k == index ? members.back() : members[k];
    rebuilt.emplace_back(from.first, std::move(from.second));
  }
  members = std::move(rebuilt);
  return taken;
}

base::Result<std::string> json_apply(Json root, const std::optional<std::string>& found, ConnectorMode mode,
                                     const std::string& executable, const std::string& archive) {
  if (!root.contains("mcpServers")) root["mcpServers"] = Json::object();
  Json& servers = root["mcpServers"];
  if (!servers.is_object()) return unreadable("mcpServers is not an object");
  Json entry = Json::object();
  // Taking the entry out under its found name and putting it back under kEntryName renames an
  // earlier entry while keeping the user's other fields. For Unlink the taken entry is simply
  // dropped.
  if (found) entry = take_out(servers, *found);
  if (mode != ConnectorMode::Unlink) {
    if (!entry.is_object()) return unreadable("The entry is not an object");
    entry["command"] = executable;
    entry["args"] = Json::array();
    // Link switches the entry on again; Migrate respects a user's choice to disable it.
    if (mode == ConnectorMode::Link) entry["disabled"] = false;
    if (!entry.contains("env")) entry["env"] = Json::object();
    Json& env = entry["env"];
    if (!env.is_object()) return unreadable("The entry's env is not an object");
    std::optional<Json> earlier;
    // The earlier key disappears in both modes, but its value is kept for the Migrate case below.
    if (auto it = env.find(kEarlierArchiveKey); it != env.end()) {
      earlier = std::move(*it);
      env.erase(it);
    }
    const std::string key(kArchiveKey);
    // Link imposes the given archive. Migrate changes as little as possible: an existing path
    // stays, else the value of the earlier key moves over, and the given archive is the last
    // resort.
    if (mode == ConnectorMode::Link) {
      env[key] = archive;
    } else if (!env.contains(key)) {
      env[key] = earlier ? std::move(*earlier) : Json(archive);
    }
    servers[std::string(kEntryName)] = std::move(entry);
  }
  std::string text = base::json::write_pretty(root);
  text.push_back('\n');
  return text;
}

// ---- TOML

base::Result<std::string> toml_apply(const toml_edit::Document& doc, const std::optional<std::string>& found,
                                     ConnectorMode mode, const std::string& executable,
                                     const std::string& archive) {
  const toml_edit::Mode edit_mode = mode == ConnectorMode::Link     ? toml_edit::Mode::Link
                                    : mode == ConnectorMode::Unlink ? toml_edit::Mode::Unlink
                                                                    : toml_edit::Mode::Migrate;
  std::optional<std::string_view> name;
  if (found) name = *found;
  auto text = doc.edit(name, edit_mode, executable, archive);
  // Only errors of the unreadable kind get the page's message on top; the others pass through as
  // they are. Kinds are told apart by address.
  if (!text && text.error().kind() == &toml_edit::unreadable)
    return base::fail(std::move(text.error()).context(std::string(kUnreadableMessage)));
  return text;
}

// ---- Both

// The file as the application's format reads it, parsed once per call: the parse is most of a call's cost.
struct Parsed {
  // parse_config fills exactly one of the two, and later code picks the format by testing json.
  std::optional<Json> json;
  std::optional<toml_edit::Document> toml;
};

base::Result<Parsed> parse_config(ConnectorApp app, const std::optional<std::string>& bytes) {
  Parsed out;
  if (app == ConnectorApp::Claude) {
    auto parsed = json_config(bytes);
    if (!parsed) return base::fail(parsed.error());
    out.json = std::move(*parsed);
  } else {
    auto parsed = toml_config(bytes);
    if (!parsed) return base::fail(parsed.error());
    out.toml = std::move(*parsed);
  }
  return out;
}

base::Result<std::optional<ConnectorEntry>> entry_in(const Parsed& parsed) {
  // Hides the format difference: both branches return an entry, nothing, or an error.
  auto find = [&](std::string_view name) -> base::Result<std::optional<ConnectorEntry>> {
    if (parsed.json) return json_entry(*parsed.json, name);
    auto values = parsed.toml->entry(name);
    if (!values) return base::fail(std::move(values.error()).context(std::string(kUnreadableMessage)));
    if (!*values) return std::nullopt;
    return ConnectorEntry{std::string(name), (*values)->command, (*values)->archive_path, (*values)->enabled};
  };
  auto current = find(kEntryName);
  if (!current) return current;
  if (*current) {
    // A foreign entry under our current name is an error, because writing would replace it. Under
    // the earlier name it is merely ignored, as nothing would be written there.
    if (!ours((*current)->command)) return message(kNameTakenMessage);
    return current;
  }
  auto earlier = find(kEarlierEntryName);
  if (!earlier) return earlier;
  if (*earlier && ours((*earlier)->command)) return earlier;
  return std::nullopt;
}

}  // namespace

std::string_view display_name(ConnectorApp app) {
  return app == ConnectorApp::Claude ? "Claude" : "ChatGPT";
}

std::string_view slug(ConnectorApp app) {
  return app == ConnectorApp::Claude ? "claude" : "chatgpt";
}

std::optional<std::string> config_path(ConnectorApp app,
                                       const mail_platform::AppPaths::Environment& environment) {
  const auto home = usable(environment, "HOME");
  if (app == ConnectorApp::ChatGPT) {
    // CODEX_HOME takes precedence and works even without a HOME.
    if (auto codex = usable(environment, "CODEX_HOME")) return pf::join(*codex, "config.toml");
    if (!home) return std::nullopt;
    return pf::join(pf::join(*home, ".codex"), "config.toml");
  }
  if (environment.layout == mail_platform::AppPaths::Environment::Layout::macos) {
    if (!home) return std::nullopt;
    return pf::join(*home, "Library/Application Support/Claude/claude_desktop_config.json");
  }
  // Linux: the XDG configuration folder, which the XDG rules accept only as an absolute path.
  std::string folder;
  if (auto xdg = usable(environment, "XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    folder = *xdg;
  } else if (home) {
    folder = pf::join(*home, ".config");
  } else {
    return std::nullopt;
  }
  return pf::join(folder, "Claude/claude_desktop_config.json");
}

std::optional<std::string> config_path(ConnectorApp app) {
  return config_path(app, mail_platform::AppPaths::Environment::system());
}

std::string mcp_executable() {
  std::string running;
#if defined(__APPLE__)
  // The first call, without a buffer, only reports the size needed; the second fills the buffer.
  // Going through c_str() then drops the padding NULs.
  uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (size > 0 && ::_NSGetExecutablePath(buffer.data(), &size) == 0) running = buffer.c_str();
#else
  char buffer[PATH_MAX];
  // readlink adds no terminator and cuts long targets silently, so a result that fills the buffer
  // is treated as cut off and not used.
  if (ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer); n > 0 && size_t(n) < sizeof buffer)
    running.assign(buffer, size_t(n));
#endif
  if (running.empty()) return std::string(kExecutableName);
  // Links are resolved so that the sibling executable is sought beside the real program. If that
  // fails, the unresolved path is used.
  if (char* resolved = ::realpath(running.c_str(), nullptr)) {
    running = resolved;
    std::free(resolved);
  }
  const size_t slash = running.rfind('/');
  if (slash == std::string::npos) return std::string(kExecutableName);
  // For a program directly under the root the slash itself is the folder, hence the length 1
  // instead of 0.
  return pf::join(running.substr(0, slash == 0 ? 1 : slash), kExecutableName);
}

base::Result<std::optional<std::string>> read_config(const std::string& path) {
  // A NUL would end the C string early, and the calls below would act on a different path.
  if (path.find('\0') != std::string::npos) return base::fail(pf::nul_in_path_error());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing file is a valid state, distinct from an empty one; callers rely on this to create
    // the file and to notice when one appears.
    if (errno == ENOENT) return std::nullopt;
    return base::fail(pf::system_error(errno));
  }
  if (auto vetted = pf::validate_existing(path); !vetted) return base::fail(vetted.error());
  // Opened without following a link and without waiting on a FIFO swapped in since the check; the
  // descriptor is vetted again, since the path may name another file by now.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::fail(pf::system_error(errno));
  // Closes the descriptor on each of the returns that follow.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // From here on st describes the opened file, not what lstat saw at the path.
  if (::fstat(fd, &st) != 0) return base::fail(pf::system_error(errno));
  if (!S_ISREG(st.st_mode)) return base::fail("Private path must be a regular file: " + path);
  if (st.st_nlink != 1 || st.st_uid != ::geteuid())
    return base::fail("Private file must belong to this user and have a single link: " + path);
  auto bytes = pf::read_capped(fd, kMaxConfigBytes, static_cast<uint64_t>(st.st_size));
  if (!bytes) return base::fail(bytes.error());
  // Measured on the bytes actually read, since st_size may be out of date by then.
  if (bytes->size() > kMaxConfigBytes)
    return unreadable("The file is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
  return std::optional<std::string>(std::move(*bytes));
}

base::Result<Json> json_config(const std::optional<std::string>& bytes) {
  // A missing file reads as an empty object, which lets Link start a new configuration;
  // toml_config does the same with empty text.
  if (!bytes) return Json::object();
  auto parsed = base::json::parse(*bytes);
  if (!parsed) return unreadable(parsed.error().to_string());
  if (!parsed->is_object()) return unreadable("The top level is not an object");
  return std::move(*parsed);
}

base::Result<toml_edit::Document> toml_config(const std::optional<std::string>& bytes) {
  auto doc = toml_edit::Document::parse(bytes ? *bytes : std::string());
  if (!doc) return base::fail(std::move(doc.error()).context(std::string(kUnreadableMessage)));
  return doc;
}

base::Result<std::optional<ConnectorEntry>> our_entry(ConnectorApp app,
                                                      const std::optional<std::string>& bytes) {
  auto parsed = parse_config(app, bytes);
  if (!parsed) return base::fail(parsed.error());
  return entry_in(*parsed);
}

base::Result<ConnectorStatus> status(ConnectorApp app, const std::string& config,
                                     const std::string& executable, const std::string& archive) {
  auto bytes = read_config(config);
  if (!bytes) return base::fail(bytes.error());
  auto entry = our_entry(app, *bytes);
  if (!entry) return base::fail(entry.error());
  if (!*entry) return ConnectorStatus{};
  const ConnectorEntry& e = **entry;
  // Up to date means the current name, executable and archive all match and the entry is enabled.
  // An entry under the earlier name is therefore linked but due for an update.
  const bool current = e.name == kEntryName && e.command && pf::same_path(*e.command, executable) &&
                       e.archive_path && pf::same_path(*e.archive_path, archive) && e.enabled;
  return ConnectorStatus{std::nullopt, true, current};
}

Inspection inspect(const std::string& archive) {
  return inspect(archive, mail_platform::AppPaths::Environment::system(), mcp_executable());
}

Inspection inspect(const std::string& archive, const mail_platform::AppPaths::Environment& environment,
                   const std::string& executable) {
  Inspection out;
  for (ConnectorApp app : kConnectorApps) {
    // Slots are indexed by the enumerator's value, so statuses needs room for each application in
    // kConnectorApps. An error stays in its own slot and does not stop the other check.
    ConnectorStatus& slot = out.statuses[static_cast<size_t>(app)];
    auto path = config_path(app, environment);
    if (!path) {
      slot.error = std::string(kNoFolderMessage);
      continue;
    }
    auto found = status(app, *path, executable, archive);
    if (found) {
      slot = *found;
    } else {
      slot.error = found.error().message();
    }
  }
  out.executable_found = regular_file(executable);
  return out;
}

base::Result<void> apply(ConnectorApp app, const std::string& config, const std::string& executable,
                         const std::string& archive, ConnectorMode mode) {
  if (mode != ConnectorMode::Unlink && !regular_file(executable)) {
    // Migration is quiet housekeeping: with no executable to point at, it leaves the entry as it
    // is and reports success.
    if (mode == ConnectorMode::Migrate) return {};
    return message(kNoExecutableMessage);
  }
  auto snapshot = read_config(config);
  if (!snapshot) return base::fail(snapshot.error());
  auto parsed = parse_config(app, *snapshot);
  if (!parsed) return base::fail(parsed.error());
  auto entry = entry_in(*parsed);
  if (!entry) return base::fail(entry.error());
  // Without an entry only Link has work to do. An entry already under the current name needs no
  // migration, even if its paths differ from the given ones.
  if (!*entry) {
    if (mode != ConnectorMode::Link) return {};
  } else if ((*entry)->name == kEntryName && mode == ConnectorMode::Migrate) {
    return {};
  }
  // Both paths end up in text files that hold UTF-8, so other bytes are refused before an edit is
  // built.
  if (!base::unicode::is_valid_utf8(executable) || !base::unicode::is_valid_utf8(archive))
    return message(kBadPathMessage);
  std::optional<std::string> found;
  if (*entry) found = (*entry)->name;
  auto text = parsed->json ? json_apply(std::move(*parsed->json), found, mode, executable, archive)
                           : toml_apply(*parsed->toml, found, mode, executable, archive);
  if (!text) return base::fail(text.error());
  {
    // Runs between reading and saving, where a test can alter the file to provoke the change
    // check. The hook must not call set_before_save_for_tests, as the mutex is already held.
    std::lock_guard lock(hook_mutex);
    if (auto& hook = before_save_hook()) hook(config);
  }
  return save(config, *snapshot, *text);
}

// "config.toml" becomes "config.backup.toml"; "config" and ".hidden" have no extension and become
// "config.backup.config" and ".hidden.backup.config". An extension that is not valid UTF-8 is
// replaced by "config" too.
std::string backup_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(path).substr(start);
  const size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension; ".." is a name too.
  const bool has_extension = dot != std::string_view::npos && dot != 0 && name != "..";
  std::string_view stem = name;
  std::string_view extension = "config";
  if (has_extension) {
    stem = name.substr(0, dot);
    if (base::unicode::is_valid_utf8(name.substr(dot + 1))) extension = name.substr(dot + 1);
  }
  std::string out = path.substr(0, start);
  out.append(stem);
  out.append(".backup.");
  out.append(extension);
  return out;
}

base::Result<void> save(const std::string& path, const std::optional<std::string>& snapshot,
                        const std::string& bytes) {
  if (bytes.size() > kMaxConfigBytes)
    return unreadable("The new content is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
  if (auto r = pf::prepare_parent(path); !r) return r;
  // Read again so that edits made since the snapshot are not overwritten. If the file is missing
  // now and was missing then, there is nothing to back up.
  auto current = read_config(path);
  if (!current) return base::fail(current.error());
  if (!*current && !snapshot) return services::write_atomically(path, bytes);
  // Covers a file that was created, deleted or altered in the meantime.
  if (!*current || !snapshot || **current != *snapshot) return message(kChangedMessage);
  const std::string backup = backup_path(path);
  struct stat st;
  // An existing backup has to pass the same check as other private files before it is replaced; a
  // missing one is fine.
  if (::lstat(backup.c_str(), &st) == 0) {
    if (auto r = pf::validate_existing(backup); !r) return r;
  } else if (errno != ENOENT) {
    return base::fail(pf::system_error(errno));
  }
  // The order matters: if the backup cannot be written, the configuration is still untouched. Each
  // save replaces the previous backup.
  if (auto r = services::write_atomically(backup, *snapshot); !r) return r;
  return services::write_atomically(path, bytes);
}

void migrate(const std::string& archive) {
  migrate(archive, mail_platform::AppPaths::Environment::system(), mcp_executable(),
          [](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
          });
}

void migrate(const std::string& archive, const mail_platform::AppPaths::Environment& environment,
             const std::string& executable, const std::function<void(const std::string& line)>& error_line) {
  // Each application is handled by itself, so a failure is reported and the loop goes on. One
  // without a configuration folder is skipped without a line.
  for (ConnectorApp app : kConnectorApps) {
    auto path = config_path(app, environment);
    if (!path) continue;
    auto r = apply(app, *path, executable, archive, ConnectorMode::Migrate);
    if (!r) {
      error_line("[corvenzo] " + std::string(display_name(app)) +
                 " MCP entry not migrated: " + r.error().to_string() + "\n");
    }
  }
}

void set_before_save_for_tests(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(hook_mutex);
  before_save_hook() = std::move(hook);
}

}  // namespace corvenzo::views::settings::connector
