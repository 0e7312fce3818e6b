// The composer's writing assistant as a user meets it: a real composer window on the virtual dispatcher, the
// main window's state over a real archive file, and the model scripted by FakeRunner, whose threads run when
// the test says. Each row of the tables is one conversation; the prompts the model was given are read back
// to see what each step asked for.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../../ai/ai_support.hpp"
#include "../../app/app_fixture.hpp"
#include "../../golden.hpp"
#include "base/unicode.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/animation.hpp"
#include "gui/desktop.hpp"
#include "gui/platform.hpp"
#include "gui/testing_desktop.hpp"

namespace corvenzo::app::testing {
namespace {

using views::composer::ComposeKind;
using views::composer::Composer;
using views::composer::assistant::Message;
using Kind = Message::Kind;
namespace job = views::composer::assistant::job;

// One look of the window: its theme and scale.
struct Look {
  bool dark = false;
  float scale = 1;
  // Ends the golden names: {true, 2} gives "dark@2x". A scale other than exactly 2 is named "@1x".
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "@2x" : "@1x"); }
};

// What a row can change about the start; the defaults give a new message with the scripted model
// installed and the panel closed.
struct Options {
  ComposeKind kind = ComposeKind::New;
  // When false, the model's status is Missing, and the assistant offers the download instead of a
  // conversation.
  bool installed = true;
  Look look = {};
  bool tiny_model = false;              // the generated tiny model through the real engine and its thread
  std::optional<std::string> ask = {};  // opens the assistant with the composer, with this request
};

// A whole app with its main window and one composer, built as an ordinary object inside a test.
// Each conversation so has its own state, and open() has to be called before anything else.
class AssistantPage : public AppTest {
 public:
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  std::shared_ptr<ai::testing::FakeRunner> runner = std::make_shared<ai::testing::FakeRunner>();
  // Holds the bodies of the threads the app asked for until the test runs one by its index, which
  // is what makes "while it writes" a state that can be looked at.
  ai::testing::Threads threads;
  // A copy of the built-in entry. The app keeps a pointer to it, so it lives in the page, and the
  // tiny model can change its file, size and digest without touching the shared entry.
  mail_ai::model::ModelSpec entry = mail_ai::model::ModelSpec::builtin();
  // Both windows are null until open() has created them.
  gui::Window* window = nullptr;
  gui::Window* main_window = nullptr;
  gui::Entity<Composer> composer;
  Look look;

  // Fonts, still mode and time zone belong to the process, not to the page, so they are put back
  // for whatever runs next.
  ~AssistantPage() override {
    QFontDatabase::removeAllApplicationFonts();
    gui::set_still_mode(std::nullopt);
    base::set_local_zone(base::LocalZone::from_environment());
  }
  // A gtest fixture is abstract without a body. The empty one lets the tests create pages
  // themselves instead of being run as one.
  void TestBody() override {}
  // The rows are functions outside the class, so this and the using-declarations below open up the
  // protected members they need.
  gui::App& app_cx() { return cx; }
  using AppTest::dir;
  using AppTest::m;
  using AppTest::settle;
  using AppTest::settle_until;

