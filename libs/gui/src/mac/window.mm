// macOS: the title bar a window's options ask for (transparent, over the content, with the window buttons
// at a given point), and bringing back a window that was ordered out.
#include "appkit.hpp"

#include <cmath>
#include <initializer_list>

#include <QRect>
#include <QWindow>

#import <AppKit/AppKit.h>
#import <objc/runtime.h>

#include "gui/window.hpp"

namespace {

NSWindow* native_window(QWindow& window) {
  // Only a created window has a native view; winId() would create one.
  if (!gui::mac::appkit_available() || !window.handle()) return nil;
  NSView* view = (__bridge NSView*)reinterpret_cast<void*>(window.winId());
  return view.window;
}

// Moves the three buttons together so that the close button's top-left corner is at `at` (points from the
// window's top-left corner); AppKit's spacing between them stays as it is.
void place_buttons(NSWindow* window, NSPoint at) {
  // In full screen the system shows them in a bar of its own.
  if (window.styleMask & NSWindowStyleMaskFullScreen) return;
  NSButton* close = [window standardWindowButton:NSWindowCloseButton];
  NSView* row = close.superview;
  NSView* content = window.contentView;
  if (!close || !row || !content) return;
  const NSPoint corner = NSMakePoint(at.x, content.isFlipped ? at.y : NSHeight(content.bounds) - at.y);
  const NSPoint in_row = [row convertPoint:corner fromView:content];
  const NSRect frame = close.frame;
  const CGFloat dx = in_row.x - NSMinX(frame);
  const CGFloat dy = (row.isFlipped ? in_row.y : in_row.y - NSHeight(frame)) - NSMinY(frame);
  if (std::abs(dx) < 0.5 && std::abs(dy) < 0.5) return;
  for (NSWindowButton kind : {NSWindowCloseButton, NSWindowMiniaturizeButton, NSWindowZoomButton}) {
    NSButton* button = [window standardWindowButton:kind];
    if (button.superview == row)
      [button setFrameOrigin:NSMakePoint(NSMinX(button.frame) + dx, NSMinY(button.frame) + dy)];
  }
}

char kButtonsKeeperKey;

}  // namespace

// Puts the buttons back after the window changes in ways that make AppKit lay its title bar out again.
// Kept alive by the window (an associated object); the notification centre does not keep observers.
@interface GuiWindowButtonsKeeper : NSObject
@property(nonatomic) NSPoint at;
- (void)relayout:(NSNotification*)notification;
@end

@implementation GuiWindowButtonsKeeper
- (void)relayout:(NSNotification*)notification {
  NSWindow* window = notification.object;
  if (![window isKindOfClass:[NSWindow class]]) return;
  const NSPoint at = self.at;
  place_buttons(window, at);
  // AppKit may lay the title bar out once more after the notification, in the same pass.
  __weak NSWindow* weak = window;
  dispatch_async(dispatch_get_main_queue(), ^{
    if (NSWindow* w = weak) place_buttons(w, at);
  });
}
- (void)dealloc {
  [[NSNotificationCenter defaultCenter] removeObserver:self];
}
@end

namespace gui::mac {

void style_window(QWindow& window, const WindowOptions& options) {
  if (!options.transparent_titlebar || !appkit_available()) return;
  window.winId();  // creates the native window
  NSWindow* w = native_window(window);
  if (!w) return;
  w.styleMask |= NSWindowStyleMaskFullSizeContentView;
  w.titlebarAppearsTransparent = YES;
  w.titleVisibility = NSWindowTitleHidden;
  if (options.window_buttons) {
    // A plain title bar is shorter than the buttons' new place reaches, and a button outside the bar
    // draws but takes no clicks. An empty toolbar makes the bar tall enough and draws nothing under a
    // transparent title bar.
    NSToolbar* toolbar = [[NSToolbar alloc] initWithIdentifier:@"gui.window.titlebar"];
    if (@available(macOS 11.0, *)) {
      w.toolbar = toolbar;
      w.toolbarStyle = NSWindowToolbarStyleUnified;
      w.titlebarSeparatorStyle = NSTitlebarSeparatorStyleNone;
    } else {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
      toolbar.showsBaselineSeparator = NO;
#pragma clang diagnostic pop
      w.toolbar = toolbar;
    }
    GuiWindowButtonsKeeper* keeper = [[GuiWindowButtonsKeeper alloc] init];
    keeper.at = NSMakePoint(options.window_buttons->x, options.window_buttons->y);
    objc_setAssociatedObject(w, &kButtonsKeeperKey, keeper, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
    NSNotificationName names[] = {NSWindowDidResizeNotification,
                                  NSWindowDidEndLiveResizeNotification,
                                  NSWindowDidExitFullScreenNotification,
                                  NSWindowDidDeminiaturizeNotification,
                                  NSWindowDidBecomeKeyNotification,
                                  NSWindowDidResignKeyNotification,
                                  NSWindowDidChangeBackingPropertiesNotification};
    for (NSNotificationName name : names)
      [center addObserver:keeper selector:@selector(relayout:) name:name object:w];
  }
  // The content covers the title bar now, so the frame is given the asked bounds once more.
  const Bounds& b = options.bounds;
  window.setGeometry(QRect(static_cast<int>(b.origin.x), static_cast<int>(b.origin.y),
                           static_cast<int>(b.size.width), static_cast<int>(b.size.height)));
  place_window_buttons(window, options);
}

void place_window_buttons(QWindow& window, const WindowOptions& options) {
  if (!options.transparent_titlebar || !options.window_buttons) return;
  if (NSWindow* w = native_window(window))
    place_buttons(w, NSMakePoint(options.window_buttons->x, options.window_buttons->y));
}

void order_front(QWindow& window) {
  NSWindow* w = native_window(window);
  if (w && !w.isVisible && !w.isMiniaturized) [w orderFront:nil];
}

}  // namespace gui::mac
