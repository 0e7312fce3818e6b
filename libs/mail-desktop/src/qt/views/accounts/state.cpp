// The account sheets' shared state: the fields and their events, the Tab rings, the preparation of a sheet,
// the choice of a provider and the connection of a new account.
#include "corvenzo/views/accounts/state.hpp"

#include "corvenzo/views/accounts/accounts.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "mail_core/secret_string.hpp"

namespace corvenzo::views::accounts {

using app::MailApp;
using app::Sheet;
using i18n::source;
using i18n::tr;
using input::InputEvent;
using input::TextInput;

namespace {

// One row for each text field of the account sheets. create() builds the inputs from these rows
// and field_for() searches them, so a field without a row is never created and gets no events. The
// defaults describe a plain single-line input.
struct FieldSpec {
  // Pointer to member, so one static table serves whichever AccountsState is passed in.
  Field AccountsState::*field;
  std::string_view placeholder;  // source text; empty for none
  bool multiline = false;
  unsigned rows = 1;
  float text_size = 14;
  float line_height = 20;
  bool masked = false;
};

// clang-format off
const FieldSpec kFields[] = {
    {&AccountsState::provider_search, source("Cerca un servizio di posta")},
    {&AccountsState::add_email, "mario.rossi@example.com"},
    {&AccountsState::add_password, "", false, 1, 14, 20, true},
    {&AccountsState::add_sender_name, source("Mario Rossi – Azienda")},
    {&AccountsState::add_display_name, "Aruba · Info"},
    {&AccountsState::add_icon_site, source("es. example.com")},
    {&AccountsState::add_username, ""},
    {&AccountsState::add_imap_host, "imap.example.com"},
    {&AccountsState::add_imap_port, ""},
    {&AccountsState::add_smtp_host, "smtp.example.com"},
    {&AccountsState::add_smtp_port, ""},
    {&AccountsState::edit_display_name, ""},
    {&AccountsState::edit_sender_name, ""},
    {&AccountsState::edit_icon_site, source("es. example.com")},
    {&AccountsState::edit_password, "", false, 1, 14, 20, true},
    {&AccountsState::signature_text, source("Scrivi qui il testo della firma…"), true, 4, 13, 20},
    {&AccountsState::signature_html, source("Incolla qui il codice HTML della firma…"), true, 4, 12, 18},
    {&AccountsState::sig_full_name, ""},
    {&AccountsState::sig_role, source("es. Tecnico")},
    {&AccountsState::sig_company, source("Azienda S.r.l.")},
    {&AccountsState::sig_phone, source("+39 0422 …")},
    {&AccountsState::sig_mobile, source("+39 3…")},
    {&AccountsState::sig_email, ""},
    {&AccountsState::sig_website, "example.com"},
    {&AccountsState::sig_address, source("Via …, Città")},
    {&AccountsState::sig_logo_url, "https://…/logo.png"},
    {&AccountsState::sig_note, source("Informativa privacy…"), true, 2, 14, 20},
};
// clang-format on

std::string translated(gui::App& cx, std::string_view placeholder) {
  // An empty placeholder skips the lookup and stays blank. Rows not marked with source(), such as
  // "imap.example.com", still go through tr().
  return placeholder.empty() ? std::string() : tr(cx, placeholder);
}

// Finds a field by entity id with a linear search over kFields. The result points into the given
// state; null means that none of its fields has this id.
const Field* field_for(const AccountsState& state, gui::EntityId id) {
  for (const auto& entry : kFields)
    if ((state.*entry.field).id() == id) return &(state.*entry.field);
  return nullptr;
}

// Fields are handles, so identity is the entity id; two fields holding the same text are still
// different.
bool same_field(const Field& a, const Field& b) {
  return a.id() == b.id();
}

// A null window, which callers pass when none is open, makes this do nothing.
void focus(const Field& field, gui::Window* window, gui::App& cx) {
  if (window) window->focus(field.read(cx).focus_handle);
}

// Returns a pointer into the app's account list, so don't keep it across anything that can change
// that list. Null when the id isn't loaded.
const mail_core::models::Account* loaded(const MailApp& app, const std::string& id) {
  const auto& accounts = app.data().accounts;
  auto it = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == id; });
  return it == accounts.end() ? nullptr : &*it;
}

