#pragma once
// A recipient row in an offscreen window over a real archive file whose mail makes a few contacts: the
// keys and the typed text go through the layer's dispatch and the input method path, as on screen.

#include <QFont>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/assets/assets.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/recipients/recipient_field.hpp"
#include "gui/animation.hpp"
#include "gui/testing.hpp"
#include "mail_core/store/store.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::views::recipients::testing {

namespace models = mail_core::models;
using test_support::ok;

inline constexpr std::string_view kOwnAddress = "me@example.it";

// Senders of received mail, each with a weight: how many messages it sent. The account's own address is
// a sender too (a note to self), so that only the exclusion keeps it out of the suggestions.
struct Sender {
  const char* name;
  const char* address;
  int messages;
};
inline const std::vector<Sender>& senders() {
  static const std::vector<Sender> s = {
      {"Anna Io", "me@example.it", 6},
      {"Anna Bianchi", "anna.bianchi@studio-bianchi.it", 4},
      {"Annalisa Conti", "annalisa@conti.it", 3},
      {"Andrea Neri", "andrea@neri-architetti.it", 2},
      {"Bruno Sala", "bruno@sala.it", 1},
  };
  return s;
}

inline std::shared_ptr<mail_core::store::MailStore> make_archive(const std::string& path) {
  auto store = std::make_shared<mail_core::store::MailStore>(ok(mail_core::store::MailStore::open(path)));
  models::Account a;
  a.id = "A1";
  a.displayName = "Lavoro";
  a.email = std::string(kOwnAddress);
  a.senderName = "Anna";
  a.provider = models::MailProvider::custom;
  ok(store->save_account(a));
  models::Folder inbox;
  inbox.id = "A1|INBOX";
  inbox.accountId = "A1";
  inbox.path = inbox.name = "INBOX";
  inbox.role = models::FolderRole::inbox;
  ok(store->upsert_folders({inbox}));
  std::vector<models::MailMessage> messages;
  int64_t uid = 1;
  for (const Sender& s : senders())
    for (int i = 0; i < s.messages; ++i) {
      models::NewMessage n;
      n.accountId = "A1";
      n.folderId = inbox.id;
      n.folderRole = inbox.role;
      n.uid = uid;
      n.messageId = "<" + std::to_string(uid) + "@test>";
      n.subject = "Messaggio " + std::to_string(uid);
      n.from = models::MailAddress::create(std::string(s.name), s.address);
      n.to = {models::MailAddress::create(std::nullopt, std::string(kOwnAddress))};
      n.date = base::UtcInstant::from_unix(1'700'000'000 + uid * 60);
      ++uid;
      messages.push_back(models::MailMessage::create(n));
    }
  ok(store->save_messages(messages));
  return store;
}

struct FieldPage {
  test_support::TempDir dir{"corvenzo-recipients"};
  std::shared_ptr<mail_core::store::MailStore> store = make_archive(dir.file("mail.sqlite"));
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow w;
  gui::Entity<RecipientField> field;
  std::vector<int> changes;  // one entry per change event

  explicit FieldPage(bool dark = false, float scale = 1, gui::Size size = {560, 360}) : w(app, size, scale) {
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    app.set_asset_source(std::make_shared<Assets>());
    app.set_global(theme::Theme::create(dark, 0));
    input::bind_keys(app);
    field = RecipientField::create(store, {std::string(kOwnAddress)}, "Nome o indirizzo", w.window(), app);
    subscription = app.subscribe<RecipientsChanged>(
        field, [this](gui::App&, const RecipientsChanged&) { changes.push_back(1); });
    w.window().set_root([this](gui::Window&, gui::App& a) {
      const auto& t = a.global<theme::Theme>();
      return gui::into_any(gui::div()
                               .size_full()
                               .bg(gui::solid(t.background))
                               .text_color(t.text)
                               .text_size(14)
                               .p(16)
                               .child(gui::div().id("row-wrap").w(520).child(gui::view(field))));
    });
    w.render();
    focus();
  }

  const RecipientField& f() const { return field.read(app); }
  template <class F>
  void run(F&& fn) {
    field.update(app, [&](RecipientField& r, FieldCx& cx) { fn(r, cx); });
  }
  void focus() {
    w.window().focus(f().focus_handle);
    w.render();
  }
  void blur() {
    w.window().blur();
    w.render();
  }
  std::string input_text() const { return *f().input.read(app).text; }
  // Typed text arrives through the input method, as the platform hands printable keys to the field; each
  // character is a dispatch of its own.
  void type(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
      insert(text.substr(i, n));
      i += n;
    }
  }
  // A paste: the whole text in one change.
  void insert(std::string_view text) {
    w.run_until_drawn();
    auto h = w.window().input_handler();
    ASSERT_TRUE(h) << "the focused input registers its handler when drawn";
    {
      gui::App::DispatchGuard guard(app);
      h->replace_text_in_range(std::nullopt, std::string(text));
    }
    w.run_until_drawn();
  }
  void keys(std::string_view k) { ASSERT_TRUE(w.simulate_keystrokes(k)); }
  std::vector<std::string> suggested() const {
    std::vector<std::string> out;
    for (const auto& s : f().suggestions)
      out.push_back(s.address);
    return out;
  }

 private:
  gui::Subscription subscription;
};

}  // namespace corvenzo::views::recipients::testing
