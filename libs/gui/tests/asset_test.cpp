// Asynchronous assets on the virtual dispatcher: one load per source, removal, redraw on completion.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "gui/asset.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

// Loads hand their senders to the test, which fulfils them when it likes.
struct Slow {
  using Source = std::string;
  using Output = std::optional<int>;
  static inline std::vector<std::pair<std::string, CompletionSender<Output>>>* senders = nullptr;
  static PendingLoad<Output> load(const Source& source, App&) {
    auto [tx, rx] = completion<Output>();
    senders->emplace_back(source, std::move(tx));
    return std::move(rx);
  }
};

struct AtOnce {
  using Source = int;
  using Output = int;
  static PendingLoad<Output> load(const Source& source, App&) {
    return PendingLoad<Output>::ready(source * 2);
  }
};

struct Fixture {
  App app;
  std::shared_ptr<testing::VirtualDispatcher> clock = testing::install_virtual_dispatcher(app);
  testing::TestWindow w{app, {100, 100}};
  std::vector<std::pair<std::string, CompletionSender<Slow::Output>>> senders;
  std::optional<Slow::Output> seen;
  Fixture() {
    Slow::senders = &senders;
    w.window().set_root([this](Window& win, App& a) {
      seen = a.use_asset<Slow>("a.png", &win);
      return into_any(div().size_full());
    });
  }
  ~Fixture() { Slow::senders = nullptr; }
};

TEST(Assets, TwoRequestsOneLoadAndARedrawWhenABackgroundLoadFinishes) {
  Fixture f;
  f.w.render();
  EXPECT_FALSE(f.seen);
  EXPECT_FALSE(f.app.use_asset<Slow>("a.png"));  // a second request while pending
  EXPECT_EQ(asset_loads<Slow>(f.app), 1u);
  ASSERT_EQ(f.senders.size(), 1u);
  EXPECT_FALSE(f.w.window().needs_frame());

  std::thread worker([tx = std::move(f.senders[0].second)]() mutable { tx.send(7); });
  worker.join();
  EXPECT_FALSE(f.w.window().needs_frame()) << "delivered off the main thread";
  f.clock->run_until_parked();
  EXPECT_TRUE(f.w.window().needs_frame());
  f.w.render();
  ASSERT_TRUE(f.seen);
  EXPECT_EQ(**f.seen, 7);
  EXPECT_EQ(asset_loads<Slow>(f.app), 1u);
}

TEST(Assets, RemovalDropsThePendingLoadAndTheOutput) {
  Fixture f;
  f.w.render();
  ASSERT_EQ(f.senders.size(), 1u);
  EXPECT_TRUE(f.senders[0].second.has_receiver());
  f.app.remove_asset<Slow>("a.png");
  EXPECT_FALSE(f.senders[0].second.has_receiver());
  f.senders[0].second.send(1);  // nobody waits: dropped
  f.clock->run_until_parked();
  EXPECT_FALSE(f.w.window().needs_frame());

  // Asked again after removal: a new load, whose cancellation is a final empty output.
  EXPECT_FALSE(f.app.use_asset<Slow>("a.png"));
  ASSERT_EQ(f.senders.size(), 2u);
  { auto dropped = std::move(f.senders[1].second); }
  f.clock->run_until_parked();
  auto out = f.app.use_asset<Slow>("a.png");
  ASSERT_TRUE(out);
  EXPECT_FALSE(*out);
  EXPECT_EQ(asset_loads<Slow>(f.app), 2u);

  EXPECT_EQ(f.app.use_asset<AtOnce>(21), 42);  // a load that finishes at once answers at once
}

}  // namespace
}  // namespace gui