// Stores the message already translated, so a later language change leaves a visible error in the
// old language until it is set again.
void set_error(MailApp& app, std::string_view source_text, Cx& cx) {
  app.accounts_view.add_error = tr(cx.app, source_text);
  cx.notify();
}

}  // namespace

// Builds every input from kFields, stores its handle in the matching member and records its
// placeholder and event subscription. The other functions here expect fields made this way.
AccountsState AccountsState::create(gui::App& cx, gui::WeakEntity<MailApp> app) {
  AccountsState state;
  for (const auto& entry : kFields) {
    TextInput input(translated(cx, entry.placeholder), entry.multiline);
    // At least one row, even if a spec says 0.
    input.rows = std::max(1u, entry.rows);
    input.text_size = entry.text_size;
    input.line_height = entry.line_height;
    if (entry.masked) input.with_masked();
    Field field = cx.new_entity<TextInput>(std::move(input));
    state.*entry.field = field;
    // The source text is kept rather than the translation, so that on_language_changed can
    // translate it again.
    state.placeholders.emplace_back(field, entry.placeholder);
    // Fields change inside MailApp's own updates too (preparing a sheet fills them), so their events reach
    // MailApp as a later main-thread task.
    const gui::EntityId id = field.id();
    // Captures only the id and a weak handle, not a pointer into the state being built, which is
    // returned by value and ends up elsewhere.
    state.subscriptions.push_back(
        cx.subscribe<InputEvent>(field, [app, id](gui::App& a, const InputEvent& event) {
          // Other input events are dropped here, before a task is spawned for them.
          if (event != InputEvent::Changed && event != InputEvent::Submit) return;
          a.spawn([app, id, event](gui::App& b) {
             app.update(b, [&](MailApp& m, Cx& c) {
               // The field is looked up again when the task runs, in the state MailApp holds at
               // that moment.
               const Field* f = field_for(m.accounts_view, id);
               if (!f) return;
               gui::Window* window = c.app.windows().empty() ? nullptr : c.app.windows().front();
               on_input_event(m, *f, event, window, c);
             });
           }).detach();
        }));
  }
  return state;
}

// Starts from editing_signature because the kind and the accent colour have no text field here;
// then the texts are overwritten with what the fields hold now.
mail_core::models::AccountSignature AccountsState::current_signature(const gui::App& cx) const {
  mail_core::models::AccountSignature signature = editing_signature;
  signature.text = text_of(signature_text, cx);
  signature.html = text_of(signature_html, cx);
  auto& f = signature.cardFields;
  // The same pairs appear in prepare_sheet in the opposite direction. A new card field has to be
  // added to both, or it is loaded without being saved, or the reverse.
  const std::pair<const Field*, std::string*> builder[] = {
      {&sig_full_name, &f.fullName}, {&sig_role, &f.role},       {&sig_company, &f.company},
      {&sig_phone, &f.phone},        {&sig_mobile, &f.mobile},   {&sig_email, &f.email},
      {&sig_website, &f.website},    {&sig_address, &f.address}, {&sig_logo_url, &f.logoURL},
      {&sig_note, &f.note}};
  for (const auto& [field, value] : builder)
    *value = text_of(*field, cx);
  return signature;
}

std::string text_of(const Field& field, const gui::App& cx) {
  return field.read(cx).value();
}

// Derived from the entity id, so it is unique per field and doesn't change with the text.
// move_focus uses it to scroll to the field.
gui::ElementId field_element_id(const Field& field) {
  return gui::ElementId("field-" + std::to_string(field.id()));
}

void set(const Field& field, std::string_view text, gui::App& cx) {
  field.update(cx, [&](TextInput& f, input::Cx& fc) { f.set_value(fc, text); });
}