  // The order matters: environment and appearance first, then the account and the start of the app
  // that loads it, then the model, the main window and at last the composer, which reads all of
  // them.
  void open(Options o = {}) {
    look = o.look;
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    cx.set_asset_source(std::make_shared<Assets>());
    cx.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    // A fixed zone and the still mode keep dates and animations from changing the pictures between
    // machines or runs.
    base::set_local_zone(test_support::must(base::LocalZone::named("Europe/Rome")));
    gui::set_still_mode(true);
    prefs.appearance = look.dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    auto account = add_account("casa");
    start();
    settle();
    cx.set_global(theme::Theme::create(look.dark, 0));
    if (o.tiny_model) {
      // The tiny model with the widest context: a drafting prompt with its system text fits.
      const std::string bytes =
          ai::testing::read_file(std::string(MAIL_AI_TEST_MODELS_DIR) + "/tiny-wide.gguf");
      // The entry is made to describe the file exactly, with its size and digest computed from the
      // bytes, and the file is put where the app looks for its models.
      entry.file = "tiny-wide.gguf";
      entry.size = bytes.size();
      entry.sha256 = ai::testing::sha256_hex(bytes);
      ai::testing::write_file(dir.file("Models/tiny-wide.gguf"), bytes);
    }
    with([&](MailApp& m, MailApp::Cx&) {
      // With the tiny model the app keeps its own runner and thread starter, so generation really
      // runs beside the test and has to be waited for with settle_until().
      if (!o.tiny_model) {
        m.ai.runner = runner;
        m.ai.start_thread = threads.starter();
      }
      m.ai.model = &entry;
      m.ai.status =
          o.installed ? ai::ModelStatus(ai::status::Installed{}) : ai::ModelStatus(ai::status::Missing{});
    });
    gui::WindowOptions mo;
    mo.title = "Corvenzo";
    mo.bounds = {{0, 0}, {1080, 700}};
    // Draws nothing, but it has to exist and be registered: the download button in the assistant
    // brings the main window to the front.
    main_window = gui::open_window(cx, mo, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
    access::set_main_window(cx, gui::WindowHandle(*main_window));
    gui::WindowOptions wo;
    wo.title = "";
    wo.bounds = {{0, 0}, {760, 680}};
    window = gui::open_window(cx, wo, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
    window->set_scale_factor(look.scale);
    views::composer::Env env{m().prefs, {account}, m().store, app.downgrade(), false};
    views::composer::ComposeRequest request;
    request.kind = o.kind;
    request.open_assistant = o.ask.has_value();
    request.ask = o.ask;
    composer = Composer::create(std::move(env), request, *window, cx);
    // A reply or forward needs a message to refer to. It is built in memory and set on the
    // composer directly, without going through the archive.
    if (o.kind == ComposeKind::Reply || o.kind == ComposeKind::Forward) {
      models::NewMessage in;
      in.accountId = account.id;
      in.folderId = "inbox";
      in.subject = "Cena di venerdì";
      in.from = models::MailAddress::create("Anna Rossi", "anna@example.org");
      in.uid = 7;
      in.folderRole = models::FolderRole::inbox;
      auto original = models::MailMessage::create(std::move(in));
      original.textBody = "Ciao, vieni anche tu venerdì?";
      edit([&](Composer& k) { k.original = original; });
    }
    window->set_root_view(composer);
    frame();
  }
  const Composer& c() { return composer.read(cx); }
  // Valid only while the panel is open; after closing it, check c().assistant instead.
  const views::composer::Assistant& a() { return *c().assistant; }
  // Changes the composer directly and notifies, so that the next frame shows the change.
  template <class F>
  void edit(F&& fn) {
    composer.update(cx, [&](Composer& k, gui::Context<Composer>& kcx) {
      fn(k);
      kcx.notify();
    });
  }
  // Replaces the whole value of the field, it doesn't add to it; typing "" clears it.
  void type(const gui::Entity<input::TextInput>& field, std::string_view text) {
    field.update(cx, [&](input::TextInput& t, input::Cx& icx) { t.set_value(icx, text); });
    settle();
  }
  // Selects the first place where part occurs, in bytes: "ci sarò di sicuro" in "Grazie, ci sarò
  // di sicuro." gives {8, 26}, 18 bytes for 17 letters because "ò" takes two. The part must occur
  // in the body.
  void select(std::string_view body, std::string_view part) {
    type(c().body, body);
    const size_t at = body.find(part);
    c().body.update(cx, [&](input::TextInput& t, input::Cx&) { t.selected_range = {at, at + part.size()}; });
  }
  // Draws twice with settling in between, so that what the first frame sets off, such as a scroll
  // or a new layout, is in the picture returned.
  QImage frame() {
    settle();
    window->render_image();
    settle();
    return window->render_image();
  }
  void toggle() {
    c().toggle_assistant(*window, cx);
    settle();
  }
  // Puts the text in the field and asks the composer to send it. When the composer refuses, the
  // text is still in the field, which several rows check.
  void send(std::string_view text) {
    type(a().input, text);
    c().send_to_assistant(*window, cx);
    settle();
  }
  // Draws first so that the bounds are current, then sends move, press and release at the centre
  // of the element. An id that isn't drawn fails the test but leaves only this helper.
  void click(const gui::ElementId& id) {
    frame();
    const auto b = window->bounds_of(id);
    ASSERT_TRUE(b) << id.to_string();
    const gui::Point p{b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2};
    window->dispatch_event(gui::MouseMoveEvent{p, std::nullopt, {}});
    window->dispatch_event(gui::MouseDownEvent{p, gui::MouseButton::Left, {}, 1});
    window->dispatch_event(gui::MouseUpEvent{p, gui::MouseButton::Left, {}, 1});
    settle();
  }
  // An element laid out with no width or no height counts as not shown.
  bool shown(const gui::ElementId& id) {
    frame();
    const auto b = window->bounds_of(id);
    return b && b->size.width > 0 && b->size.height > 0;
  }
  // The model's answer to the request waiting longest... the latest one: its thread runs now.
  void answer(std::string text, std::vector<std::string> pieces = {}) {
    // The script is set before the thread runs, because the model reads it then. Without pieces
    // the earlier ones are cleared and the answer comes in one go.
    runner->model->pieces = std::move(pieces);
    runner->model->answer = mail_ai::engine::Generation{.text = std::move(text)};
    ASSERT_FALSE(threads.started.empty());
    // Runs the body on the test's own thread, then settling delivers what it sent to the composer.
    threads.run(threads.started.size() - 1);
    settle();
  }
  // The model records a prompt when its thread runs, not when the message is sent, so read this
  // after an answer.
  const mail_ai::prompt::Prompt& last_prompt() { return runner->model->prompts.back(); }
  // The assistant's own lines only, without the user's messages and the draft cards. The greeting
  // is the first.
  std::vector<std::string> said() {
    std::vector<std::string> out;
    for (const auto& m : a().messages)
      if (m.kind == Kind::Assistant) out.push_back(m.text);
    return out;
  }
  size_t count(Kind kind) {
    size_t n = 0;
    for (const auto& m : a().messages)
      n += m.kind == kind;
    return n;
  }
  std::string body() { return *c().body.read(cx).text; }
  std::string field() { return *a().input.read(cx).text; }
  // Compares the window with a golden such as "composer-assistant-greeting-light@1x".
  void expect(const std::string& name) {
    frame();
    // Moves the pointer to the lower left corner, so that no button left under it by an earlier
    // click is drawn as hovered.
    window->dispatch_event(gui::MouseMoveEvent{{2, 670}, std::nullopt, {}});
    expect_golden(frame().convertToFormat(QImage::Format_RGB32),
                  "composer-assistant-" + name + "-" + look.name());
  }
};

struct Case {
  const char* name;
  std::function<void(AssistantPage&)> run;
};

// A new page for each row, destroyed before the next begins. A failed ASSERT leaves that row's
// function only, so the rows after it still run, and the trace names the row that failed.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssistantPage p;
    c.run(p);
  }
}

