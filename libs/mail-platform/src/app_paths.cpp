/*
 * Chooses the folder, archive and preferences file that the mail program uses. The choice is an
 * ordered fallback: an explicit archive path, an explicit data folder, the XDG folder on the Linux
 * layout, then a folder below the user's home. The first source that yields a usable value
 * decides, and a later one is not consulted. The environment is reached through replaceable
 * functions, so the same order can run against the real process or a supplied one.
 */
#include "mail_platform/app_paths.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "mail_core/private_file.hpp"

namespace mail_platform {

namespace pf = mail_core::private_file;

namespace {

constexpr std::string_view kNoDataFolder = "Impossibile individuare la cartella dati dell'utente";

// An empty value counts as unset, so the search moves on to the next source. The XDG check relies
// on this when it reads the first character.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The archive's name with its extension replaced: "mail.sqlite" -> "mail.preferences.json"; a name without
// one, or whose only dot is its first character, gets the new extension appended.
std::string preferences_beside(std::string_view database_path) {
  auto name = pf::file_name(database_path);
  if (!name) return std::string(database_path);
  // Separators and "." components after the name are not part of it, and they go.
  std::string_view head = database_path;
  // "/a/mail.sqlite/./" loses its last slash, then the dot, then the other slash, and ends as
  // "/a/mail.sqlite".
  for (;;) {
    while (head.size() > 1 && head.back() == '/')
      head.remove_suffix(1);
    if (head.size() >= 2 && head.back() == '.' && head[head.size() - 2] == '/') {
      head.remove_suffix(1);
      continue;
    }
    break;
  }
  // The name must now be the tail of the view, because it is cut by length alone; what stays is
  // the folder with its slash, "/a/".
  head.remove_suffix(name->size());
  size_t dot = name->rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? *name : name->substr(0, dot);
  return std::string(head) + stem + "." + std::string(kPreferencesFileName);
}

}  // namespace

AppPaths::Environment AppPaths::Environment::system() {
  Environment env;
  env.variable = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Copied, because the pointer from getenv may stop being valid when the environment changes.
    return std::string(value);
  };
  env.user_database_home = pf::home_from_user_database;
  return env;
}

AppPaths AppPaths::for_database(std::string_view database_path) {
  AppPaths paths;
  paths.database_path = std::string(database_path);
  paths.data_dir = pf::parent_directory(database_path);
  paths.preferences_path = preferences_beside(database_path);
  return paths;
}

AppPaths AppPaths::in_folder(std::string_view data_dir) {
  AppPaths paths;
  paths.data_dir = std::string(data_dir);
  paths.database_path = pf::join(data_dir, kDatabaseFileName);
  paths.preferences_path = pf::join(data_dir, kPreferencesFileName);
  return paths;
}

base::Result<AppPaths> AppPaths::resolve() {
  return resolve(Environment::system());
}

base::Result<AppPaths> AppPaths::resolve(const Environment& environment) {
  auto variable = [&](const char* name) -> std::optional<std::string> {
    if (!environment.variable) return std::nullopt;
    return non_empty(environment.variable(name));
  };

  for (const char* name : {"CORVENZO_DB_PATH", "QUILLPOST_DB_PATH"})
    if (auto db = variable(name)) return for_database(*db);
  if (auto dir = variable("CORVENZO_DATA_DIR")) return in_folder(*dir);

  if (environment.layout == Environment::Layout::linux) {
    // The XDG rules ignore a relative data folder.
    if (auto xdg = variable("XDG_DATA_HOME"); xdg && xdg->front() == '/')
      return in_folder(pf::join(*xdg, kDataFolderName));
  }
  auto home = variable("HOME");
  // The user database is asked only when HOME is unset or empty.
  if (!home && environment.user_database_home) home = non_empty(environment.user_database_home());
  if (!home) return base::fail(std::string(kNoDataFolder));

  const std::string base = environment.layout == Environment::Layout::macos
                               ? pf::join(*home, "Library/Application Support")
                               : pf::join(*home, ".local/share");
  return in_folder(pf::join(base, kDataFolderName));
}

}  // namespace mail_platform
