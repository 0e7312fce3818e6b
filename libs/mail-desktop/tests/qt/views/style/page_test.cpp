// The writing-style page drawn alone offscreen over a real archive, its profile stored by the archive's
// codec: the figures and bars, the contact search through the layer's dispatch, the analyse button, and its
// goldens.
#include "corvenzo/views/style/page.hpp"

#include <optional>
#include <string>
#include <vector>

#include "../../app/app_fixture.hpp"
#include "../../fonts.hpp"
#include "../../golden.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/animation.hpp"

namespace corvenzo::app::testing {
namespace {

using mail_core::style::ContactStyle;
using mail_core::style::PhraseCount;
using mail_core::style::Register;
using mail_core::style::WritingStyleProfile;
namespace style = views::style;

// Draws the page in an offscreen window without the rest of the interface and checks its texts,
// geometry, input and pixels. A profile is stored before open(), which starts MailApp over the
// archive on its first call and then just rebuilds the window; a profile stored later needs a
// reload to reach the page. The analysis status and the search field live in MailApp's style_view,
// so they outlast a window. Elements are found by id after a render, and the goldens take their
// image from still_frame().
constexpr int64_t kStyleNow = 1'790'000'000;  // the fixture's clock

// What the page's analyse button reaches: the job is recorded, never run.
class RecordingHost : public style::StyleHost, public std::enable_shared_from_this<RecordingHost> {
 public:
  // Keeps a plain reference, so the app has to outlive the host's use.
  explicit RecordingHost(MailApp& app) : app_(app) {}
  // Hands out the app's own state, so a status that analyze() sets is the one the page draws.
  style::StyleState& style_state() override { return app_.style_view; }
  bool demo_mode() const override { return true; }
  std::vector<models::Account> accounts() const override { return app_.data().accounts; }
  // The body and completion are dropped, so after a click the status stays at Fetching.
  void run_job(gui::App&, std::string label, style::JobBody, style::JobCompletion) override {
    jobs.push_back(std::move(label));
  }
  // Nothing to do: the tests render the window themselves.
  void redraw(gui::App&) override {}
  std::weak_ptr<style::StyleHost> weak_host() override { return shared_from_this(); }
  std::vector<std::string> jobs;

