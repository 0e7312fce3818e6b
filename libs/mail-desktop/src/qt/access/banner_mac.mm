// macOS: the banner window's glass and its motions, on the AppKit window behind the layer's window. A
// window without one (another Qt platform, a window of the tests) gets the layer's own motions and no glass.
#include "corvenzo/access/banner.hpp"

#include <QGuiApplication>
#include <QWindow>

#import <AppKit/AppKit.h>
#import <QuartzCore/QuartzCore.h>

namespace corvenzo::access::glass {

namespace {

NSWindow* native_window(gui::Window& window) {
  if (QGuiApplication::platformName() != QLatin1String("cocoa")) return nil;
  auto* qt_window = dynamic_cast<QWindow*>(window.platform());
  if (!qt_window || !qt_window->handle()) return nil;
  NSView* view = (__bridge NSView*)reinterpret_cast<void*>(qt_window->winId());
  return view.window;
}

// A frame of this size with the same centre as `frame`.
NSRect centred(NSRect frame, const gui::Size& size) {
  const CGFloat cx = NSMidX(frame), cy = NSMidY(frame);
  return NSMakeRect(cx - size.width / 2, cy - size.height / 2, size.width, size.height);
}

}  // namespace

void apply(gui::Window& window, bool dark, float radius) {
  if (![NSThread isMainThread]) return;
  NSWindow* native = native_window(window);
  if (!native) return;
  native.styleMask = NSWindowStyleMaskNonactivatingPanel;
  native.hasShadow = YES;
  native.appearance = [NSAppearance appearanceNamed:dark ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua];
  NSView* content = native.contentView;
  NSView* superview = content.superview;
  if (!superview) return;
  NSView* background = nil;
  if (Class glass = NSClassFromString(@"NSGlassEffectView")) {
    NSView* view = [[glass alloc] initWithFrame:superview.bounds];
    if ([view respondsToSelector:NSSelectorFromString(@"setCornerRadius:")])
      [view setValue:@(radius) forKey:@"cornerRadius"];
    background = view;
  } else {
    NSVisualEffectView* effect = [[NSVisualEffectView alloc] initWithFrame:superview.bounds];
    effect.material = NSVisualEffectMaterialHUDWindow;
    effect.blendingMode = NSVisualEffectBlendingModeBehindWindow;
    effect.state = NSVisualEffectStateActive;
    effect.wantsLayer = YES;
    effect.layer.cornerRadius = radius;
    effect.layer.masksToBounds = YES;
    background = effect;
  }
  background.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  [superview addSubview:background positioned:NSWindowBelow relativeTo:content];
  [native invalidateShadow];
}

void animate(gui::Window& window, const GlassMotion& m) {
  NSWindow* native = native_window(window);
  if (!native) {
    gui::WindowMotion motion;
    motion.from_opacity = m.from_alpha;
    motion.to_opacity = m.to_alpha;
    motion.from_size = m.from_size;
    motion.to_size = m.to_size;
    motion.duration = m.duration;
    motion.easing = gui::cubic_bezier(m.curve[0], m.curve[1], m.curve[2], m.curve[3]);
    gui::animate_window(window, std::move(motion));
    return;
  }
  if (m.from_alpha) native.alphaValue = *m.from_alpha;
  if (m.from_size) [native setFrame:centred(native.frame, *m.from_size) display:YES];
  const double seconds = std::chrono::duration<double>(m.duration).count();
  [NSAnimationContext runAnimationGroup:^(NSAnimationContext* context) {
    context.duration = seconds;
    context.timingFunction = [CAMediaTimingFunction functionWithControlPoints:m.curve[0]:m.curve[1]:m.curve[2
    ]:m.curve[3]];
    if (m.to_alpha) native.animator.alphaValue = *m.to_alpha;
    if (m.to_size) [native.animator setFrame:centred(native.frame, *m.to_size) display:YES];
  }];
}

}  // namespace corvenzo::access::glass