constexpr std::string_view kOffer = "Preparami un preventivo per 10 sedie a 40 euro l'una";

TEST(ComposerAssistant, Conversations) {
  run_cases({
      {"the assistant button opens the panel 360 points wider; its close button takes them back",
       [](AssistantPage& p) {
         p.open();
         EXPECT_TRUE(p.shown("composer-ai"));
         p.click("composer-ai");
         ASSERT_TRUE(p.c().assistant);
         // 760 points plus the panel's 360.
         EXPECT_EQ(p.window->bounds().size.width, 1120);
         EXPECT_TRUE(p.shown("composer-assistant"));
         EXPECT_TRUE(p.a().input.read(p.app_cx()).focus_handle.is_focused(*p.window));
         EXPECT_EQ(p.said(),
                   std::vector<std::string>{
                       "Ciao! Cosa vuoi scrivere? Dimmelo con parole tue o scegli un tipo di email."});
         p.click("assistant-close");
         EXPECT_FALSE(p.c().assistant);
         EXPECT_EQ(p.window->bounds().size.width, 760);
         EXPECT_TRUE(p.c().body.read(p.app_cx()).focus_handle.is_focused(*p.window));
         p.click("composer-ai");
         p.click("composer-ai");
         EXPECT_FALSE(p.c().assistant) << "the button closes it too";
         EXPECT_EQ(p.window->bounds().size.width, 760);
       }},
      {"a reply greets with the sender's name, or the address before the @",
       [](AssistantPage& p) {
         p.open({.kind = ComposeKind::Reply});
         p.toggle();
         EXPECT_EQ(p.said().front(), "Ho letto l'email di Anna Rossi. Cosa vuoi rispondere?");
         EXPECT_EQ(p.a().brief, mail_ai::compose::Brief::Reply);
         p.toggle();
         p.edit([](Composer& k) { k.original->fromName.reset(); });
         p.toggle();
         EXPECT_EQ(p.said().front(), "Ho letto l'email di anna. Cosa vuoi rispondere?");
       }},
      {"opening on a reply with a selection greets for the selection and rewrites it",
       [](AssistantPage& p) {
         p.open({.kind = ComposeKind::Reply});
         p.select("Grazie, ci sarò di sicuro.", "ci sarò di sicuro");
         p.click("composer-ai");
         EXPECT_EQ(p.said().front(), "Come vuoi cambiare il testo selezionato?");
         // The selected text is kept by the assistant on opening, so it stays the subject of the
         // conversation even when the focus moves to the panel.
         EXPECT_EQ(p.a().selection, "ci sarò di sicuro");
         for (const char* chip : {"Shorter", "Formal", "Friendly", "Fix", "English"})
           EXPECT_TRUE(p.shown(std::string("assistant-rewrite-") + chip)) << chip;
         EXPECT_FALSE(p.shown("assistant-brief-Offer"));
         p.send("più entusiasta");
         ASSERT_TRUE(std::holds_alternative<job::Rewrite>(p.a().job));
         p.answer("verrò con grande piacere");
         EXPECT_NE(p.last_prompt().user.find("Passage:\n---\nci sarò di sicuro\n---\npiù entusiasta"),
                   std::string::npos)
             << p.last_prompt().user;
         EXPECT_EQ(p.count(Kind::Draft), 1u);
         // A further message rewrites the original selection again, not the previous rewrite.
         p.send("più breve");
         p.answer("verrò");
         EXPECT_NE(p.last_prompt().user.find("---\nci sarò di sicuro\n---\npiù breve"), std::string::npos);
         p.click("assistant-insert");
         // Only the selected bytes are replaced: "Grazie, " and the full stop around them stay.
         EXPECT_EQ(p.body(), "Grazie, verrò.");
         EXPECT_FALSE(p.a().selection) << "the first insertion consumed the selection";
         EXPECT_EQ(p.said().back(),
                   "Fatto: è nel messaggio. Puoi modificarla lì o chiedermi altri cambiamenti.");
         EXPECT_TRUE(p.c().body.read(p.app_cx()).focus_handle.is_focused(*p.window));
       }},
      {"an offer request is read by the model, acknowledged with what it found, then the rest is asked",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         // The brief is recognised at once from the words, before the model has answered; the
         // model is then asked only for the details.
         p.send(kOffer);
         EXPECT_EQ(p.a().brief, mail_ai::compose::Brief::Offer);
         EXPECT_EQ(p.a().status, "Leggo la richiesta…");
         EXPECT_TRUE(p.shown("assistant-reading"));
         p.send("altro");
         EXPECT_EQ(p.field(), "altro") << "nothing is sent while the request is read";
         // Clears the refused text, so that it doesn't get in the way of the answers below.
         p.type(p.a().input, "");
         // One "key: value" line for each detail found. Items and price are therefore settled, and
         // validity, delivery and payment remain to be asked in that order.
         p.answer("items: 10 sedie\nprice: 40 euro l'una");
         EXPECT_EQ(p.last_prompt().max_tokens, 200u);
         EXPECT_NE(p.last_prompt().user.find("Keys: items, price, validity, delivery, payment"),
                   std::string::npos);
         EXPECT_FALSE(p.a().status);
         const auto lines = p.said();
         ASSERT_EQ(lines.size(), 3u);
         EXPECT_EQ(lines[1], "Ok: Offerta commerciale. Ho già i prodotti, il prezzo.");
         EXPECT_EQ(lines[2], "Per quanto tempo vale l'offerta?");
         EXPECT_TRUE(p.shown("assistant-skip")) << "validity may be skipped";
         EXPECT_TRUE(p.shown("assistant-quick-2"));
         EXPECT_FALSE(p.shown("assistant-quick-3"));
         // The quick answers are numbered from 0, so this is the second of the three. It is sent
         // as if typed and leads straight to the next question.
         p.click("assistant-quick-1");
         EXPECT_EQ(p.a().answers.back(), (std::pair<std::string, std::string>{"validity", "15 giorni"}));
         EXPECT_EQ(p.said().back(), "Quali sono i tempi di consegna?");
         p.click("assistant-skip");
         EXPECT_EQ(p.said().back(), "Come si paga?");
         p.send("Bonifico a 60 giorni");
         ASSERT_TRUE(std::holds_alternative<job::Draft>(p.a().job));
         // Four of the five keys, in the order they were asked for. Delivery was skipped and
         // leaves no line at all, so the model isn't told of an empty value.
         EXPECT_EQ(
             std::get<job::Draft>(p.a().job).details,
             "- items: 10 sedie\n- price: 40 euro l'una\n- validity: 15 giorni\n- payment: Bonifico a 60 "
             "giorni\n");
       }},
      {"a failed reading asks every question without an error",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         p.send("Sollecita la fattura 12");
         // Scripted by hand, because answer() can only give a successful result.
         p.runner->model->answer = base::fail(base::Error("rotto"));
         p.threads.run(p.threads.started.size() - 1);
         p.settle();
         EXPECT_FALSE(p.a().error);
         // The brief came from the words of the request, so it survives the failed reading; with
         // no details known, the questions start from the first.
         EXPECT_EQ(p.said()[1], "Ok: Sollecito di pagamento.");
         EXPECT_EQ(p.said()[2], "Quale fattura? Numero e data");
       }},
      {"IVA esclusa is appended to what is typed for the price and nothing is sent",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         // A chip names the brief itself, so the first question comes at once with no reading by
         // the model.
         p.click("assistant-brief-Offer");
         EXPECT_EQ(p.said().back(), "Cosa offri? Prodotti o servizi e quantità");
         EXPECT_FALSE(p.shown("assistant-skip")) << "items is required";
         p.send("10 sedie");
         EXPECT_EQ(p.said().back(), "Qual è il prezzo?");
         EXPECT_FALSE(p.shown("assistant-skip"));
         EXPECT_TRUE(p.shown("assistant-now"));
         const size_t before = p.a().messages.size();
         // Typed with blanks on both sides: the chip trims the text and joins its own with one
         // space, which gives "1.200 € IVA esclusa". These chips complete the price and leave the
         // sending to the user.
         p.type(p.a().input, " 1.200 € ");
         p.click("assistant-quick-0");
         EXPECT_EQ(p.field(), "1.200 € IVA esclusa");
         EXPECT_EQ(p.a().messages.size(), before);
         EXPECT_TRUE(p.a().input.read(p.app_cx()).focus_handle.is_focused(*p.window));
         p.type(p.a().input, "");
         p.click("assistant-quick-1");
         EXPECT_EQ(p.field(), "IVA inclusa") << "alone in a blank field";
       }},
      {"a reply request drafts at once with the answer as its detail",
       [](AssistantPage& p) {
         p.open({.kind = ComposeKind::Reply});
         p.toggle();
         EXPECT_TRUE(p.shown("assistant-brief-Reply"));
         p.send("accetto volentieri");
         // A reply needs no reading and no questions: the message itself becomes the one detail,
         // under the key "answer".
         ASSERT_TRUE(std::holds_alternative<job::Draft>(p.a().job));
         EXPECT_EQ(std::get<job::Draft>(p.a().job).details, "- answer: accetto volentieri\n");
         // The pieces stop short of the full answer on purpose: the finished text is what the card
         // must hold at the end, not the sum of the pieces.
         p.answer("Ciao Anna,\nci sarò volentieri.", {"Ciao Anna,", "\nci sarò"});
         EXPECT_NE(
             p.last_prompt().user.find("Details given by the user (use them exactly):\n- answer: accetto "
                                       "volentieri\n"),
             std::string::npos);
         EXPECT_NE(p.last_prompt().user.find("From: Anna Rossi <anna@example.org>"), std::string::npos);
         EXPECT_EQ(p.a().messages.back().text, "Ciao Anna,\nci sarò volentieri.");
       }},
      {"writing now drafts with only what was collected",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         p.click("assistant-brief-Meeting");
         p.send("la revisione del progetto");
         p.click("assistant-now");
         ASSERT_TRUE(std::holds_alternative<job::Draft>(p.a().job));
         EXPECT_EQ(std::get<job::Draft>(p.a().job).details, "- purpose: la revisione del progetto\n");
         // Writing now drops the questions still waiting, so that no question is left open once
         // the draft is under way.
         EXPECT_TRUE(p.a().pending.empty());
         EXPECT_FALSE(p.a().question);
       }},
      {"sending while the model writes does nothing and keeps the field",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         p.send("scrivi a Marco che arrivo tardi");
         // No brief is recognised in this request, so it goes straight to drafting.
         EXPECT_TRUE(p.a().busy);
         EXPECT_FALSE(p.shown("assistant-commands")) << "no rows while it writes";
         EXPECT_TRUE(p.shown("assistant-reading")) << "the empty card waits";
         p.send("e che porto il vino");
         EXPECT_EQ(p.field(), "e che porto il vino");
         EXPECT_EQ(p.count(Kind::User), 1u);
       }},
      {"the Oggetto line fills only a blank subject and never reaches the body",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         p.send("scrivi una presentazione della ditta");
         p.answer("Oggetto: Preventivo\n\nGentile cliente,\necco la **nostra** offerta.");
         // The word "Oggetto:" and the bold marks are taken out of what is shown, but the subject
         // stays as the first line of the card.
         EXPECT_EQ(p.a().reveal.target, "Preventivo\n\nGentile cliente,\necco la nostra offerta.");
         p.click("assistant-insert");
         EXPECT_EQ(*p.c().subject.read(p.app_cx()).text, "Preventivo");
         // On insertion the answer is split: the subject goes to its own field and the body starts
         // after the blank line.
         EXPECT_EQ(p.body(), "Gentile cliente,\necco la nostra offerta.");
         p.type(p.c().subject, "Già scritto");
         // The same draft inserted again. The subject field is no longer blank, so what the user
         // wrote there wins.
         p.click("assistant-insert");
         EXPECT_EQ(*p.c().subject.read(p.app_cx()).text, "Già scritto");
       }},
      {"Rigenera after two drafts makes a third card; only the last has buttons",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         p.send("scrivi a Marco che arrivo tardi");
         p.answer("Ciao Marco, arrivo tardi.");
         p.click("assistant-again");
         p.answer("Ciao Marco, farò tardi.");
         p.click("assistant-again");
         EXPECT_FALSE(p.shown("assistant-insert")) << "none while it writes";
         p.answer("Marco, tardo un po'.");
         EXPECT_EQ(p.count(Kind::Draft), 3u);
         // The first draft has no number; from the title of the third one can see that the count
         // includes the first.
         EXPECT_EQ(views::composer::assistant::draft_title(1, p.app_cx()), "Bozza");
         EXPECT_EQ(views::composer::assistant::draft_title(3, p.app_cx()), "Bozza · versione 3");
         p.frame();
         const auto insert = p.window->bounds_of("assistant-insert");
         // A card's id carries its index in the messages, so the last index is the newest draft.
         const auto last = p.window->bounds_of(gui::ElementId("assistant-draft", p.a().messages.size() - 1));
         ASSERT_TRUE(insert && last);
         EXPECT_GT(insert->origin.y, last->origin.y) << "under the last card";
         // A change to the latest draft refines it.
         p.send("più breve");
         // Without a selection, a message after a draft refines that draft; its text goes along,
         // and it is the third version, not the first.
         ASSERT_TRUE(std::holds_alternative<job::Refine>(p.a().job));
         EXPECT_EQ(std::get<job::Refine>(p.a().job).draft, "Marco, tardo un po'.");
       }},
      {"closing while it writes drops the late answer and gives the width back",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         p.send("scrivi a Marco che arrivo tardi");
         // Copied before closing, because the assistant that holds the flag is gone afterwards.
         // The running thread looks at the same flag.
         const auto flag = p.a().cancel;
         p.toggle();
         EXPECT_TRUE(flag->load());
         EXPECT_EQ(p.window->bounds().size.width, 760);
         // The thread still comes to its end after the panel was closed; its answer must neither
         // reopen the panel nor reach the composer.
         p.answer("Ciao Marco");
         EXPECT_FALSE(p.c().assistant);
         p.toggle();
         EXPECT_EQ(p.a().messages.size(), 1u) << "a new conversation";
       }},
      {"a failure removes the empty card and shows the error until the next message",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         p.send("scrivi a Marco");
         p.runner->model->pieces = {"Ciao"};
         p.runner->model->answer = base::fail(base::Error("Il modello locale è già impegnato"));
         p.threads.run(p.threads.started.size() - 1);
         p.settle();
         // The error came after a first piece. The waiting card is removed all the same, and the
         // piece is left in the output only.
         EXPECT_EQ(p.count(Kind::Draft), 0u) << "a card receives its text only on success";
         EXPECT_EQ(p.a().output, "Ciao") << "the pieces stay in the output";
         p.send("riprova");
         // Only the pieces are cleared; the scripted answer is still the failure, so the second
         // attempt fails before any text.
         p.runner->model->pieces = {};
         p.threads.run(p.threads.started.size() - 1);
         p.settle();
         EXPECT_EQ(p.a().error, "Il modello locale è già impegnato");
         EXPECT_TRUE(p.shown("assistant-error"));
         p.send("ancora");
         // Sending clears the old error at once, before the new request has any result.
         EXPECT_FALSE(p.a().error);
       }},
      {"without the model the field cannot send and the download brings the main window with its sheet",
       [](AssistantPage& p) {
         p.open({.installed = false});
         p.toggle();
         EXPECT_TRUE(p.a().needs_model);
         EXPECT_TRUE(p.shown("assistant-model"));
         EXPECT_FALSE(p.shown("assistant-commands"));
         p.send("scrivi a Marco");
         EXPECT_EQ(p.field(), "scrivi a Marco");
         // Nothing was sent, so no thread was asked for and the text above is still in the field.
         EXPECT_TRUE(p.threads.started.empty());
         p.click("assistant-download");
         ASSERT_TRUE(p.m().sheet);
         EXPECT_TRUE(std::holds_alternative<Sheet::AiSetup>(p.m().sheet->value));
         // The sheet belongs to the main window, which therefore has to come to the front;
         // otherwise it would open behind the composer.
         EXPECT_EQ(p.desktop->active_window(), p.main_window);
         EXPECT_TRUE(p.c().assistant) << "the composer is unchanged";
       }},
      {"chips: three on a new message, four on a reply, gone after the first message",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         for (const char* chip : {"Offer", "Reminder", "Meeting"})
           EXPECT_TRUE(p.shown(std::string("assistant-brief-") + chip)) << chip;
         EXPECT_FALSE(p.shown("assistant-brief-Reply"));
         EXPECT_FALSE(p.shown("assistant-brief-Free"));
         p.send("ciao");
         p.answer("Ciao!");
         EXPECT_FALSE(p.shown("assistant-brief-Offer"));
         p.click("assistant-insert");
         // Inserting the draft doesn't start the conversation over, so the chips stay away.
         EXPECT_FALSE(p.shown("assistant-brief-Offer")) << "for good";
       }},
      {"a long conversation is scrolled to its end, its command rows in view",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         p.click("assistant-brief-Meeting");
         // Twelve extra lines make the conversation taller than the panel, so that there is
         // something to scroll.
         for (int i = 0; i < 12; ++i)
           p.edit([&](Composer& k) {
             k.assistant->say("Una riga della conversazione numero " + std::to_string(i));
           });
         p.send("la revisione del progetto");
         p.frame();
         const auto list = p.window->bounds_of("assistant-messages");
         const auto now = p.window->bounds_of("assistant-now");
         ASSERT_TRUE(list && now);
         EXPECT_GT(p.a().scroll.offset().y, 0);
         // Half a point is allowed for rounding in the layout.
         EXPECT_LE(now->origin.y + now->size.height, list->origin.y + list->size.height + 0.5f);
         EXPECT_GE(now->origin.y, list->origin.y);
       }},
      {"the copy button writes the latest draft's preview",
       [](AssistantPage& p) {
         p.open();
         p.toggle();
         p.send("scrivi a Marco");
         p.answer("SUBJECT: Ritardo\n\n**Ciao** Marco");
         p.click("assistant-copy");
         // What is copied is the text as shown: the label "SUBJECT:" is taken off in capitals too,
         // and the bold marks are gone.
         EXPECT_EQ(p.app_cx().clipboard().read()->text, "Ritardo\n\nCiao Marco");
       }},
      {"#offer from a new composer's request starts the offer's questions",
       [](AssistantPage& p) {
         p.open({.ask = "#offer"});
         ASSERT_TRUE(p.c().assistant) << "opened with the composer";
         EXPECT_EQ(p.window->bounds().size.width, 1120);
         // The first message is the greeting. The second shows the name of the brief, not the
         // "#offer" that was passed in.
         EXPECT_EQ(p.a().messages[1].text, "Offerta commerciale");
         EXPECT_EQ(p.said().back(), "Cosa offri? Prodotti o servizi e quantità");
       }},
      {"any other request is sent as the first message",
       [](AssistantPage& p) {
         p.open({.ask = "scrivi a Marco che arrivo tardi"});
         ASSERT_TRUE(p.c().assistant);
         EXPECT_EQ(p.a().messages[1].text, "scrivi a Marco che arrivo tardi");
         EXPECT_TRUE(p.a().busy);
       }},
  });
}