 private:
  MailApp& app_;
};

// A missing name, greeting or closing is passed as nullopt, which the page has to replace by the
// address or a dash. Every contact was last written to one day before the fixed clock.
ContactStyle contact(std::string address, std::optional<std::string> name, uint64_t count,
                     std::optional<std::string> greeting, std::optional<std::string> closing, Register form) {
  ContactStyle c;
  c.address = std::move(address);
  c.name = std::move(name);
  c.messageCount = count;
  c.greeting = std::move(greeting);
  c.closing = std::move(closing);
  c.contactRegister = form;
  c.lastSent = base::UtcInstant::from_unix(kStyleNow - 86400);
  return c;
}

// A profile as the analysis leaves it, with the demo's summary and `contacts` contacts: six named ones, then
// numbered addresses.
WritingStyleProfile profile(size_t contacts = 300) {
  WritingStyleProfile p;
  p.analyzedCount = 412;
  p.analyzedAt = base::UtcInstant::from_unix(kStyleNow - 3 * 3600);
  p.language = "it";
  p.averageWords = 96;
  p.medianWords = 74;
  // Lies exactly between two whole numbers, like the `lei` share of 0.125 (12.5%), to show which
  // way halves are rounded.
  p.averageSentenceWords = 12.5;
  p.exclamationRate = 0.004;
  p.questionRate = 0.21;
  p.emojiRate = 0.01;
  p.leiShare = 0.125;
  p.overallRegister = Register::tu;
  p.topGreetings = {{"Ciao", 188}, {"Buongiorno", 64}, {"Gentile", 31}, {"Salve", 9}};
  // The first count is the largest and sets the scale of the bars: 77 is drawn as 77/120 of the
  // full width.
  p.topClosings = {{"A presto", 120}, {"Un saluto", 77}, {"Cordiali saluti", 40}, {"Grazie", 12}};
  p.signOffName = "Anna";
  // Seven phrases, so the last chip has index 6.
  p.commonPhrases = {{"fammi sapere", 42},       {"ti mando", 35},       {"in allegato", 30},
                     {"per qualsiasi cosa", 18}, {"a disposizione", 14}, {"ci sentiamo", 11},
                     {"nel frattempo", 7}};
  p.aiSummary =
      "Scrivi in modo diretto e cordiale: apri quasi sempre con «Ciao», dai del tu ai colleghi e passi al "
      "Lei "
      "con clienti e fornitori. Le frasi sono brevi e chiudi con «A presto».";
  const std::vector<ContactStyle> named = {
      contact("marco.rossi@ditta.it", "Marco Rossi", 58, "Ciao Marco", "A presto", Register::tu),
      contact("jose.marin@estudio.es", "José Marín", 31, "Hola José", "Un abbraccio", Register::mixed),
      contact("ufficio.acquisti@fornitore.it", "Ufficio Acquisti", 24, "Gentile Ufficio", "Cordiali saluti",
              Register::lei),
      contact("giulia@example.org", std::nullopt, 17, std::nullopt, "Grazie", Register::unknown),
      contact("carla.bianchi@studio.it", "Carla Bianchi", 12, "Buongiorno Carla",
              "Resto a disposizione per qualsiasi chiarimento", Register::lei),
      contact("luca@example.com", "Luca", 9, "Ciao", std::nullopt, Register::tu),
  };
  // A count of up to six takes that many of the named contacts in order; numbered ones follow from
  // index 6.
  for (size_t i = 0; i < contacts; ++i) {
    if (i < named.size()) {
      p.contacts.push_back(named[i]);
      continue;
    }
    // Integer halving lowers the count by one every two contacts: index 6 gets 297 and index 299
    // gets 151. From index 602 the unsigned subtraction would wrap round. Every third contact is
    // formal, the others informal.
    p.contacts.push_back(contact("contatto" + std::to_string(i) + "@example.net", std::nullopt, 300 - i / 2,
                                 "Buongiorno", "Saluti", i % 3 ? Register::tu : Register::lei));
  }
  p.samples = {"Ciao Marco, ti mando il file."};
  return p;
}

class StylePage : public AppTest {
 protected:
  // Optional so that a test can replace it with one of another size, scale or look while the app
  // keeps running.
  std::optional<gui::testing::TestWindow> window;
  std::shared_ptr<RecordingHost> host;
  // Read by the root callback at each draw; false leaves the background without the page.
  bool page_shown = true;

  // The zone, fonts and language affect the drawn text and dates, so they are fixed before the app
  // starts. The zone holds for the whole process and is put back afterwards.
  void SetUp() override {
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    corvenzo::testing::load_application_fonts();
    cx.set_asset_source(std::make_shared<Assets>());
    input::bind_keys(cx);
    prefs.language = "it";
  }
  // The window goes first, while the fonts it draws with are still loaded. Still mode is cleared
  // here because still_frame() leaves it on, and it would carry over into the next test.
  void TearDown() override {
    window.reset();
    gui::set_still_mode(std::nullopt);
    base::set_local_zone(base::LocalZone::utc());
    corvenzo::testing::unload_application_fonts();
  }

  // Writes to the archive alone; an app that is already running shows the profile after a reload.
  void store(const WritingStyleProfile& p) {
    test_support::must(seed->set_codable_setting("style.profile", p));
  }

