// macOS: the application's effective appearance, followed through key-value observation.
#include "gui/appearance.hpp"

#import <AppKit/AppKit.h>

@interface GuiAppearanceObserver : NSObject
@property(nonatomic, copy) void (^changed)(void);
@end

@implementation GuiAppearanceObserver
- (void)observeValueForKeyPath:(NSString*)keyPath
                      ofObject:(id)object
                        change:(NSDictionary*)change
                       context:(void*)context {
  if (self.changed) self.changed();
}
@end

namespace gui {
namespace {

// Light, vibrant light, dark or vibrant dark; the vibrant ones count as their plain kind.
Appearance effective() {
  NSAppearanceName name = [NSApp.effectiveAppearance bestMatchFromAppearancesWithNames:@[
    NSAppearanceNameAqua, NSAppearanceNameDarkAqua, NSAppearanceNameVibrantLight, NSAppearanceNameVibrantDark
  ]];
  return [name isEqualToString:NSAppearanceNameDarkAqua] || [name isEqualToString:NSAppearanceNameVibrantDark]
             ? Appearance::Dark
             : Appearance::Light;
}

class MacAppearance : public AppearanceSource {
 public:
  MacAppearance() : current_(effective()) {
    observer_ = [[GuiAppearanceObserver alloc] init];
    MacAppearance* self = this;
    // A change queued just before the source went must not reach it.
    std::shared_ptr<bool> alive = alive_;
    observer_.changed = ^{
      dispatch_async(dispatch_get_main_queue(), ^{
        if (!*alive) return;
        const Appearance a = effective();
        if (a == self->current_) return;
        self->current_ = a;
        self->observers_.notify(a);
      });
    };
    [NSApp addObserver:observer_ forKeyPath:@"effectiveAppearance" options:0 context:nullptr];
  }
  ~MacAppearance() override {
    *alive_ = false;
    [NSApp removeObserver:observer_ forKeyPath:@"effectiveAppearance"];
  }
  Appearance current() const override { return current_; }
  Subscription observe(std::function<void(Appearance)> fn) override { return observers_.add(std::move(fn)); }

 private:
  Appearance current_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GuiAppearanceObserver* observer_;
  AppearanceObservers observers_;
};

}  // namespace

std::shared_ptr<AppearanceSource> make_system_appearance(std::optional<std::string>) {
  return std::make_shared<MacAppearance>();
}

}  // namespace gui
