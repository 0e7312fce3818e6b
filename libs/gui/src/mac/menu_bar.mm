// macOS: the application's menus as the menu bar. An item shows the keys of its action's binding as its
// key equivalent and, chosen, dispatches the action to the focused window as its keys would.
#include "appkit.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#import <AppKit/AppKit.h>

#include "gui/desktop.hpp"
#include "gui/menus.hpp"

// What a menu item stands for; held by the item itself (its represented object).
@interface GuiMenuEntry : NSObject {
 @public
  std::shared_ptr<const gui::Action> action;
  // The binding shown as the item's key equivalent.
  std::optional<gui::Keystroke> keys;
}
@end

@implementation GuiMenuEntry
@end

// The target of every item of the menu bar. Menu items do not keep their target alive: one lives in a
// static for the whole run.
@interface GuiMenuTarget : NSObject
- (void)chooseItem:(NSMenuItem*)item;
@end

namespace gui::mac {
namespace {

App* g_app = nullptr;
GuiMenuTarget* g_target = nil;

NSString* ns(const std::string& s) {
  NSString* text = [NSString stringWithUTF8String:s.c_str()];
  return text ? text : @"";
}

// The item's key equivalent: only chords with the command or the control key. A bare key (or shift and
// a key) as an equivalent would be taken from the text typed into the window.
struct KeyEquivalent {
  NSString* key;
  NSEventModifierFlags mask;
};
std::optional<KeyEquivalent> key_equivalent(const Keystroke& k) {
  if (!k.modifiers.platform && !k.modifiers.control) return std::nullopt;
  NSEventModifierFlags mask = 0;
  if (k.modifiers.platform) mask |= NSEventModifierFlagCommand;
  if (k.modifiers.control) mask |= NSEventModifierFlagControl;
  if (k.modifiers.alt) mask |= NSEventModifierFlagOption;
  if (k.modifiers.shift) mask |= NSEventModifierFlagShift;
  if (k.modifiers.function) mask |= NSEventModifierFlagFunction;
  auto character = [](unichar c) { return [NSString stringWithCharacters:&c length:1]; };
  const std::string& key = k.key;
  // Named keys, as the keymap writes them, and the character AppKit matches a key equivalent by.
  static const struct {
    const char* name;
    unichar c;
  } kNamed[] = {{"enter", '\r'},
                {"escape", 0x1b},
                {"tab", '\t'},
                {"space", ' '},
                {"backspace", NSBackspaceCharacter},
                {"delete", NSDeleteFunctionKey},
                {"up", NSUpArrowFunctionKey},
                {"down", NSDownArrowFunctionKey},
                {"left", NSLeftArrowFunctionKey},
                {"right", NSRightArrowFunctionKey},
                {"home", NSHomeFunctionKey},
                {"end", NSEndFunctionKey},
                {"pageup", NSPageUpFunctionKey},
                {"pagedown", NSPageDownFunctionKey}};
  NSString* text = nil;
  for (const auto& named : kNamed)
    if (key == named.name) text = character(named.c);
  const bool function_key =
      key.size() > 1 && key[0] == 'f' && key.find_first_not_of("0123456789", 1) == std::string::npos;
  if (!text && function_key) {
    const int n = std::stoi(key.substr(1));
    if (n >= 1 && n <= 35) text = character(static_cast<unichar>(NSF1FunctionKey + n - 1));
  } else if (!text && key.size() == 1) {
    text = ns(key);  // lower case; shift is in the mask
  }
  if (!text) return std::nullopt;
  return KeyEquivalent{text, mask};
}

// Whether the item was chosen by pressing its key equivalent (not clicked, nor picked from the keyboard
// inside an open menu).
bool chosen_by_its_keys(NSMenuItem* item) {
  NSEvent* event = NSApp.currentEvent;
  if (!event || event.type != NSEventTypeKeyDown || item.keyEquivalent.length == 0) return false;
  const NSEventModifierFlags relevant = NSEventModifierFlagCommand | NSEventModifierFlagControl |
                                        NSEventModifierFlagOption | NSEventModifierFlagShift;
  if ((event.modifierFlags & relevant) != (item.keyEquivalentModifierMask & relevant)) return false;
  return
      [event.charactersIgnoringModifiers.lowercaseString isEqualToString:item.keyEquivalent.lowercaseString];
}

void choose(App& app, const Action& action, const std::optional<Keystroke>& pressed) {
  App::DispatchGuard guard(app);
  Window* window = active_window(app);
  if (!window) {
    app.dispatch_global_action(action);
    return;
  }
  // Pressed keys go through the keymap, as they would without a menu bar: the same chord may mean
  // another action in the focused context ("cmd-a" selects the text in a field and the messages in the
  // list).
  if (pressed && window->dispatch_keystroke(*pressed)) return;
  window->dispatch_action(action);
}

NSMenuItem* action_item(const MenuItem& item, App& app, bool enabled) {
  NSMenuItem* ni = [[NSMenuItem alloc] initWithTitle:ns(item.label)
                                              action:@selector(chooseItem:)
                                       keyEquivalent:@""];
  GuiMenuEntry* entry = [[GuiMenuEntry alloc] init];
  entry->action = item.action;
  // The most recent binding of the action, as the other platforms' menus show it.
  const auto keys = app.keymap().bindings_for_action(item.action->type());
  if (!keys.empty())
    if (auto equivalent = key_equivalent(keys.front())) {
      ni.keyEquivalent = equivalent->key;
      ni.keyEquivalentModifierMask = equivalent->mask;
      entry->keys = keys.front();
    }
  ni.representedObject = entry;
  ni.target = g_target;
  ni.enabled = enabled;
  ni.state = item.checked ? NSControlStateValueOn : NSControlStateValueOff;
  return ni;
}

}  // namespace

void present_menu_bar(const std::vector<Menu>& menus, App& app) {
  g_app = &app;
  if (!g_target) g_target = [[GuiMenuTarget alloc] init];
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
  for (const Menu& menu : menus) {
    NSMenu* sub = [[NSMenu alloc] initWithTitle:ns(menu.name)];
    // Enabled as the description says, not by AppKit's validation against the responder chain.
    sub.autoenablesItems = NO;
    for (const MenuItem& item : menu.items)
      [sub addItem:item.is_separator() ? [NSMenuItem separatorItem] : action_item(item, app, !menu.disabled)];
    NSMenuItem* top = [[NSMenuItem alloc] initWithTitle:ns(menu.name) action:nil keyEquivalent:@""];
    top.submenu = sub;
    top.enabled = !menu.disabled;
    [bar addItem:top];
  }
  // The first menu is the application menu, whatever its title.
  NSApp.mainMenu = bar;
}

void forget_menu_bar() {
  g_app = nullptr;
}

}  // namespace gui::mac

@implementation GuiMenuTarget
- (void)chooseItem:(NSMenuItem*)item {
  GuiMenuEntry* entry =
      [item.representedObject isKindOfClass:[GuiMenuEntry class]] ? item.representedObject : nil;
  if (!entry || !entry->action || !gui::mac::g_app) return;
  gui::mac::choose(*gui::mac::g_app, *entry->action,
                   gui::mac::chosen_by_its_keys(item) ? entry->keys : std::nullopt);
}
@end