  // Starts MailApp on the archive and draws the page alone in a window of the given look.
  void open(gui::Size size = {960, 720}, float scale = 1, bool dark = false) {
    prefs.appearance = dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    // The app and its host are made once. Further calls keep them, along with the status and the
    // search text.
    if (!app) {
      start();
      settle();
      with([&](MailApp& a, MailApp::Cx&) {
        host = std::make_shared<RecordingHost>(a);
        a.style_host = host;
      });
    }
    // An app started earlier doesn't take its look from the fixture's preferences again, so it is
    // set on the model, and the theme is installed before the root reads it.
    with([&](MailApp& a, MailApp::Cx& c) {
      a.prefs.appearance = prefs.appearance;
      a.system_dark = dark;
      install_globals(c.app, a.prefs, dark);
    });
    window.emplace(cx, size, scale);
    // Runs at each draw and reads the theme and page_shown afresh. The text defaults are set here
    // because the main window that would surround the page is absent.
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      return app.update(a, [&](MailApp& m, MailApp::Cx& c) {
        const auto& t = a.global<theme::Theme>();
        auto root = gui::div()
                        .size_full()
                        .flex_col()
                        .font_family("Google Sans Flex")
                        .font_weight(380)
                        .text_size(14)
                        .line_height(1.252f)
                        .text_color(t.text)
                        .bg(gui::solid(t.background));
        if (page_shown) return gui::into_any(std::move(root).child(style::render(m, w, c)));
        return gui::into_any(std::move(root));
      });
    });
    window->render();
  }
  // Doesn't notify; the helpers that look up elements render the window first.
  void set_status(style::AnalysisStatus status) {
    with([&](MailApp& a, MailApp::Cx&) { a.style_view.status = std::move(status); });
  }
  // A missing element fails the test but doesn't stop it: the caller goes on with an empty
  // rectangle.
  gui::Bounds bounds(const gui::ElementId& id) {
    window->render();
    auto b = window->bounds_of(id);
    EXPECT_TRUE(b) << id.to_string() << " was not drawn";
    return b.value_or(gui::Bounds{});
  }
  bool drawn(const gui::ElementId& id) {
    window->render();
    return window->bounds_of(id).has_value();
  }
  // Counts up from index 0 to the first missing id, so it relies on the drawn rows being numbered
  // without gaps.
  size_t rows() {
    window->render();
    size_t n = 0;
    while (window->bounds_of(gui::ElementId("style-contact", n)))
      ++n;
    return n;
  }
  const input::TextInput& field() { return m().style_view.search.read(cx); }
  // Sets the text directly, with no need for focus; type() goes through the focused field instead.
  void search(std::string text) {
    m().style_view.search.update(cx, [&](input::TextInput& f, input::Cx& fc) { f.set_value(fc, text); });
    settle();
  }
  // A printable key as the platform hands it to the focused field.
  void type(std::string_view text) {
    // Without a focused field there is no handler, and the assertion ends this helper before it is
    // used.
    auto handler = window->window().input_handler();
    ASSERT_TRUE(handler) << "no focused field";
    {
      // The inner block closes the dispatch before settle() runs what the key has set off.
      gui::App::DispatchGuard guard(cx);
      handler->replace_text_in_range(std::nullopt, std::string(text));
    }
    settle();
  }
  // Still, with the icons the first frame asked for loaded.
  QImage still_frame() {
    // Animations must not move between the renders, or the image would depend on when it was
    // taken.
    gui::set_still_mode(true);
    window->render();
    settle();
    window->render();
    settle();
    return window->render();
  }
};

TEST_F(StylePage, FiguresRoundHalvesAwayFromZeroInFourEqualCells) {
  add_account("anna");
  store(profile());
  open();
  // A share of 0.125 is 12.5% and shows as 13%, where rounding halves to even would give 12%.
  // Likewise 12.5 words become 13, while 0.004 is 0.4% and shows as 0%.
  const auto cells = style::figures(*m().data().style_profile, cx);
  EXPECT_EQ(cells[0].value, "412");
  EXPECT_EQ(cells[0].detail, "dalle cartelle Inviata");
  EXPECT_EQ(cells[1].value, "74");
  EXPECT_EQ(cells[2].value, "13%") << "0.125";
  EXPECT_EQ(cells[2].detail, "Prevalente: Tu");
  EXPECT_EQ(cells[3].value, "0%") << "0.004";
  EXPECT_EQ(cells[3].detail, "Frasi da 13 parole") << "12.5 words";

  // Passed to figures() directly, so it needs neither storing nor a reload.
  auto half = profile(3);
  half.leiShare = 0.5;
  half.overallRegister = Register::unknown;
  EXPECT_EQ(style::figures(half, cx)[2].value, "50%");
  EXPECT_EQ(style::figures(half, cx)[2].detail, "Prevalente: —");

  // Four cells of one width, with a one-point divider between each two.
  const auto card = bounds("style-figures");
  std::vector<gui::Bounds> b;
  for (size_t i = 0; i < 4; ++i)
    b.push_back(bounds(gui::ElementId("style-figure", i)));
  for (size_t i = 1; i < 4; ++i) {
    // Equal widths alone would allow overlaps, so the next check asks for a gap of 1 between
    // neighbours.
    EXPECT_NEAR(b[i].size.width, b[0].size.width, 0.01) << i;
    EXPECT_NEAR(b[i].origin.x - (b[i - 1].origin.x + b[i - 1].size.width), 1, 0.01) << i;
  }
  // The last cell ends one point before the card's right edge, where the border runs.
  EXPECT_NEAR(b[3].origin.x + b[3].size.width, card.origin.x + card.size.width - 1, 0.01)
      << "inside the border";
}

