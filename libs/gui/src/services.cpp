/*
 * Turns requests made on an App into calls on its system services and brings the answers back to
 * the main thread. Callbacks that a caller supplies are wrapped by answer_on_main, which sends the
 * answer through the dispatcher and then App::defer. The testing half records requests instead of
 * carrying them out, and holds path prompts until a test answers them, oldest first.
 */
#include "gui/services.hpp"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include "gui/entity.hpp"

namespace gui {

namespace {

// The platform answers when it likes, perhaps at once and perhaps on another thread; the caller hears it
// on the main thread, once, after any dispatch under way there has ended, and only while its App lives.
template <class A>
std::function<void(A)> answer_on_main(App& app, std::weak_ptr<bool> alive, std::function<void(App&, A)> fn) {
  // Shared by all copies of the returned function, so a second answer is dropped whichever copy or
  // thread it comes from.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto shared_fn = std::make_shared<std::function<void(App&, A)>>(std::move(fn));
  return [&app, alive = std::move(alive), dispatcher = app.weak_dispatcher(), answered, shared_fn](A answer) {
    if (answered->exchange(true)) return;
    // The dispatcher is held weakly: once it is gone the answer is dropped without touching app.
    auto d = dispatcher.lock();
    if (!d) return;
    // Held by pointer so that the lambdas below, whose captures are const, can still move the
    // answer out.
    auto kept = std::make_shared<A>(std::move(answer));
    d->post_main([&app, alive, shared_fn, kept] {
      // app is a bare reference, so alive must be checked before it is used. An empty callback is
      // ignored here as well.
      if (alive.expired() || !*shared_fn) return;
      app.defer([shared_fn, kept](App& a) { (*shared_fn)(a, std::move(*kept)); });
    });
  };
}

}  // namespace

ApplicationIdentity application_identity() {
  ApplicationIdentity id;
  id.name = QGuiApplication::applicationDisplayName().toStdString();
  QString entry = QGuiApplication::desktopFileName();
  // Eight is the length of ".desktop": "editor.desktop" becomes "editor".
  if (entry.endsWith(".desktop")) entry.chop(8);
  if (entry.isEmpty()) entry = QCoreApplication::applicationName();
  id.desktop_entry = entry.toStdString();
  id.icon = id.desktop_entry;
  return id;
}

std::string file_url(const std::string& path) {
  // A relative path is resolved against the current directory; full encoding then turns a space
  // into %20.
  const QString absolute = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
  return QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded).toStdString();
}

std::string folder_to_open(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  // An existing directory gives itself. Anything else, even a path that does not exist, gives its
  // parent: "/a/b.txt" gives "/a".
  return (info.isDir() ? info.absoluteFilePath() : info.absolutePath()).toStdString();
}

SystemServices& App::system_services() {
  if (!system_services_) system_services_ = make_platform_services();
  return *system_services_;
}

void App::prompt_for_paths(const PathPromptOptions& options, std::function<void(App&, PathsAnswer)> answer) {
  system_services().prompt_for_paths(options, answer_on_main<PathsAnswer>(*this, alive_, std::move(answer)));
}

void App::prompt_for_new_path(const std::string& folder, const std::string& name,
                              std::function<void(App&, NewPathAnswer)> answer) {
  system_services().prompt_for_new_path(folder, name,
                                        answer_on_main<NewPathAnswer>(*this, alive_, std::move(answer)));
}

void App::reveal_path(const std::string& path) {
  system_services().reveal_path(
      path, answer_on_main<std::string>(*this, alive_, [](App& app, std::string url) { app.open_url(url); }));
}

void App::show_notification(const SystemNotification& notification) {
  system_services().show_notification(notification);
}

void App::has_notification_server(std::function<void(App&, bool)> answer) {
  system_services().has_notification_server(answer_on_main<bool>(*this, alive_, std::move(answer)));
}

void App::set_launcher_count(uint64_t count) {
  system_services().set_launcher_count(count);
}

void App::beep() {
  system_services().beep();
}

namespace testing {

bool RecordingServices::answer_paths(PathsAnswer answer) {
  if (path_prompts.empty()) return false;
  // Taken off the queue before it is called, because the answer may ask for another prompt and so
  // change the vector.
  auto fn = std::move(path_prompts.front().answer);
  path_prompts.erase(path_prompts.begin());
  fn(std::move(answer));
  return true;
}

bool RecordingServices::answer_new_path(NewPathAnswer answer) {
  if (new_path_prompts.empty()) return false;
  auto fn = std::move(new_path_prompts.front().answer);
  new_path_prompts.erase(new_path_prompts.begin());
  fn(std::move(answer));
  return true;
}

void RecordingServices::prompt_for_paths(const PathPromptOptions& options,
                                         std::function<void(PathsAnswer)> answer) {
  // This list keeps the request after the prompt itself has been answered and removed.
  path_prompts_asked.push_back(options);
  path_prompts.push_back({options, std::move(answer)});
}

void RecordingServices::prompt_for_new_path(const std::string& folder, const std::string& name,
                                            std::function<void(NewPathAnswer)> answer) {
  new_path_prompts_asked.emplace_back(folder, name);
  new_path_prompts.push_back({folder, name, std::move(answer)});
}

// The callback is dropped, so App::reveal_path opens no URL under these services.
void RecordingServices::reveal_path(const std::string& path, std::function<void(std::string)>) {
  revealed.push_back(path);
}

void RecordingServices::show_notification(const SystemNotification& notification) {
  notifications.push_back(notification);
}

void RecordingServices::has_notification_server(std::function<void(bool)> answer) {
  // Answers before returning; App's wrapper still delivers it to the caller later.
  answer(notification_server);
}

void RecordingServices::set_launcher_count(uint64_t count) {
  launcher_counts.push_back(count);
}

void RecordingServices::beep() {
  ++beeps;
}

}  // namespace testing

}  // namespace gui
