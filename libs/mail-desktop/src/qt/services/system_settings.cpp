/*
 * Opens the system's notification settings, by address on macOS and elsewhere by starting the
 * first known settings program that is installed. The command is chosen separately from being run,
 * and a launcher set through set_program_launcher takes the place of QProcess.
 */
#include "corvenzo/services/system_settings.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <mutex>

#include "gui/entity.hpp"

namespace corvenzo::services {

namespace {

std::mutex launcher_mutex;
ProgramLauncher& launcher_slot() {
  static ProgramLauncher launcher;
  return launcher;
}

[[maybe_unused]] bool start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  QStringList args;
  // Element 0 is the program and the rest are its arguments, passed as a list without a shell, so
  // they need no quoting.
  for (size_t i = 1; i < argv.size(); ++i)
    args << QString::fromStdString(argv[i]);
  return QProcess::startDetached(QString::fromStdString(argv[0]), args);
}

}  // namespace

void set_program_launcher(ProgramLauncher launcher) {
  std::lock_guard lock(launcher_mutex);
  launcher_slot() = std::move(launcher);
}

std::optional<std::vector<std::string>> notification_settings_command(
    const std::function<bool(const std::string& program)>& installed) {
  // The order is the preference: with both programs installed the first one is taken.
  static const std::vector<std::vector<std::string>> kPrograms = {
      {"gnome-control-center", "notifications"},
      {"systemsettings", "kcm_notifications"},
  };
  for (const auto& argv : kPrograms)
    if (installed(argv.front())) return argv;
  return std::nullopt;
}

#ifdef __APPLE__
bool open_notification_settings(gui::App& cx) {
  return cx.open_url(kNotificationSettingsUrl);
}
#else
bool open_notification_settings(gui::App&) {
  const auto argv = notification_settings_command([](const std::string& program) {
    return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
  });
  if (!argv) return false;
  ProgramLauncher launcher;
  {
    std::lock_guard lock(launcher_mutex);
    // Copied under the lock and called after its release, so a launcher may call
    // set_program_launcher without a deadlock.
    launcher = launcher_slot();
  }
  return launcher ? launcher(*argv) : start_detached(*argv);
}
#endif

}  // namespace corvenzo::services
