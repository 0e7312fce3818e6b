// The mailbox page drawn offscreen and compared with committed images, in both appearances at two scales,
// still, on the fixed clock in the Rome zone, in the program's own faces: rows beside the empty reader, the
// bulk panel (its front card a sender without a name), a row's context menu, the filter panel open with both
// pills on, and a filtered page with nothing to list. GUI_UPDATE_GOLDENS=1 rewrites the images.
#include <string>
#include <vector>

#include "../../app/app_fixture.hpp"
#include "../../fonts.hpp"
#include "../../golden.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/mailbox/page.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "gui/animation.hpp"

namespace corvenzo::app::testing {
namespace {

using views::mailbox::MailboxSource;

// One appearance and scale to draw in. name() ends the image name, so Look{true, 2} gives
// "dark-2x". Any scale other than 2 is named "-1x", so a further scale needs its own suffix here
// or it would share the 1x images.
struct Look {
  bool dark;
  float scale;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

// Two accounts with an inbox each, so the unified page mixes their messages. The folders are built
// from the accounts, and members are initialised in declaration order, so the accounts must stay
// above them.
class PageGolden : public AppTest, public ::testing::WithParamInterface<Look> {
 protected:
  models::Account work = add_account("Studio");
  models::Account home = add_account("Casa", 1);
  models::Folder inbox = add_folder(work, models::FolderRole::inbox, "INBOX");
  models::Folder archive = add_folder(work, models::FolderRole::archive, "Archive");
  models::Folder home_inbox = add_folder(home, models::FolderRole::inbox, "INBOX");
  std::vector<models::MailMessage> mail;
  std::optional<gui::testing::TestWindow> window;
  // Read by the root callback on each draw, so a test can change it after SetUp and the next frame
  // shows the new page.
  MailboxSource source = MailboxSource::mailbox(0);

  // The window goes first, while the fonts it draws with are still loaded and the fixture its root
  // callback captured is whole. The zone, still mode and fonts outlive a test, so they are put
  // back for the next one.
  ~PageGolden() override {
    window.reset();
    base::set_local_zone(base::LocalZone::utc());
    gui::set_still_mode(std::nullopt);
    corvenzo::testing::unload_application_fonts();
  }

  // Saves one message straight into the store and returns it with its id. The age is in seconds
  // before the fixed clock, so a larger age means an older message.
  models::MailMessage letter(const models::Folder& f, int64_t uid, int64_t age, bool seen,
                             std::optional<std::string> name, std::string address, std::string subject,
                             bool flagged = false, bool attachments = false) {
    models::NewMessage n;
    n.accountId = f.accountId;
    n.folderId = f.id;
    n.folderRole = f.role;
    n.uid = uid;
    n.subject = std::move(subject);
    n.from = models::MailAddress::create(std::move(name), std::move(address));
    n.date = base::UtcInstant::from_unix(kNow - age);
    n.isSeen = seen;
    n.isFlagged = flagged;
    n.hasAttachments = attachments;
    auto m = models::MailMessage::create(std::move(n));
    test_support::must(seed->save_messages({m}));
    return m;
  }

