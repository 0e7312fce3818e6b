// macOS: the status item as an item of the system status bar. Its button shows the envelope symbol (with a
// badge when asked), its menu has section headers, separators and items that carry their command's tag;
// a chosen item sends its command through the channel of the last `show`. Hiding a window orders it out.
#include "corvenzo/menubar/status_item.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QGuiApplication>
#include <QString>
#include <QWindow>

#import <AppKit/AppKit.h>

namespace corvenzo::menubar::mac {

// What the target object holds: the sender of the last `show`. Sends and its replacement both happen on
// the main thread (menu clicks and `show`), so they never overlap.
struct MenuTarget {
  std::optional<MenuSender> sender;
  // The rows of the last `show`: a click's tag maps back to its row, and so to the row's alert.
  std::vector<MenuEntry> rows;

  // A tag outside the commands' ranges, or a click while no sender is held, does nothing; a closed
  // channel drops the command.
  static void menu_action(MenuTarget& target, int64_t tag) {
    if (!target.sender) return;
    if (auto command = command_of_row(target.rows, tag)) target.sender->send(std::move(*command));
  }
};

}  // namespace corvenzo::menubar::mac

// The target of the status item's menu items. The sender lives in its storage and goes with it.
@interface CorvenzoMenuTarget : NSObject {
 @public
  corvenzo::menubar::mac::MenuTarget target;
}
- (void)menuAction:(id)sender;
@end

@implementation CorvenzoMenuTarget
- (void)menuAction:(id)sender {
  if (![sender isKindOfClass:[NSMenuItem class]]) return;
  NSMenuItem* item = sender;
  corvenzo::menubar::mac::MenuTarget::menu_action(target, item.tag);
}
@end

namespace corvenzo::menubar {

namespace {

// The main thread's status item and its target; both nil while hidden. Menu items do not keep their
// target alive: it is kept here.
NSStatusItem* g_item = nil;
CorvenzoMenuTarget* g_target = nil;

// Qt on another platform than Cocoa (offscreen) has no status bar to show an item in.
bool appkit_available() {
  return QGuiApplication::platformName() == QLatin1String("cocoa");
}

NSString* ns(const std::string& s) {
  NSString* text = [NSString stringWithUTF8String:s.c_str()];
  return text ? text : @"";
}

NSMenuItem* section_header(NSString* title) {
#if defined(__MAC_14_0) && __MAC_OS_X_VERSION_MAX_ALLOWED >= __MAC_14_0
  if (@available(macOS 14.0, *)) return [NSMenuItem sectionHeaderWithTitle:title];
#endif
  // Before macOS 14: a title that cannot be chosen, as AppKit drew headers then.
  NSMenuItem* header = [[NSMenuItem alloc] initWithTitle:title action:nil keyEquivalent:@""];
  header.enabled = NO;
  return header;
}

NSMenu* build_menu(const std::vector<MenuEntry>& entries, CorvenzoMenuTarget* target) {
  NSMenu* menu = [[NSMenu alloc] initWithTitle:@""];
  menu.autoenablesItems = NO;
  for (const MenuEntry& entry : entries) {
    if (entry.title.empty()) {
      [menu addItem:[NSMenuItem separatorItem]];
    } else if (!entry.command) {
      [menu addItem:section_header(ns(entry.title))];
    } else {
      NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:ns(entry.title)
                                                    action:@selector(menuAction:)
                                             keyEquivalent:@""];
      item.tag = static_cast<NSInteger>(entry.command->tag());
      item.target = target;
      item.enabled = YES;
      [menu addItem:item];
    }
  }
  return menu;
}

// The symbol drawn in the menu bar's colour; none when the system cannot make it.
NSImage* envelope(bool badge) {
  if (@available(macOS 11.0, *)) {
    NSImage* image = [NSImage imageWithSystemSymbolName:(badge ? @"envelope.badge" : @"envelope")
                               accessibilityDescription:@"Corvenzo"];
    [image setTemplate:YES];
    return image;
  }
  return nil;
}

}  // namespace

namespace mac {

void show(const std::vector<MenuEntry>& entries, bool badge, MenuSender sender, gui::App& cx) {
  if (![NSThread isMainThread] || !appkit_available()) return;
  if (!g_item) {
    g_item = [[NSStatusBar systemStatusBar] statusItemWithLength:NSVariableStatusItemLength];
    g_target = [[CorvenzoMenuTarget alloc] init];
  }
  g_target->target.sender = std::move(sender);
  g_target->target.rows = entries;
  if (NSStatusBarButton* button = g_item.button) button.image = envelope(badge);
  g_item.menu = build_menu(entries, g_target);
  cx.set_global(StatusArea{true});
}

void hide(gui::App& cx) {
  if (g_item) {
    [[NSStatusBar systemStatusBar] removeStatusItem:g_item];
    g_item = nil;
    g_target = nil;  // and with it the sender it held
  }
  if (status_item_shown(cx)) cx.set_global(StatusArea{false});
}

void hide_window(gui::Window& window) {
  auto* qt_window = dynamic_cast<QWindow*>(window.platform());
  if (appkit_available() && qt_window && qt_window->handle()) {
    NSView* view = (__bridge NSView*)reinterpret_cast<void*>(qt_window->winId());
    if (NSWindow* native = view.window) {
      [native orderOut:nil];
      return;
    }
  }
  // No AppKit window behind it (another Qt platform, or a window of the tests): the framework hides it.
  window.hide();
}

}  // namespace mac

// The tray item of the other platforms; the status bar's item is not one.
gui::widgets::StatusItem* live_status_item() {
  return nullptr;
}

}  // namespace corvenzo::menubar
