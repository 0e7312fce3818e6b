// macOS: the open and save panels, the Finder's selection, the user-notification centre, the dock tile's
// badge and the system beep. The panels run as sheets of no window (beginWithCompletionHandler), so that
// the caller's event loop is not nested.
#include <string>
#include <vector>

#import <AppKit/AppKit.h>
#import <UserNotifications/UserNotifications.h>

#include "gui/services.hpp"

namespace gui {

namespace {

NSString* ns(const std::string& s) {
  return [NSString stringWithUTF8String:s.c_str()] ?: @"";
}

std::string path_of(NSURL* url) {
  return url.fileSystemRepresentation ? std::string(url.fileSystemRepresentation) : std::string();
}

// The notification centre refuses (and stops) a process without a bundle identifier.
bool has_bundle() {
  return NSBundle.mainBundle.bundleIdentifier != nil;
}

class MacServices : public SystemServices {
 public:
  void prompt_for_paths(const PathPromptOptions& options, std::function<void(PathsAnswer)> answer) override {
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    panel.canChooseFiles = options.files;
    panel.canChooseDirectories = options.directories;
    panel.allowsMultipleSelection = options.multiple;
    if (!options.prompt.empty()) panel.prompt = ns(options.prompt);
    auto done = std::make_shared<std::function<void(PathsAnswer)>>(std::move(answer));
    [panel beginWithCompletionHandler:^(NSModalResponse response) {
      if (response != NSModalResponseOK) {
        (*done)(std::nullopt);
        return;
      }
      std::vector<std::string> paths;
      for (NSURL* url in panel.URLs)
        paths.push_back(path_of(url));
      (*done)(std::move(paths));
    }];
  }

  void prompt_for_new_path(const std::string& folder, const std::string& name,
                           std::function<void(NewPathAnswer)> answer) override {
    NSSavePanel* panel = [NSSavePanel savePanel];
    panel.directoryURL = [NSURL fileURLWithPath:ns(folder) isDirectory:YES];
    panel.nameFieldStringValue = ns(name);
    auto done = std::make_shared<std::function<void(NewPathAnswer)>>(std::move(answer));
    [panel beginWithCompletionHandler:^(NSModalResponse response) {
      if (response != NSModalResponseOK || panel.URL == nil) {
        (*done)(std::nullopt);
        return;
      }
      (*done)(path_of(panel.URL));
    }];
  }

  void reveal_path(const std::string& path, std::function<void(std::string)>) override {
    [[NSWorkspace sharedWorkspace] activateFileViewerSelectingURLs:@[ [NSURL fileURLWithPath:ns(path)] ]];
  }

  void show_notification(const SystemNotification& n) override {
    if (!has_bundle()) return;
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = ns(n.title);
    content.body = ns(n.body);
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
    if (!n.actions.empty()) {
      NSMutableArray<UNNotificationAction*>* actions = [NSMutableArray array];
      for (const auto& a : n.actions)
        [actions addObject:[UNNotificationAction actionWithIdentifier:ns(a.identifier)
                                                                title:ns(a.label)
                                                              options:UNNotificationActionOptionNone]];
      // One category per notification with actions; the centre replaces the whole set, so earlier ones
      // are kept.
      static NSMutableSet<UNNotificationCategory*>* categories = [NSMutableSet set];
      NSString* category = [@"gui-actions-" stringByAppendingString:ns(n.identifier)];
      [categories addObject:[UNNotificationCategory categoryWithIdentifier:category
                                                                   actions:actions
                                                         intentIdentifiers:@[]
                                                                   options:UNNotificationCategoryOptionNone]];
      [center setNotificationCategories:categories];
      content.categoryIdentifier = category;
    }
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:ns(n.identifier)
                                                                          content:content
                                                                          trigger:nil];
    [center addNotificationRequest:request withCompletionHandler:nil];
  }

  void has_notification_server(std::function<void(bool)> answer) override { answer(has_bundle()); }

  void set_launcher_count(uint64_t count) override {
    NSApplication.sharedApplication.dockTile.badgeLabel =
        count == 0 ? nil : [NSString stringWithFormat:@"%llu", static_cast<unsigned long long>(count)];
  }

  void beep() override { NSBeep(); }
};

}  // namespace

std::shared_ptr<SystemServices> make_platform_services(ApplicationIdentity, std::optional<std::string>) {
  return std::make_shared<MacServices>();
}

}  // namespace gui
