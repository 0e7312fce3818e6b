/*
 * Checks where `open_link` sends a link: to the installed `MailtoHandler` for mailto links, and to
 * the app's URL opener for the rest or when no handler is set. Both ends are replaced by functions
 * that write into a `Recorder`, so nothing leaves the test.
 */
#include "corvenzo/html/open_link.hpp"

#include <gtest/gtest.h>

#include "gui/testing.hpp"

namespace corvenzo::html {
namespace {

struct Recorder {
  std::vector<std::string> handled;
  std::vector<gui::Window*> windows;
  std::vector<std::string> opened;
};

// The opener keeps a reference to `rec`, so `rec` must be there for as long as links are opened.
// Returning true reports the link as opened.
void record_urls(gui::App& app, Recorder& rec) {
  app.set_url_opener([&rec](const std::string& url) {
    rec.opened.push_back(url);
    return true;
  });
}

TEST(OpenLink, MailtoGoesToTheInstalledHandler) {
  gui::App app;
  Recorder rec;
  record_urls(app, rec);
  gui::testing::TestWindow tw(app, {100, 100});
  app.set_global(MailtoHandler{[&rec](const std::string& link, gui::Window& w, gui::App&) {
    rec.handled.push_back(link);
    rec.windows.push_back(&w);
  }});

  for (const std::string target :
       {"mailto:anna@example.com", "MAILTO:Bob@Example.com?subject=Hi", "MailTo:x"})
    open_link(target, tw.window(), app);
  open_link("https://example.com/a", tw.window(), app);
  open_link("tel:+3906", tw.window(), app);
  // Without the colon this is no mailto link, so it goes to the opener.
  open_link("mailto", tw.window(), app);

  // The scheme matches in any case, yet the link is handed on exactly as written.
  EXPECT_EQ(rec.handled, (std::vector<std::string>{"mailto:anna@example.com",
                                                   "MAILTO:Bob@Example.com?subject=Hi", "MailTo:x"}));
  EXPECT_EQ(rec.windows, (std::vector<gui::Window*>(3, &tw.window())));
  EXPECT_EQ(rec.opened, (std::vector<std::string>{"https://example.com/a", "tel:+3906", "mailto"}));
}

TEST(OpenLink, WithoutTheHandlerEverythingGoesToTheSystem) {
  gui::App app;
  Recorder rec;
  record_urls(app, rec);
  gui::testing::TestWindow tw(app, {100, 100});
  open_link("MAILTO:anna@example.com", tw.window(), app);
  open_link("https://example.com", tw.window(), app);
  EXPECT_EQ(rec.opened, (std::vector<std::string>{"MAILTO:anna@example.com", "https://example.com"}));
}

}  // namespace
}  // namespace corvenzo::html