TEST_F(StylePage, TheFetchingBarFillsItsTrackAndNeverMore) {
  add_account("anna");
  open();
  const struct {
    uint64_t done, total;
    float share;
  } cases[] = {{0, 0, 0}, {3, 10, 0.3f}, {10, 10, 1}, {12, 10, 1}, {5, 0, 1}};
  // A count beyond the total, 12 of 10, is held at a full bar. With a total of 0 the bar is empty
  // at 0 done but full at 5 done.
  for (const auto& c : cases) {
    set_status(style::Fetching{c.done, c.total});
    const auto track = bounds("style-fetch-track");
    window->render();
    const auto fill = window->bounds_of("style-fetch-fill");
    // An empty bar may have no element at all, which counts as width 0.
    const float width = fill ? fill->size.width : 0;
    EXPECT_NEAR(width, track.size.width * c.share, 0.01) << c.done << "/" << c.total;
    EXPECT_LE(track.size.width, 360) << "the status column is at most 360 wide";
    EXPECT_FLOAT_EQ(track.size.height, 4);
    EXPECT_FLOAT_EQ(style::fetch_fraction(c.done, c.total), c.share);
  }
}

TEST_F(StylePage, PhraseCardsSummaryAndContactTexts) {
  add_account("anna");
  auto p = profile(6);
  // Without greetings their card shows its empty text, while the closings keep their bars.
  p.topGreetings.clear();
  p.aiSummary = "  \n ";
  store(p);
  open();
  EXPECT_TRUE(drawn("style-greetings-empty")) << "Nessun dato";
  EXPECT_FALSE(drawn("style-closings-empty"));
  // The closings' bars: the largest count fills the width, the others their share of it.
  const float full = bounds(gui::ElementId("style-closings-bar", 0)).size.width;
  // Guards the ratios below, which would also hold if every bar had no width.
  EXPECT_GT(full, 100);
  // The multiplication comes first and is done in float, so 77 / 120 is not cut to 0 as an integer
  // division.
  EXPECT_NEAR(bounds(gui::ElementId("style-closings-bar", 1)).size.width, full * 77 / 120, 0.05);
  EXPECT_NEAR(bounds(gui::ElementId("style-closings-bar", 3)).size.width, full * 12 / 120, 0.05);
  EXPECT_NEAR(bounds("style-greetings").size.width, bounds("style-closings").size.width, 0.01);
  // A blank summary hides its section with the sign-off, which is set.
  EXPECT_FALSE(drawn("style-summary"));
  EXPECT_FALSE(drawn("style-sign-off"));
  EXPECT_TRUE(drawn(gui::ElementId("style-chip", 6)));

  const auto& contacts = m().data().style_profile->contacts;
  // This contact has no name, greeting or known register, so its address takes the place of the
  // name and dashes stand for the rest.
  const auto giulia = style::contact_texts(contacts[3], cx);
  EXPECT_EQ(giulia.display, "giulia@example.org");
  EXPECT_FALSE(giulia.detail) << "no name: the address alone";
  EXPECT_EQ(giulia.greeting, "—");
  EXPECT_EQ(giulia.badge.text, "—");
  EXPECT_EQ(giulia.badge.tone, ui::chips::BadgeTone::Neutral);
  const auto marco = style::contact_texts(contacts[0], cx);
  EXPECT_EQ(marco.display, "Marco Rossi");
  EXPECT_EQ(marco.detail, "marco.rossi@ditta.it");
  EXPECT_EQ(marco.messages, "58");
  EXPECT_EQ(marco.badge.text, "Tu");
  EXPECT_EQ(marco.badge.tone, ui::chips::BadgeTone::Success);
  EXPECT_EQ(style::register_badge(Register::lei, cx).tone, ui::chips::BadgeTone::Info);
  EXPECT_EQ(style::register_badge(Register::mixed, cx).text, "Misto");
  EXPECT_EQ(style::register_badge(Register::mixed, cx).tone, ui::chips::BadgeTone::Warning);
  // Luca has a greeting but no closing.
  EXPECT_EQ(style::contact_texts(contacts[5], cx).closing, "—");

  // In English the dash of an unknown register stays as it is.
  with([](MailApp& a, MailApp::Cx& c) { a.update_prefs([](auto& pr) { pr.language = "en"; }, c); });
  // The dash is the same in both languages, whereas the badge for `tu` is translated.
  EXPECT_EQ(style::register_badge(Register::unknown, cx).text, "—");
  EXPECT_EQ(style::register_badge(Register::tu, cx).text, "Informal");
  EXPECT_EQ(*field().placeholder, "Search contact");
}