// Handles the deferred events of all the fields. Changed keeps the username and display name in
// step with the address; Submit picks a provider or confirms the open sheet, depending on the
// field.
void on_input_event(MailApp& app, const Field& field, InputEvent event, gui::Window* window, Cx& cx) {
  AccountsState& state = app.accounts_view;
  if (event == InputEvent::Changed) {
    if (same_field(field, state.add_email)) {
      std::string now = text_of(state.add_email, cx.app);
      // Keeps the previous address for the comparisons below. Events that bring no new address
      // stop here: after prepare_sheet has cleared both, the late event compares "" with "" and
      // changes nothing.
      const std::string before = std::exchange(state.last_email, now);
      if (now != before) {
        const std::string user = text_of(state.add_username, cx.app);
        if (user.empty() || user == before) set(state.add_username, now, cx.app);
        if (state.chosen_provider) {
          const std::string display = text_of(state.add_display_name, cx.app);
          // Same rule for the display name: it is replaced if empty or still the default for the
          // old address. Without a chosen provider there is no default to compare with.
          if (display.empty() || display == default_display_name(before, *state.chosen_provider))
            set(state.add_display_name, default_display_name(now, *state.chosen_provider), cx.app);
        }
      }
    }
    cx.notify();
    return;
  }
  if (event != InputEvent::Submit) return;
  if (same_field(field, state.provider_search)) {
    // The search gets the translator, so it can match the names in the current language. Enter
    // takes the first match and does nothing when there is none.
    const auto matches = matching_providers(text_of(state.provider_search, cx.app),
                                            [&](std::string_view s) { return tr(cx.app, s); });
    if (matches.empty()) return;
    const MailProvider first = matches.front();
    // The provider is copied into the task, so text typed after Enter can't change which one is
    // selected.
    cx.app
        .spawn([weak = app.handle, first](gui::App& a) {
          weak.update(a, [&](MailApp& m, Cx& c) {
            gui::Window* w = c.app.windows().empty() ? nullptr : c.app.windows().front();
            select_provider(m, first, w, c);
          });
        })
        .detach();
    cx.notify();
    return;
  }
  (void)window;
  // Enter in the remaining fields confirms whichever sheet is open; with no sheet there is nothing
  // to confirm. connect() makes its own checks for a missing provider, an incomplete form or a
  // running attempt.
  if (!app.sheet) return;
  if (std::holds_alternative<Sheet::AddAccount>(app.sheet->value)) connect(app, cx);
  if (const auto* edit = std::get_if<Sheet::EditAccount>(&app.sheet->value))
    save_edit(app, edit->account_id, cx);
  if (const auto* signature = std::get_if<Sheet::Signature>(&app.sheet->value))
    save_signature(app, signature->account_id, cx);
}

// Lists the fields Tab visits in the open sheet, in order, leaving out those that are not shown or
// can't be edited. An empty ring means that move_focus does nothing.
std::vector<Field> focus_ring(const MailApp& app) {
  const AccountsState& s = app.accounts_view;
  if (!app.sheet) return {};
  if (std::holds_alternative<Sheet::AddAccount>(app.sheet->value)) {
    if (!s.chosen_provider) return {};
    std::vector<Field> ring{s.add_email, s.add_password, s.add_sender_name, s.add_display_name,
                            s.add_icon_site};
    // The server fields join only while their section is open; otherwise Tab would land on fields
    // the user can't see.
    if (s.servers_shown)
      ring.insert(ring.end(),
                  {s.add_username, s.add_imap_host, s.add_imap_port, s.add_smtp_host, s.add_smtp_port});
    return ring;
  }
  if (std::holds_alternative<Sheet::EditAccount>(app.sheet->value)) {
    std::vector<Field> ring{s.edit_display_name, s.edit_sender_name, s.edit_icon_site};
    // prepare_sheet makes this field read-only in demo mode, so Tab skips it.
    if (!app.demo) ring.push_back(s.edit_password);
    return ring;
  }
  if (std::holds_alternative<Sheet::Signature>(app.sheet->value)) {
    using mail_core::models::SignatureKind;
    // The ring follows the kind being edited, not the one saved in the account.
    switch (s.editing_signature.kind) {
      case SignatureKind::none:
        return {};
      case SignatureKind::text:
        return {s.signature_text};
      case SignatureKind::html:
        return {s.signature_html};
      case SignatureKind::builder: {
        std::vector<Field> ring{s.sig_full_name, s.sig_role,  s.sig_company,
                                s.sig_phone,     s.sig_email, s.sig_website};
        // The extra fields come after the basic ones, so Tab goes from phone to email, and reaches
        // mobile only after the website.
        if (s.show_more_details)
          ring.insert(ring.end(), {s.sig_mobile, s.sig_address, s.sig_logo_url, s.sig_note});
        return ring;
      }
    }
  }
  return {};
}