TEST(ComposerAssistant, LogLinesAndPreview) {
  using views::composer::assistant::log_line;
  using views::composer::assistant::preview;
  // The count is in bytes: "città" has five letters, but "à" takes two bytes in UTF-8.
  EXPECT_EQ(log_line(mail_ai::engine::Generation{.text = "città"}),
            "corvenzo-ai: assistant received 6 chars\n");
  EXPECT_EQ(log_line(base::unexpected<std::string>("a: b")), "corvenzo-ai: assistant received error a: b\n");
  // The label is recognised inside bold marks as well, and the list dashes become bullets.
  EXPECT_EQ(preview("**Subject:** Offerta n. 12\n\n- uno\n- **due**"), "Offerta n. 12\n\n• uno\n• due");
  EXPECT_EQ(preview("Ciao a tutti"), "Ciao a tutti");
}

// A rewrite lands where its passage is now, or at the caret; never over the whole message.
TEST(ComposerAssistant, RewritesLandOnTheirPassage) {
  run_cases({
      {"text typed above the selection moves it; the rest is unchanged byte for byte",
       [](AssistantPage& p) {
         p.open();
         const std::string text = "Primo paragrafo.\nSecondo da cambiare, per favore.\nTerzo è l'ultimo.";
         p.select(text, "Secondo da cambiare, per favore.");
         p.toggle();
         p.click("assistant-rewrite-Shorter");
         EXPECT_EQ(p.a().messages[1].text, "Più breve");
         p.answer("Secondo più breve.");
         // Inserts 14 bytes at the very start, so the passage that began at byte 17 now begins at
         // 31. The recorded range is out of date unless it follows the edit.
         p.c().body.update(p.app_cx(), [](input::TextInput& t, input::Cx& icx) {
           t.selected_range = {0, 0};
           t.insert_formatted(icx, "Nuovo inizio. ", {});
         });
         p.click("assistant-insert");
         EXPECT_EQ(p.body(), "Nuovo inizio. Primo paragrafo.\nSecondo più breve.\nTerzo è l'ultimo.");
         // «più breve» after the insertion rewrites what was inserted, and replaces it the same way.
         p.send("più breve");
         p.answer("Secondo.");
         EXPECT_NE(p.last_prompt().user.find("Passage:\n---\nSecondo più breve.\n---\npiù breve"),
                   std::string::npos)
             << p.last_prompt().user;
         p.click("assistant-insert");
         EXPECT_EQ(p.body(), "Nuovo inizio. Primo paragrafo.\nSecondo.\nTerzo è l'ultimo.");
         // After an insertion "Rigenera" repeats the last request on the passage as it now stands
         // in the message.
         p.click("assistant-again");
         p.answer("Secondo!");
         EXPECT_NE(p.last_prompt().user.find("---\nSecondo.\n---\npiù breve"), std::string::npos)
             << "Rigenera rewrites the same passage";
       }},
      {"a deleted passage is inserted at the caret, over the body's selection if any",
       [](AssistantPage& p) {
         p.open();
         p.select("Uno due tre quattro", "due");
         p.toggle();
         p.send("in maiuscolo");
         p.answer("DUE");
         // Replaces the whole body with one in which "due" no longer occurs, so the rewrite has no
         // passage to go to.
         p.type(p.c().body, "Uno tre quattro");
         // Bytes 4 to 7 are "tre", which the insertion then replaces.
         p.c().body.update(p.app_cx(), [](input::TextInput& t, input::Cx&) { t.selected_range = {4, 7}; });
         p.click("assistant-insert");
         EXPECT_EQ(p.body(), "Uno DUE quattro");
       }},
      {"a passage found twice elsewhere goes to the caret",
       [](AssistantPage& p) {
         p.open();
         p.select("ok, ok", "ok");
         p.toggle();
         p.send("in maiuscolo");
         p.answer("OK");
         // The recorded range {0, 2} now covers "xo", and "ok" is found at bytes 1 and 5. With two
         // candidates neither is chosen, and the text goes to the caret at 0.
         p.type(p.c().body, "xok, ok");
         p.c().body.update(p.app_cx(), [](input::TextInput& t, input::Cx&) { t.selected_range = {0, 0}; });
         p.click("assistant-insert");
         EXPECT_EQ(p.body(), "OKxok, ok");
       }},
      {"a draft without a selection replaces the whole body, as before",
       [](AssistantPage& p) {
         p.open();
         p.type(p.c().body, "vecchio testo");
         p.toggle();
         p.send("scrivi a Marco");
         p.answer("Ciao Marco");
         p.click("assistant-insert");
         EXPECT_EQ(p.body(), "Ciao Marco");
       }},
  });
  using views::composer::assistant::Passage;
  using views::composer::assistant::rewrite_target;
  // Ranges are in bytes: in "aé b" the "é" is {1, 3}, still where it was recorded.
  EXPECT_EQ(rewrite_target("aé b", Passage{"é", {1, 3}}, {0, 0}), (input::ByteRange{1, 3}));
  // The recorded {2, 3} doesn't hold "b" any more, but the letter occurs once, at byte 4, so that
  // place is taken.
  EXPECT_EQ(rewrite_target("aé b", Passage{"b", {2, 3}}, {0, 0}), (input::ByteRange{4, 5})) << "found once";
  // With no passage the caret's range is used: 9 is cut to the length 3, and the reversed ends are
  // put in order, which gives {1, 3}.
  EXPECT_EQ(rewrite_target("abc", std::nullopt, {9, 1}), (input::ByteRange{1, 3})) << "clamped caret";
}

