/*
 * Checks the command-line options from raw arguments to the parsed fields. StartupOptions::parse
 * stops at the first bad argument with an exact message, and otherwise applies the options from
 * left to right. It accepts demo options without `--demo`; refusing them is left to check_demo,
 * which works on the parsed result. help_requested and check_text look at the raw arguments
 * instead and do not depend on a successful parse.
 */
#include "corvenzo/startup/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvenzo::startup {
namespace {

using Args = std::vector<std::string>;

// A refusal is recorded as a failure and default options come back, so the calling test goes on
// without reading a missing value. The fatal assertions cannot be used here because the function
// returns a value.
StartupOptions parsed(const Args& args) {
  auto r = StartupOptions::parse(args);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? *r : StartupOptions{};
}

// The "(accepted)" text makes an unexpected success show up as an ordinary mismatch.
std::string failure(const Args& args) {
  auto r = StartupOptions::parse(args);
  return r ? std::string("(accepted)") : r.error().to_string();
}

TEST(StartupOptionsTest, RefusedArgumentsNameTheirFault) {
  struct Case {
    Args args;
    std::string error;
  };
  // The sizes sit just past each limit: 1079 and 639 are one below the minimum, and 99999 is above
  // the largest accepted value, 65535. Only a lower-case "x" separates the numbers, so "x900" has
  // an empty width. A lone "+" has no digits and fails as a bad digit. Theme and view names are
  // case-sensitive, and a missing theme gives the same message as an unknown one.
  const std::vector<Case> cases = {
      {{"--demo-size", "1079x900"}, "Dimensione minima: 1080x640"},
      {{"--demo-size", "1440x639"}, "Dimensione minima: 1080x640"},
      {{"--demo-size", "1440X900"}, "Usa WIDTHxHEIGHT"},
      {{"--demo-size", "x900"}, "cannot parse integer from empty string"},
      {{"--demo-size", "1440x"}, "cannot parse integer from empty string"},
      {{"--demo-size", "99999x900"}, "number too large to fit in target type"},
      {{"--demo-size", "-1440x900"}, "invalid digit found in string"},
      {{"--demo-size", "+x900"}, "invalid digit found in string"},
      {{"--demo-size", "1440x9a00"}, "invalid digit found in string"},
      {{"--demo-theme", "Dark"}, "Tema demo non valido"},
      {{"--demo-view", "settings:xyz"}, "Vista demo non valida: settings:xyz"},
      {{"--demo-view", "Inbox"}, "Vista demo non valida: Inbox"},
      {{"--demo-theme"}, "Tema demo non valido"},
      {{"--demo-language"}, "Lingua mancante"},
      {{"--demo-view"}, "Vista mancante"},
      {{"--demo-message"}, "Oggetto mancante"},
      {{"--demo-html"}, "File HTML demo mancante"},
      {{"--demo-size"}, "Dimensioni demo mancanti"},
      {{"--demo-ai-request"}, "Richiesta mancante"},
      {{"--demo", "--bogus"}, "Argomento non riconosciuto: --bogus"},
      {{"--DEMO"}, "Argomento non riconosciuto: --DEMO"},
      // The first failing argument ends parsing.
      {{"--demo-theme", "x", "--bogus"}, "Tema demo non valido"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(c.args), c.error) << c.args.back();
}

TEST(StartupOptionsTest, AcceptedFormsSetTheirFields) {
  auto o = parsed({"--demo-view", "inbox", "--demo"});
  EXPECT_TRUE(o.demo);
  EXPECT_EQ(o.view, (DemoView{DemoView::Kind::inbox}));
  EXPECT_TRUE(check_demo(o));

  // One leading plus sign is allowed in a number, while a minus sign is refused.
  EXPECT_EQ(parsed({"--demo-size", "+1440x900"}).window_size, (WindowSize{1440, 900}));
  EXPECT_EQ(parsed({"--demo-size", "1080x640"}).window_size, (WindowSize{1080, 640}));
  EXPECT_EQ(parsed({"--demo-size", "65535x65535"}).window_size, (WindowSize{65535, 65535}));
  EXPECT_EQ(parsed({}).window_size, (WindowSize{1440, 900}));

  EXPECT_EQ(parsed({"--demo-view", "settings:labels"}).view, (DemoView{DemoView::Kind::settings, 7}));
  // The page name after "settings:" ignores case, unlike the view name before it.
  EXPECT_EQ(parsed({"--demo-view", "settings:SUPPORT"}).view, (DemoView{DemoView::Kind::settings, 11}));

  auto sig = parsed({"--demo-view", "signature"});
  EXPECT_EQ(sig.view, (DemoView{DemoView::Kind::home}));
  EXPECT_EQ(sig.sheet, (DemoSheet{DemoSheet::Kind::signature, "demo-studio"}));
  // Without a colon the tab stays unset, while "signature:" sets it to an empty string. Only the
  // first colon splits, so "signature:html:x" gives "html:x".
  EXPECT_FALSE(sig.signature_tab);
  EXPECT_EQ(parsed({"--demo-view", "signature:"}).signature_tab, std::optional<std::string>(""));
  EXPECT_EQ(parsed({"--demo-view", "signature:html:x"}).signature_tab, std::optional<std::string>("html:x"));

  auto task = parsed({"--demo-view", "task:Preventivo ÀB"});
  EXPECT_EQ(task.view, (DemoView{DemoView::Kind::tasks}));
  // The search text is lower-cased beyond ASCII: "À" becomes "à".
  EXPECT_EQ(task.demo_task, std::optional<std::string>("preventivo àb"));
  // A bare "task" gives an empty string, where a bare "signature" leaves its field unset.
  EXPECT_EQ(parsed({"--demo-view", "task"}).demo_task, std::optional<std::string>(""));

  // A value is taken whatever it looks like.
  EXPECT_EQ(parsed({"--demo-message", "--demo"}).message, std::optional<std::string>("--demo"));
  // The second argument was used up as the message, so it does not switch demo mode on.
  EXPECT_FALSE(parsed({"--demo-message", "--demo"}).demo);
}

TEST(StartupOptionsTest, LaterOptionsReplaceEarlierOnesButKeepViewFlags) {
  auto o = parsed({"--demo-html", "a.html", "--demo-message", "Fattura"});
  EXPECT_EQ(o.html_fixture, std::optional<std::string>("a.html"));
  EXPECT_EQ(o.message, std::optional<std::string>("Fattura"));
  EXPECT_EQ(o.view, (DemoView{DemoView::Kind::inbox}));

  // `--demo-html` also sets the message to the fixture's subject. Coming last it replaces
  // "Fattura"; in the order above, "Fattura" replaces it.
  auto m = parsed({"--demo-message", "Fattura", "--demo-html", "a.html"});
  EXPECT_EQ(m.message, std::optional<std::string>("Reader layout fixture"));

  auto v = parsed({"--demo-view", "compose-ai", "--demo-view", "changelog", "--demo-theme", "dark",
                   "--demo-theme", "light"});
  EXPECT_EQ(v.view, (DemoView{DemoView::Kind::home}));
  EXPECT_EQ(v.sheet, (DemoSheet{DemoSheet::Kind::changelog, {}}));
  // The second view replaces `view` and `sheet` but does not clear the flags that "compose-ai" had
  // set.
  EXPECT_TRUE(v.compose && v.compose_ai);
  EXPECT_EQ(v.theme, mail_platform::Appearance::light);
}

TEST(StartupOptionsTest, HelpTextAndDemoChecks) {
  // `--help` counts wherever it stands, even after an unknown argument or in the place of another
  // option's value.
  EXPECT_TRUE(help_requested(Args{"--bogus", "--help"}));
  EXPECT_TRUE(help_requested(Args{"--demo-message", "--help"}));
  EXPECT_FALSE(help_requested(Args{"--HELP", "-h"}));

  // Parsing succeeds here; the missing `--demo` is noticed only by check_demo.
  EXPECT_EQ(check_demo(parsed({"--demo-view", "inbox"})).error().message(),
            "Le opzioni demo richiedono --demo");
  EXPECT_EQ(check_demo(parsed({"--demo-summary"})).error().message(), "Le opzioni demo richiedono --demo");
  EXPECT_TRUE(check_demo(parsed({})));
  EXPECT_TRUE(check_demo(parsed({"--demo"})));

  EXPECT_TRUE(check_text(Args{"--demo", "caffè"}));
  // Refused because the bytes are not valid UTF-8, whereas the accented letter above is.
  EXPECT_FALSE(check_text(Args{"--demo", std::string("\xff\xfe")}));
}

}  // namespace
}  // namespace corvenzo::startup
