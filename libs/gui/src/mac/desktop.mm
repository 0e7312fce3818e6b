// macOS: the application's own operations (hide, hide the others, show all, come to the front), the dock
// click, which AppKit reports as the reopen Apple event, and the quit Apple event (the dock menu's quit, or
// logging out).
#include "appkit.hpp"

#include <functional>

#include <QGuiApplication>
#include <QString>

#import <AppKit/AppKit.h>
#import <CoreServices/CoreServices.h>

#include "gui/desktop.hpp"
#include "gui/menus.hpp"

// Receives the reopen and quit events. The event manager does not keep its handlers alive: one lives in
// a static.
@interface GuiAppleEventHandler : NSObject
@property(nonatomic, copy) void (^reopen)(void);
@property(nonatomic, copy) void (^quit)(void);
- (void)handleReopen:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply;
- (void)handleQuit:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply;
@end

@implementation GuiAppleEventHandler
- (void)handleReopen:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply {
  if (self.reopen) self.reopen();
}
- (void)handleQuit:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply {
  if (self.quit) self.quit();
}
@end

namespace gui::mac {

void present_menu_bar(const std::vector<Menu>& menus, App& app);
void forget_menu_bar();

namespace {
GuiAppleEventHandler* g_handler = nil;
}  // namespace

bool appkit_available() {
  return QGuiApplication::platformName() == QLatin1String("cocoa");
}

void hide_application() {
  if (appkit_available()) [NSApp hide:nil];
}

void hide_other_applications() {
  if (appkit_available()) [NSApp hideOtherApplications:nil];
}

void unhide_all_applications() {
  if (appkit_available()) [NSApp unhideAllApplications:nil];
}

void activate_application(bool ignoring_other_apps) {
  if (appkit_available()) [NSApp activateIgnoringOtherApps:ignoring_other_apps ? YES : NO];
}

void install_application_hooks(App& app) {
  if (!appkit_available()) return;
  set_menu_presenter(app, [](const std::vector<Menu>& menus, App& cx) { present_menu_bar(menus, cx); });
  if (!g_handler) g_handler = [[GuiAppleEventHandler alloc] init];
  App* owner = &app;
  // A click on the dock icon while the application runs (also with no window left on screen). This
  // replaces AppKit's own handler, which would only restore a minimised window.
  g_handler.reopen = ^{
    App::DispatchGuard guard(*owner);
    reopen(*owner);
  };
  // Quitting from the dock or at log-out quits as the application's own quit does. Qt's handler would
  // first ask every window to close, and a window that hides itself instead would keep it running.
  g_handler.quit = ^{
    App::DispatchGuard guard(*owner);
    quit(*owner);
  };
  NSAppleEventManager* events = [NSAppleEventManager sharedAppleEventManager];
  [events setEventHandler:g_handler
              andSelector:@selector(handleReopen:withReplyEvent:)
            forEventClass:kCoreEventClass
               andEventID:kAEReopenApplication];
  [events setEventHandler:g_handler
              andSelector:@selector(handleQuit:withReplyEvent:)
            forEventClass:kCoreEventClass
               andEventID:kAEQuitApplication];
}

void remove_application_hooks() {
  if (!g_handler) return;
  NSAppleEventManager* events = [NSAppleEventManager sharedAppleEventManager];
  [events removeEventHandlerForEventClass:kCoreEventClass andEventID:kAEReopenApplication];
  [events removeEventHandlerForEventClass:kCoreEventClass andEventID:kAEQuitApplication];
  g_handler = nil;
  forget_menu_bar();
}

}  // namespace gui::mac