// The generated tiny model through the real engine and the generation thread: the pieces reach the draft
// card while the model writes, and the finished draft goes into the body.
TEST(ComposerAssistantOnTheTinyModel, ADraftStreamsIntoItsCardAndIsInserted) {
  AssistantPage p;
  p.open({.tiny_model = true});
  p.toggle();
  size_t streamed = 0;
  auto watch = p.app_cx().observe(p.composer, [&](gui::App& a) {
    const auto& s = p.composer.read(a).assistant;
    // Counts the notifications that come while the request runs and text is already there, which
    // is how the pieces show on screen.
    if (s && s->busy && !s->output.empty()) ++streamed;
  });
  p.send("scrivi a Marco che arrivo tardi");
  ASSERT_TRUE(p.a().busy);
  // A real thread is writing, so the test waits for the end instead of running the thread itself.
  p.settle_until([&] { return !p.a().busy; });
  // Unloads the engine before the assertions, since a failed one leaves the test early.
  mail_ai::engine::Engine::unload_shared();
  ASSERT_FALSE(p.a().busy);
  ASSERT_FALSE(p.a().error) << *p.a().error;
  EXPECT_GT(streamed, 0u) << "pieces shown before the end";
  const std::string draft = p.a().messages.back().text;
  ASSERT_FALSE(base::unicode::trim(draft).empty());
  EXPECT_EQ(p.a().reveal.target, views::composer::assistant::preview(draft));
  p.click("assistant-insert");
  EXPECT_EQ(p.body(), rich::from_markdown(mail_ai::compose::split_subject(draft).body).text);
}