TEST_F(StylePage, ANonBlankSummaryShowsWithTheSignOff) {
  // No account is added: the stored profile is enough for these sections.
  store(profile(6));
  open();
  EXPECT_TRUE(drawn("style-summary"));
  EXPECT_TRUE(drawn("style-sign-off"));
}

TEST_F(StylePage, SearchThroughTheLayerEightyRowsFoldedMatchesAndEscape) {
  add_account("anna");
  store(profile(300));
  open({960, 4000});
  EXPECT_EQ(rows(), 80u) << "the first 80 of 300";
  // Indices start at 0, so the 80th contact shown is 79.
  EXPECT_EQ(style::shown_contacts(m(), cx).back(), 79u);

  // A click on the box's border gives the field the focus.
  const auto box = bounds("style-contact-search");
  EXPECT_FLOAT_EQ(box.size.width, 220);
  EXPECT_FLOAT_EQ(box.size.height, 30);
  EXPECT_FALSE(field().focus_handle.is_focused(window->window()));
  // Half a point in from the left edge hits the border itself, not the text inside it.
  window->simulate_click({box.origin.x + 0.5f, box.origin.y + box.size.height / 2});
  settle();
  EXPECT_TRUE(field().focus_handle.is_focused(window->window()));

  type("e");
  EXPECT_EQ(*field().text, "e");
  EXPECT_EQ(rows(), 80u) << "one letter that every contact holds";
  type("s");
  // Carla's closing, "Resto a disposizione…", holds "es" as well, yet one row is left: closings
  // are not searched.
  EXPECT_EQ(rows(), 1u) << "\"es\": only estudio.es";
  ASSERT_TRUE(window->simulate_keystrokes("escape"));
  settle();
  EXPECT_EQ(*field().text, "");
  EXPECT_EQ(rows(), 80u) << "all contacts again";

  // Case, accents and surrounding blanks must make no difference; each query finds index 1, José
  // Marín.
  for (const char* query : {"JOSE", "josé", "  Marín "}) {
    search(query);
    ASSERT_EQ(style::shown_contacts(m(), cx), std::vector<size_t>{1}) << query;
    EXPECT_EQ(rows(), 1u) << query;
  }
  search("zzz");
  EXPECT_EQ(rows(), 0u);
  // The table's header stays when no contact matches.
  EXPECT_TRUE(drawn("style-contact-header"));
}

TEST_F(StylePage, TheSearchTextStaysWhileThePageIsAway) {
  add_account("anna");
  store(profile(300));
  open({960, 4000});
  search("jos");
  EXPECT_EQ(rows(), 1u);
  page_shown = false;
  // page_shown belongs to the fixture and no model change announces it, so a new frame is asked
  // for by hand.
  window->window().request_frame();
  EXPECT_FALSE(drawn("style-page"));
  page_shown = true;
  window->window().request_frame();
  // The text lives in MailApp's state and not in the drawn page, so it survives the page's absence
  // and still filters.
  EXPECT_EQ(*field().text, "jos");
  EXPECT_EQ(rows(), 1u);
}