// Moves the focus by delta places in the ring, wrapping at both ends, and scrolls the newly
// focused field into view.
void move_focus(MailApp& app, int delta, gui::Window& window, Cx& cx) {
  const std::vector<Field> ring = focus_ring(app);
  if (ring.empty()) return;
  const auto n = static_cast<int>(ring.size());
  // Used when no field of the ring has the focus: forwards starts at the first field, backwards at
  // the last.
  int next = delta > 0 ? 0 : n - 1;
  for (int i = 0; i < n; ++i) {
    if (ring[static_cast<size_t>(i)].read(cx.app).focus_handle.is_focused(window)) {
      // The remainder of a negative number is negative in C++, hence the added n. With n = 5, i =
      // 0 and delta = -1: -1 % 5 is -1, plus 5 is 4, the last field. From i = 4 with delta = 1 the
      // result is 0.
      next = ((i + delta) % n + n) % n;
      break;
    }
  }
  focus(ring[static_cast<size_t>(next)], &window, cx.app);
  app.accounts_view.sheet_scroll.scroll_to_reveal(field_element_id(ring[static_cast<size_t>(next)]));
  cx.notify();
}

// Resets the shared state and fills the fields for the given sheet, which is passed in and not
// read from app.sheet. The fields live on between sheets, so whatever isn't reset here carries
// over from the previous opening.
void prepare_sheet(MailApp& app, const Sheet& sheet, gui::Window* window, Cx& cx) {
  AccountsState& s = app.accounts_view;
  if (std::holds_alternative<Sheet::AddAccount>(sheet.value)) {
    // While a connection is running the form is left as it is, so reopening the sheet shows the
    // attempt in progress and doesn't clear what was entered.
    if (s.connecting) return;
    s.add_color = std::string(proposed_color(app.data().accounts.size()));
    s.chosen_provider.reset();
    s.servers_shown = false;
    s.add_error.reset();
    // Cleared together with the address field, so that its late Changed event sees no difference.
    s.last_email.clear();
    focus(s.provider_search, window, cx.app);
    // The two ports are missing from this list because they get starting values and not blanks.
    for (const Field* f :
         {&s.provider_search, &s.add_email, &s.add_password, &s.add_sender_name, &s.add_display_name,
          &s.add_icon_site, &s.add_username, &s.add_imap_host, &s.add_smtp_host})
      set(*f, "", cx.app);
    set(s.add_imap_port, "993", cx.app);
    set(s.add_smtp_port, "465", cx.app);
  } else if (const auto* edit = std::get_if<Sheet::EditAccount>(&sheet.value)) {
    const auto* account = loaded(app, edit->account_id);
    // An account that is no longer loaded leaves the state untouched.
    if (!account) return;
    s.edit_color = account->colorHex;
    s.edit_error.reset();
    s.saving_account = false;
    set(s.edit_display_name, account->displayName, cx.app);
    set(s.edit_sender_name, account->senderName, cx.app);
    set(s.edit_icon_site, account->iconDomain.value_or(""), cx.app);
    set(s.edit_password, "", cx.app);
    const bool demo = app.demo;
    // Set in both directions, because the same input is used again after demo mode has been
    // switched on or off.
    s.edit_password.update(cx.app, [&](TextInput& f, input::Cx& fc) {
      f.read_only = demo;
      fc.notify();
    });
    focus(s.edit_display_name, window, cx.app);
  } else if (const auto* sig = std::get_if<Sheet::Signature>(&sheet.value)) {
    const auto* account = loaded(app, sig->account_id);
    if (!account) return;
    // A local copy: the proposals below reach the fields but not the loaded account.
    auto signature = account->effective_signature();
    auto& f = signature.cardFields;
    // Only an empty card receives proposals, so a card the user has already filled in is shown as
    // saved.
    if (f.is_empty()) {
      f.fullName = account->senderName;
      f.email = account->email;
      const std::string site = account->favicon_domain();
      // A substring test: both "google.com" and "mail.google.com" are rejected and the website
      // stays empty.
      if (site.find("google") == std::string::npos) f.website = site;
    }
    s.signature_status.reset();
    s.return_to_account.reset();
    s.saving_account = false;
    // A new slot for each opening; anything still holding the old pointer keeps writing to the old
    // slot and not to this sheet's preview.
    s.signature_preview = std::make_shared<DocumentSlot>();
    const auto filled = [](std::string_view t) { return !base::unicode::trim(t).empty(); };
    // Opens the extra section if it holds anything, so that saved values aren't hidden. Blanks
    // alone don't count, and neither does the default accent colour, compared without regard to
    // case.
    s.show_more_details =
        filled(f.mobile) || filled(f.address) || filled(f.logoURL) || filled(f.note) ||
        (filled(f.accentHex) && !base::ascii::iequals(f.accentHex, mail_core::models::kDefaultAccentHex));
    // Keeps the parts without a text field, from which current_signature starts.
    s.editing_signature = signature;
    set(s.signature_text, signature.text, cx.app);
    set(s.signature_html, signature.html, cx.app);
    const std::pair<const Field*, const std::string*> builder[] = {
        {&s.sig_full_name, &f.fullName}, {&s.sig_role, &f.role},       {&s.sig_company, &f.company},
        {&s.sig_phone, &f.phone},        {&s.sig_mobile, &f.mobile},   {&s.sig_email, &f.email},
        {&s.sig_website, &f.website},    {&s.sig_address, &f.address}, {&s.sig_logo_url, &f.logoURL},
        {&s.sig_note, &f.note}};
    for (const auto& [field, value] : builder)
      set(*field, *value, cx.app);
  }
}