  void SetUp() override {
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    corvenzo::testing::load_application_fonts();
    cx.set_asset_source(std::make_shared<Assets>());
    gui::set_still_mode(true);
    // Newest first, from 600 to 259200 seconds old, so an index into mail is also the message's
    // place by date. The nameless sender is the newest, which puts it on the bulk panel's front
    // card.
    mail.push_back(letter(inbox, 1, 600, false, std::nullopt, "giulia.neri@fornitore.it",
                          "Consegna anticipata a giovedì"));
    mail.push_back(letter(inbox, 2, 3600, false, "Marco Rossi", "marco.rossi@ditta.it",
                          "Preventivo per la stampa dei cataloghi", false, true));
    mail.push_back(letter(home_inbox, 3, 7200, true, "Banca Orsolina", "avvisi@bancaorsolina.example",
                          "Estratto conto di settembre"));
    mail.push_back(letter(inbox, 4, 86400, true, "Sara Vezzoli", "sara@studio.example",
                          "Le proposte per il nuovo logo", true));
    mail.push_back(letter(home_inbox, 5, 2 * 86400, true, "Palestra Centro", "info@palestra.example",
                          "Rinnovo dell'abbonamento"));
    mail.push_back(letter(inbox, 6, 3 * 86400, true, "Lorenzo Abbiati", "lorenzo@teatro.example",
                          "Volantino: la tipografia non accetta il file"));
    // letter() saves no body, so the text is added in a second step, before the app starts.
    for (const auto& m : mail)
      test_support::must(seed->update_body(
          m.id, std::string("Ciao, ti scrivo per la consegna di giovedì: il corriere passa in mattinata."),
          std::nullopt, {}));
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    start();
    settle();
    window.emplace(cx, gui::Size{1100, 720}, GetParam().scale);
    // Runs for each frame and captures this, so the window must not outlive the fixture.
    window->window().set_root([this](gui::Window& w, gui::App& a) -> gui::AnyElement {
      return app.update(a, [&](MailApp& m, MailApp::Cx& c) -> gui::AnyElement {
        // Must come before the theme is read on the next line, and follows the Look under test.
        install_globals(a, m.prefs, GetParam().dark);
        const auto& t = a.global<theme::Theme>();
        // The main window's text style, which the page inherits there.
        return gui::into_any(gui::div()
                                 .size_full()
                                 .flex_row()
                                 .font_family("Google Sans Flex")
                                 .font_weight(380)
                                 .text_size(14)
                                 .line_height(1.252f)
                                 .text_color(t.text)
                                 .bg(gui::solid(t.surface))
                                 .child(views::mailbox::render(m, source, w, c)));
      });
    });
  }
  // Still, with the icons and the listing the first frames asked for.
  QImage frame() {
    // A frame can ask for loads whose result only a later frame shows, and that frame may ask for
    // more, so drawing and settling alternate three times before the image is taken.
    for (int i = 0; i < 3; ++i) {
      window->render();
      settle();
    }
    return window->render();
  }
  void check(const std::string& scene) {
    expect_golden(frame(), "mailbox-" + scene + "-" + GetParam().name());
  }
};

TEST_P(PageGolden, RowsBesideTheEmptyReader) {
  check("rows");
}

TEST_P(PageGolden, TheBulkPanel) {
  // The page is listed before anything is selected, because switching to a new source empties the
  // selection.
  frame();
  with([&](MailApp& a, MailApp::Cx& c) {
    // Five of the six: two unread, from two accounts. The panel draws three cards and counts the
    // other two in its summary.
    for (size_t i = 0; i < 5; ++i)
      a.mailbox.picker.selected.insert(mail[i].id);
    c.notify();
  });
  check("bulk");
}

TEST_P(PageGolden, AContextMenu) {
  frame();
  with([&](MailApp& a, MailApp::Cx& c) {
    // Two messages are selected while the menu belongs to only one of them.
    a.mailbox.picker.select(mail[1].id);
    a.mailbox.picker.selected.insert(mail[3].id);
    a.mailbox.context_target = {{mail[1].id, gui::Point{230, 250}}};
    c.notify();
  });
  check("context-menu");
}

TEST_P(PageGolden, TheFilterPanelOpenWithBothPills) {
  // Set before the first frame, so no unfiltered page is drawn first. Only mail[1] is both unread
  // and with an attachment.
  with([&](MailApp& a, MailApp::Cx& c) {
    a.mailbox.filter.read = mail_core::filter::ReadState::Unread;
    a.mailbox.filter.attachments = true;
    a.mailbox.panel_open = true;
    c.notify();
  });
  check("panel-open");
}

TEST_P(PageGolden, AFilteredPageWithNothingToList) {
  // SetUp puts nothing in the archive. The source decides what is drawn, and the app's selection
  // is set to the same folder so the two agree.
  source = MailboxSource::folder(archive.id);
  with([&](MailApp& a, MailApp::Cx& c) {
    a.selection = {Selection::Folder{archive.id}};
    a.mailbox.filter.flagged = true;
    c.notify();
  });
  check("empty-filtered");
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, PageGolden,
                         ::testing::Values(Look{false, 1}, Look{true, 1}, Look{false, 2}, Look{true, 2}),
                         [](const ::testing::TestParamInfo<Look>& look) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "dark-2x" becomes "dark_2x"; the image names keep the
                           // hyphen.
                           std::string n = look.param.name();
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