// Run by the test below in a process of its own: quits while the tiny model writes a draft.
TEST(ComposerAssistantExitChild, QuitWhileTheModelWrites) {
  // Without the variable the test is skipped: it ends its own process, which would take the rest
  // of an ordinary run with it.
  if (!std::getenv("CORVENZO_ASSISTANT_EXIT")) GTEST_SKIP() << "run by ComposerAssistantOnTheTinyModel.Exit";
  AssistantPage p;
  p.open({.tiny_model = true});
  p.type(p.c().subject, "Ritardo");
  p.type(p.c().body, "Ciao Marco, arrivo tardi.");
  p.toggle();
  p.send("più cordiale");
  // Waits for the first piece, so that the quit falls in the middle of a generation, or for the
  // end, if the model was quicker.
  p.settle_until([&] { return !p.a().output.empty() || !p.a().busy; });
  if (!p.a().busy) _exit(3);  // the model finished before the quit: nothing tested
  std::printf("%s\n", p.dir.path().c_str());
  // The parent needs the folder, and the exit hook can end the process without flushing what stdio
  // still holds.
  std::fflush(stdout);
  gui::quit(p.app_cx());
  // Runs the exit hooks. While a generation is going, the engine's hook ends the process with 0
  // before this 5 can be returned.
  std::exit(5);
}