TEST_F(StylePage, TheAnalyseButtonLabelDisabledStatesAndClick) {
  open();
  // No account and no profile: disabled, with the empty state.
  EXPECT_EQ(style::analyze_button(m(), cx).label, "Analizza le email inviate");
  EXPECT_TRUE(style::analyze_button(m(), cx).disabled);
  EXPECT_TRUE(drawn("style-empty"));
  // A click on the disabled button must not reach the host.
  window->simulate_click(bounds("style-analyze").center());
  settle();
  EXPECT_TRUE(host->jobs.empty());

  add_account("anna");
  store(profile(6));
  // The app is already running, so the account and profile just stored need a reload to show.
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  EXPECT_EQ(style::analyze_button(m(), cx).label, "Aggiorna analisi");
  EXPECT_FALSE(drawn("style-empty"));
  // Both running states disable the button, whatever the label says.
  for (style::AnalysisStatus busy :
       {style::AnalysisStatus(style::Fetching{1, 4}), style::AnalysisStatus(style::Analyzing{})}) {
    set_status(busy);
    EXPECT_TRUE(style::analyze_button(m(), cx).disabled);
    window->simulate_click(bounds("style-analyze").center());
    settle();
    EXPECT_TRUE(host->jobs.empty());
  }
  // A notice is the end of an earlier run, not a running one, so the button works again.
  set_status(style::Notice{"Nessuna email inviata trovata."});
  EXPECT_FALSE(style::analyze_button(m(), cx).disabled);
  window->simulate_click(bounds("style-analyze").center());
  settle();
  ASSERT_EQ(host->jobs, std::vector<std::string>{"Analizzo saluti, chiusure e registro…"});
  // Set by the click itself, since the recorded job never runs.
  EXPECT_TRUE((std::holds_alternative<style::Fetching>(m().style_view.status)));
  // No profile and a running analysis: only the header.
  with([](MailApp& a, MailApp::Cx&) { a.style_view.status = style::Analyzing{}; });
  EXPECT_TRUE(drawn("style-status"));
}

TEST_F(StylePage, DrawingChangesNothingInMailApp) {
  add_account("anna");
  store(profile());
  open();
  // Read after open(), so changes made while starting are left out. Neither typing in the search
  // field nor drawing may raise it.
  const uint64_t revision = m().revision;
  search("a");
  window->render();
  window->render();
  EXPECT_EQ(m().revision, revision);
  EXPECT_TRUE((std::holds_alternative<style::Idle>(m().style_view.status)));
}

// ---- Goldens

TEST_F(StylePage, GoldenNoProfileNoAccount) {
  for (const float scale : {1.0f, 2.0f})
    for (const bool dark : {false, true}) {
      // Each look gets a new window over the same app, and the golden's name follows it: dark at
      // double scale is "style_page_empty_dark@2".
      open({960, 560}, scale, dark);
      expect_golden(still_frame(),
                    std::string("style_page_empty_") + (dark ? "dark" : "light") + (scale > 1 ? "@2" : ""));
    }
}

TEST_F(StylePage, GoldenFetchingAnalyzingAndANoticeOverAProfile) {
  add_account("anna");
  // No profile is stored yet, so the first two images show the status without one.
  open({960, 300});
  set_status(style::Fetching{3, 10});
  expect_golden(still_frame(), "style_page_fetching");
  set_status(style::Analyzing{});
  expect_golden(still_frame(), "style_page_analyzing");
  store(profile());
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  set_status(style::Notice{"Nessuna email inviata trovata. Sincronizza gli account e riprova."});
  // The next open() builds a taller window, which gives the profile under the notice some room.
  window.reset();
  open({960, 560});
  expect_golden(still_frame(), "style_page_notice");
}

TEST_F(StylePage, GoldenFullProfileWithTheTableScrolledMidway) {
  add_account("anna");
  store(profile());
  for (const float scale : {1.0f, 2.0f})
    for (const bool dark : {false, true}) {
      open({960, 720}, scale, dark);
      const std::string look = std::string(dark ? "dark" : "light") + (scale > 1 ? "@2" : "");
      expect_golden(still_frame(), "style_page_profile_" + look);
      // Scrolls from the middle of the 960 by 720 window, after the image of the top has been
      // taken.
      window->simulate_scroll({480, 360}, {0, -640});
      expect_golden(still_frame(), "style_page_contacts_" + look);
    }
}

}  // namespace
}  // namespace corvenzo::app::testing