// Only the placeholders are translated again; text already typed is not touched.
void on_language_changed(MailApp& app, Cx& cx) {
  for (const auto& [field, source_text] : app.accounts_view.placeholders) {
    auto placeholder = std::make_shared<const std::string>(translated(cx.app, source_text));
    field.update(cx.app, [&](TextInput& f, input::Cx& fc) {
      f.placeholder = placeholder;
      fc.notify();
    });
  }
}

// Applies the chosen provider to the add form and moves on to the address. Also works after an
// address has been typed, when the user goes back and picks another provider.
void select_provider(MailApp& app, MailProvider provider, gui::Window* window, Cx& cx) {
  AccountsState& s = app.accounts_view;
  s.chosen_provider = provider;
  // A custom provider needs the servers typed in by hand, so their section opens at once.
  s.servers_shown = provider == MailProvider::custom;
  s.add_error.reset();
  // A provider without default servers leaves the hosts and ports as they are.
  if (const auto servers = mail_core::models::default_servers(provider)) {
    set(s.add_imap_host, servers->imapHost, cx.app);
    set(s.add_imap_port, std::to_string(servers->imapPort), cx.app);
    set(s.add_smtp_host, servers->smtpHost, cx.app);
    set(s.add_smtp_port, std::to_string(servers->smtpPort), cx.app);
  }
  const std::string email = text_of(s.add_email, cx.app);
  // A name typed by the user is kept; only one that still counts as a proposal for this address is
  // recalculated for the new provider.
  if (is_proposed_display_name(text_of(s.add_display_name, cx.app), email))
    set(s.add_display_name, default_display_name(email, provider), cx.app);
  focus(s.add_email, window, cx.app);
  cx.notify();
}

// Acts only while the add sheet is still at the choice of provider. False tells the caller that
// nothing was done, so the request can be handled in another way.
bool focus_provider_search(MailApp& app, gui::Window& window, Cx& cx) {
  if (!app.sheet || !std::holds_alternative<Sheet::AddAccount>(app.sheet->value) ||
      app.accounts_view.chosen_provider)
    return false;
  const Field& search = app.accounts_view.provider_search;
  focus(search, &window, cx.app);
  // Selects the old search so that typing replaces it.
  search.update(cx.app, [](TextInput& f, input::Cx& fc) { f.select_everything(fc); });
  cx.notify();
  return true;
}