// The process ends while a generation holds the engine (its exit hook ends it at once with status 0); the
// composer's quit hook has written the draft to the archive file before. The tiny model may end its answer
// between the quit and the exit (the exit then goes on normally, status 5), or before the first piece
// (status 3): neither is the case here, so the child runs again, a few times at most.
TEST(ComposerAssistantOnTheTinyModel, QuittingWhileItWritesKeepsTheDraft) {
  test_support::TempDir out("assistant-exit");
  int status = 0;
  std::string printed;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Empties the buffers before the fork, so that waiting output isn't written by both processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The child replaces itself with this same test program, filtered to the one test above.
    // TMPDIR puts its archive under the parent's folder, and its output goes to a file there.
    if (pid == 0) {
      ::setenv("CORVENZO_ASSISTANT_EXIT", "1", 1);
      ::setenv("TMPDIR", out.path().c_str(), 1);
      // Truncated on each attempt, so that the folder read below is that of the last run.
      const int fd = ::open(out.file("child.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl("/proc/self/exe", "mail_desktop_tests", "--gtest_filter=ComposerAssistantExitChild.*",
              static_cast<char*>(nullptr));
      ::_exit(98);
    }
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is a failure, not a reason to try again.
    ASSERT_TRUE(WIFEXITED(status));
    printed = ai::testing::read_file(out.file("child.out"));
    // Any other status ends the attempts, including 98 for a program that couldn't be started, and
    // is judged below.
    if (WEXITSTATUS(status) != 3 && WEXITSTATUS(status) != 5) break;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  // The output also holds gtest's own lines, so the folder is taken from the first slash up to the
  // end of that line.
  const size_t at = printed.find("/");
  ASSERT_NE(at, std::string::npos) << printed;
  const std::string folder = printed.substr(at, printed.find('\n', at) - at);
  auto store = mail_core::store::MailStore::open(folder + "/mail.sqlite");
  ASSERT_TRUE(store) << store.error().to_string();
  auto drafts = store->agent_drafts();
  ASSERT_TRUE(drafts);
  // One draft with the text typed in the composer: nothing of the unfinished answer has got into
  // it.
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0].subject, "Ritardo");
  EXPECT_EQ((*drafts)[0].body, "Ciao Marco, arrivo tardi.");
}

