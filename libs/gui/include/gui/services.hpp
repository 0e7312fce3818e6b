#pragma once
// The system's services that are neither windows nor input: asking the user for paths, revealing a file in
// the file manager, system notifications, the count on the launcher icon and the beep.
//
// The application reaches them through App (App::prompt_for_paths, App::show_notification, ...), which
// hands the answers back on the main thread. Behind App is one SystemServices: on Linux freedesktop D-Bus
// services (make_platform_services) with Qt Widgets' file dialog on top (gui::widgets::make_system_services),
// on macOS AppKit and the user-notification centre. Tests install testing::RecordingServices.
//
//   cx.prompt_for_paths({.files = true, .multiple = true, .prompt = "Attach"},
//                       [weak](gui::App& cx, gui::PathsAnswer answer) { ... });

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace gui {

// What an open prompt may choose.
struct PathPromptOptions {
  bool files = true;
  bool directories = false;
  bool multiple = false;
  // The label of the button that chooses (and the dialog's title where the platform has one).
  std::string prompt;
};

// The chosen paths, none when the user cancelled, or why no prompt could be shown.
using PathsAnswer = base::Result<std::optional<std::vector<std::string>>>;
using NewPathAnswer = base::Result<std::optional<std::string>>;

struct NotificationAction {
  std::string identifier;
  std::string label;
  bool operator==(const NotificationAction&) const = default;
};

// A system notification. The body is plain text.
struct SystemNotification {
  std::string identifier;
  std::string title;
  std::string body;
  std::vector<NotificationAction> actions;
  bool operator==(const SystemNotification&) const = default;
};

// Who the notifications and the launcher count belong to.
struct ApplicationIdentity {
  std::string name;           // shown as the sender of a notification
  std::string icon;           // an icon name of the desktop's theme, or an absolute path
  std::string desktop_entry;  // the desktop file's name without ".desktop"
};
// From Qt's application object: its display name, and its desktop file name (else its application name) as
// the entry and the icon.
ApplicationIdentity application_identity();

// The platform's side. Answers may come from any thread and at any time, also at once; App posts them to the
// main thread. Every prompt is answered exactly once.
class SystemServices {
 public:
  virtual ~SystemServices() = default;
  virtual void prompt_for_paths(const PathPromptOptions& options,
                                std::function<void(PathsAnswer)> answer) = 0;
  // A save panel in the folder with the suggested name.
  virtual void prompt_for_new_path(const std::string& folder, const std::string& name,
                                   std::function<void(NewPathAnswer)> answer) = 0;
  // Shows the path selected in the file manager; when there is none, calls open_folder with the file URL of
  // the folder to open instead (the path itself when it is a folder, else the folder that holds it).
  virtual void reveal_path(const std::string& path,
                           std::function<void(std::string folder_url)> open_folder) = 0;
  // Posts the notification; a refused or unanswered one is not reported.
  virtual void show_notification(const SystemNotification& notification) = 0;
  // Whether something can show notifications now (on D-Bus: a server owns the name or the bus can start one).
  virtual void has_notification_server(std::function<void(bool)> answer) = 0;
  // The number on the application's launcher or dock icon; 0 hides it.
  virtual void set_launcher_count(uint64_t count) = 0;
  virtual void beep() = 0;
};

// The platform's services that need no widgets: on Linux, D-Bus on the session bus (or the bus at the
// address) for reveal, notifications and the launcher count, with prompts that answer an error and a beep
// that does nothing; on macOS all of them.
std::shared_ptr<SystemServices> make_platform_services(ApplicationIdentity identity = application_identity(),
                                                       std::optional<std::string> bus_address = std::nullopt);

// The file URL of a local path (absolute, percent-encoded), as file managers take it.
std::string file_url(const std::string& path);
// The folder revealing a path falls back to: the path itself when it is a folder, else its parent.
std::string folder_to_open(const std::string& path);

namespace testing {

// Records every call; prompts stay open until the test answers them.
class RecordingServices : public SystemServices {
 public:
  struct PathPrompt {
    PathPromptOptions options;
    std::function<void(PathsAnswer)> answer;
  };
  struct NewPathPrompt {
    std::string folder, name;
    std::function<void(NewPathAnswer)> answer;
  };
  std::vector<PathPrompt> path_prompts;  // open ones, oldest first
  std::vector<NewPathPrompt> new_path_prompts;
  std::vector<PathPromptOptions> path_prompts_asked;
  std::vector<std::pair<std::string, std::string>> new_path_prompts_asked;  // folder, name
  std::vector<std::string> revealed;
  std::vector<SystemNotification> notifications;
  std::vector<uint64_t> launcher_counts;
  int beeps = 0;
  bool notification_server = true;

  // Answers the oldest open prompt of its kind; false when none is open.
  bool answer_paths(PathsAnswer answer);
  bool answer_new_path(NewPathAnswer answer);

  void prompt_for_paths(const PathPromptOptions& options, std::function<void(PathsAnswer)> answer) override;
  void prompt_for_new_path(const std::string& folder, const std::string& name,
                           std::function<void(NewPathAnswer)> answer) override;
  void reveal_path(const std::string& path, std::function<void(std::string)> open_folder) override;
  void show_notification(const SystemNotification& notification) override;
  void has_notification_server(std::function<void(bool)> answer) override;
  void set_launcher_count(uint64_t count) override;
  void beep() override;
};

}  // namespace testing

}  // namespace gui
