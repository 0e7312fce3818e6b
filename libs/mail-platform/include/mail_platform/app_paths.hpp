#pragma once
// Where the desktop application keeps its data: the data folder, the archive and the preferences file,
// found once at start-up from the environment or the user's home folder. Nothing is created here.
//
//   auto paths = mail_platform::AppPaths::resolve();
//   if (!paths) show(paths.error().message());  // "Impossibile individuare la cartella dati dell'utente"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mail_platform {

inline constexpr std::string_view kDataFolderName = "Corvenzo-Next";
inline constexpr std::string_view kDatabaseFileName = "mail.sqlite";
inline constexpr std::string_view kPreferencesFileName = "preferences.json";

struct AppPaths {
  std::string data_dir;
  std::string database_path;
  std::string preferences_path;

  // What resolution reads of the outside world; tests give their own.
  struct Environment {
    enum class Layout { macos, linux };
    // The value of an environment variable, none when it is not set.
    std::function<std::optional<std::string>(const std::string& name)> variable;
    // The home folder of the current user's entry in the user database, none when there is none.
    std::function<std::optional<std::string>()> user_database_home;
    // Where the default data folder goes: macOS's Application Support, or the XDG data folder.
#ifdef __APPLE__
    Layout layout = Layout::macos;
#else
    Layout layout = Layout::linux;
#endif

    // The process's environment and user database.
    static Environment system();
  };

  // The first rule that applies: CORVENZO_DB_PATH, QUILLPOST_DB_PATH, CORVENZO_DATA_DIR, then the default
  // data folder under the user's home. A variable set to an empty value counts as unset; a path is taken as
  // it is written. The one failure is a home folder that neither HOME nor the user database gives. The
  // desktop application and the tool server both find their archive here.
  static base::Result<AppPaths> resolve();
  static base::Result<AppPaths> resolve(const Environment& environment);

  // The three paths for an archive file: its folder, and the preferences beside it named after it
  // ("mail.sqlite" gives "mail.preferences.json").
  static AppPaths for_database(std::string_view database_path);
  // The three paths inside one data folder, with the usual file names.
  static AppPaths in_folder(std::string_view data_dir);

  bool operator==(const AppPaths&) const = default;
};

}  // namespace mail_platform