TEST(ComposerAssistantLook, Goldens) {
  // Four looks with seven pictures each, 28 in all. Each picture has a page of its own in its own
  // block, so that one is gone before the next starts.
  for (const Look look : {Look{false, 1}, Look{true, 1}, Look{false, 2}, Look{true, 2}}) {
    SCOPED_TRACE(look.name());
    {
      AssistantPage p;
      p.open({.kind = ComposeKind::Reply, .look = look});
      p.toggle();
      p.expect("greeting");
    }
    {
      AssistantPage p;
      p.open({.look = look});
      p.select("Ciao Marco, arrivo verso le nove perché c'è traffico.",
               "arrivo verso le nove perché c'è traffico");
      p.toggle();
      p.expect("rewrite-chips");
    }
    {
      AssistantPage p;
      p.open({.look = look});
      p.toggle();
      p.click("assistant-brief-Offer");
      p.send("10 sedie da ufficio");
      p.expect("question");
    }
    {
      AssistantPage p;
      p.open({.look = look});
      p.toggle();
      p.send("scrivi a Marco che arrivo tardi");
      // Pieces as they stream in, the request still running; the reveal shown whole.
      p.composer.update(p.app_cx(), [&](Composer& k, gui::Context<Composer>& kcx) {
        // The pieces are handed in with the flag of the request under way, as its own thread would
        // do, while that thread hasn't been run.
        const auto flag = k.assistant->cancel;
        for (const char* piece : {"Ciao Marco,\n", "arrivo verso le nove "})
          k.on_job_event(flag, ai::Piece{piece}, kcx);
        // Shows all the text received so far at once, so the picture doesn't depend on how far the
        // reveal has got.
        k.assistant->reveal.revealed = k.assistant->reveal.target.size();
        k.assistant->reveal.segments.clear();
      });
      EXPECT_TRUE(p.a().busy);
      p.expect("writing");
    }
    {
      AssistantPage p;
      p.open({.look = look});
      p.toggle();
      p.send("scrivi a Marco che arrivo tardi");
      p.answer("Ciao Marco,\narrivo verso le nove.\nA dopo");
      p.click("assistant-again");
      p.answer("Ciao Marco,\nfarò tardi: arrivo alle nove.\nA dopo");
      p.expect("two-drafts");
    }
    {
      AssistantPage p;
      p.open({.look = look});
      p.toggle();
      p.send("scrivi a Marco");
      p.runner->model->answer = base::fail(base::Error("Il modello locale è già impegnato"));
      // The request goes straight to drafting, so the first thread is the one that writes.
      p.threads.run(0);
      p.settle();
      p.expect("error");
    }
    {
      AssistantPage p;
      p.open({.installed = false, .look = look});
      p.toggle();
      p.expect("model-notice");
    }
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
