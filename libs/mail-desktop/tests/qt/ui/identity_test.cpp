/*
 * Checks how a name becomes initials, how avatar text and account dots are sized, and which colour
 * an account gets when its own is unusable. The first two are plain function calls; the colour and
 * icon tests need an app with a theme set first, because the fallbacks come from it.
 */
#include "corvenzo/ui/identity.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <vector>

#include "corvenzo/theme/theme.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui::identity {
namespace {

TEST(Identity, Initials) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Words split at dots as well as spaces, the part after the at sign and the quotes do not count,
  // and at most two words are used. The sharp s literal is split because the hex escape would
  // otherwise swallow the "a" after it.
  const Case cases[] = {
      {"Marta Rossi", "MR"},
      {"marta.rossi@example.org", "MR"},
      {"\"Giulia\"", "G"},
      {"anna maria bianchi", "AM"},
      {" . @ ..", "?"},
      {"", "?"},
      {"\xC3\x9F"
       "ara lind",
       "SSL"},  // the sharp s upper-cases to two letters
      {"\xC3\xA9lodie", "\xC3\x89"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(initials(c.name), c.want) << c.name;
}

TEST(Identity, Sizes) {
  EXPECT_EQ(avatar_text_size(20), 8);
  EXPECT_EQ(avatar_text_size(32), 12);
  // At 40 the dot and ring are 0.32 and 0.06 of the side. At 14 those shares would give only 4.48
  // and 0.84, so small icons get 7 and 1.5 instead.
  const DotMetrics small = account_dot(14), large = account_dot(40);
  EXPECT_FLOAT_EQ(small.dot, 7);
  EXPECT_FLOAT_EQ(small.ring, 1.5f);
  EXPECT_FLOAT_EQ(small.dot + 2 * small.ring, 10);
  EXPECT_FLOAT_EQ(large.dot, 12.8f);
  EXPECT_FLOAT_EQ(large.ring, 2.4f);
}

TEST(Identity, AccountColourFallbacks) {
  gui::App app;
  app.set_global(theme::Theme::create(false, 0));
  const auto& t = app.global<theme::Theme>();
  std::vector<mail_core::models::Account> accounts(3);
  accounts[0].id = "a";
  accounts[0].colorHex = "#FF0000";
  accounts[1].id = "b";
  accounts[1].colorHex = "";
  accounts[2].id = "c";
  accounts[2].colorHex = "red";
  EXPECT_EQ(account_color(accounts, "a", app), theme::hsla_from_rgb(0xFF0000));
  // A known account with an empty or unreadable colour gets the theme's muted text colour, while
  // an unknown id gets a fixed grey.
  EXPECT_EQ(account_color(accounts, "b", app), t.text_muted);
  EXPECT_EQ(account_color(accounts, "c", app), t.text_muted);
  EXPECT_EQ(account_color(accounts, "zz", app), theme::hsla_from_rgb(0x8E8E98));
}

TEST(Identity, AccountIconFallsBackToInitialsWithItsDot) {
  gui::App app;
  app.set_global(theme::Theme::create(false, 0));
  QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
  gui::testing::TestWindow w{app, {100, 100}};
  mail_core::models::Account account;
  account.displayName = "Marta Rossi";
  account.colorHex = "#2E9474";
  w.render([&](gui::Window&, gui::App& a) {
    return gui::into_any(gui::div().p(20).flex_row().items_start().child(
        gui::div().id("icon").child(account_icon(account, a, 14))));
  });
  auto icon = w.bounds_of("icon");
  ASSERT_TRUE(icon);
  // The dot must not widen the layout: the icon still measures 14 by 14.
  EXPECT_EQ(icon->size, (gui::Size{14, 14}));
  const gui::Div avatar_only = avatar("Marta Rossi", std::nullopt, app, 20);
  EXPECT_EQ(avatar_only.style().background.color, app.global<theme::Theme>().surface_alt);
}

}  // namespace
}  // namespace corvenzo::ui::identity
