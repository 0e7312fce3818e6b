// macOS: a floating panel (a banner over other applications' windows) and a window shown without taking
// the key focus. Qt makes a Qt::Tool window an NSPanel; AppKit's own defaults for panels (hidden while the
// application is inactive, the application activated by a click) are what a banner must not do.
#include "appkit.hpp"

#include <QWindow>

#import <AppKit/AppKit.h>

#include "gui/window.hpp"

namespace gui::mac {

void style_panel(QWindow& window, const WindowOptions& options) {
  if (!appkit_available() || (!options.floating_panel && !options.show_without_activating)) return;
  window.winId();  // creates the native window
  NSView* view = (__bridge NSView*)reinterpret_cast<void*>(window.winId());
  NSWindow* w = view.window;
  if (!w) return;
  if (options.show_without_activating && [w isKindOfClass:[NSPanel class]]) {
    // A click on a non-activating panel leaves the other application active.
    w.styleMask = w.styleMask | NSWindowStyleMaskNonactivatingPanel;
    static_cast<NSPanel*>(w).becomesKeyOnlyIfNeeded = YES;
  }
  if (!options.floating_panel) return;
  w.level = NSFloatingWindowLevel;
  w.hidesOnDeactivate = NO;
  w.opaque = NO;
  w.backgroundColor = [NSColor clearColor];
  w.hasShadow = YES;
  w.movable = NO;
  // Shown on every space, and over a full-screen application too.
  w.collectionBehavior =
      NSWindowCollectionBehaviorCanJoinAllSpaces | NSWindowCollectionBehaviorFullScreenAuxiliary;
}

}  // namespace gui::mac
