// macOS: the system's character palette, behind the platform interface.
#include "gui/window.hpp"

#import <AppKit/AppKit.h>

namespace gui {

bool Window::show_character_palette() {
  [NSApp orderFrontCharacterPalette:nil];
  return true;
}

}  // namespace gui