// Checks the add form, then tests and saves the account in a job. Early exits leave the form open;
// problems found by read_add_form appear as the sheet's error.
void connect(MailApp& app, Cx& cx) {
  AccountsState& s = app.accounts_view;
  // The connecting flag stops a second Enter from starting another job for the same form.
  if (!s.chosen_provider || s.connecting || app.demo) return;
  std::string password_text = text_of(s.add_password, cx.app);
  if (!add_form_complete(text_of(s.add_email, cx.app), password_text, text_of(s.add_imap_host, cx.app),
                         text_of(s.add_smtp_host, cx.app)))
    return;
  AddForm form;
  form.provider = *s.chosen_provider;
  form.email = text_of(s.add_email, cx.app);
  form.display_name = text_of(s.add_display_name, cx.app);
  form.sender_name = text_of(s.add_sender_name, cx.app);
  form.username = text_of(s.add_username, cx.app);
  form.icon_site = text_of(s.add_icon_site, cx.app);
  form.imap_host = text_of(s.add_imap_host, cx.app);
  form.imap_port = text_of(s.add_imap_port, cx.app);
  form.smtp_host = text_of(s.add_smtp_host, cx.app);
  form.smtp_port = text_of(s.add_smtp_port, cx.app);
  form.color = s.add_color;
  auto read = read_add_form(form, app.data().accounts);
  if (const auto* problem = std::get_if<FormProblem>(&read)) {
    mail_core::SecretString(std::move(password_text)).wipe();
    // Opens the server section when the problem is there, so the user can see the field to
    // correct. It is not closed for other problems.
    if (problem->open_servers) s.servers_shown = true;
    return set_error(app, problem->message, cx);
  }
  auto account = std::get<mail_core::models::Account>(std::move(read));
  // The job owns the only copy of the password from here on; the field is emptied at once.
  auto password = std::make_shared<mail_core::SecretString>(std::move(password_text));
  set(s.add_password, "", cx.app);
  // Stays set until the result callback runs; meanwhile connect() and prepare_sheet refuse to
  // touch the form.
  s.connecting = true;
  s.add_error.reset();
  cx.notify();
  // Taken now because the account is moved into the job below, and the result callback still needs
  // both values.
  const std::string id = account.id;
  const MailProvider provider = account.provider;
  // The first callback works only with its captures and the handles it receives; changes to
  // MailApp belong in the second one, which is given the app and the result.
  app.run_job<bool>(
      tr(cx.app, "Verifico…"),
      [account = std::move(account), password](const app::StoreHandle& store,
                                               const app::TransportHandle& transport) -> base::Result<bool> {
        // The inner lambda gathers all the exits in one place, so the wipe below runs after a
        // failure as well as after a success.
        auto result = [&]() -> base::Result<bool> {
          // The test comes before the save, so an account whose connection fails is not stored.
          if (auto tested = transport->test_connection(account, *password); !tested)
            return base::fail(tested.error());
          if (auto saved = transport->save_account(store, account, *password); !saved)
            return base::fail(saved.error());
          return true;
        }();
        password->wipe();
        return result;
      },
      [id, provider](MailApp& m, base::Result<bool> result, Cx& c) {
        m.accounts_view.connecting = false;
        // The user may have closed the sheet or opened another one in the meantime. An error then
        // becomes a toast instead of going to a form that isn't visible, and a different sheet is
        // not closed on success.
        const bool open = m.sheet && std::holds_alternative<Sheet::AddAccount>(m.sheet->value);
        if (!result) {
          std::string message =
              connection_error(result.error(), provider, [&](std::string_view t) { return tr(c.app, t); });
          if (open) {
            m.accounts_view.add_error = std::move(message);
            c.notify();
          } else {
            m.push_toast(std::move(message), true, c);
          }
          return;
        }
        if (open) {
          m.sheet.reset();
          c.notify();
        }
        // Reload comes first, so that the new account is among the loaded data when it is
        // selected; the sync follows.
        m.reload(c);
        m.select(app::Selection{app::Selection::Account{id}}, c);
        m.sync_now(c);
      },
      cx);
}

}  // namespace corvenzo::views::accounts
