// The Signatures settings page (one card per account with its signature as it looks on a message and the
// replies switch), the signature sheet (kind tabs, editors, builder, live preview, footer) and the saves of
// both, which share one job with the completion of whoever started it.
#include <algorithm>

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/local_file/local_file.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "corvenzo/views/settings/components.hpp"
#include "gui/platform.hpp"
#include "gui/services.hpp"

namespace corvenzo::views::accounts {

using app::MailApp;
using app::Sheet;
using i18n::source;
using i18n::tr;
using i18n::trf;
using mail_core::models::Account;
using mail_core::models::AccountSignature;
using mail_core::models::SignatureKind;
using ui::button::Button;

namespace {

// clang-format off
constexpr std::string_view kNoAccounts = source("Aggiungi una casella per impostarne la firma.");
// The strings in this block stay in their source language here and go through tr when they are
// drawn, which is what lets them be compile-time constants. This one appears on a card whose
// signature renders to nothing.
constexpr std::string_view kNoSignature = source("Nessuna firma: i messaggi da questa casella partono senza.");
// Shared by the card row and the sheet footer, so both switches carry the same wording.
constexpr std::string_view kReplies = source("Aggiungi anche a risposte e inoltri");
constexpr std::string_view kRepliesHint = source("Se è spento, la firma va solo nei messaggi nuovi.");
constexpr std::string_view kNoneBody = source("I messaggi da questa casella partiranno senza firma.");
constexpr std::string_view kHostedImages = source("Le immagini devono essere ospitate online (URL https): le immagini incorporate vengono spesso bloccate da Gmail e Outlook.");
constexpr std::string_view kLogoHint = source("Immagine online (https). Lascia vuoto per una firma senza logo.");
// The line breaks are part of the text: preview splits the translated string on them, so a
// translation decides its own number of lines.
constexpr std::string_view kSample = source("Buongiorno,\nLe invio in allegato quanto richiesto.\n\nCordiali saluti");
// clang-format on

constexpr std::string_view kAccents[] = {"#34A181", "#18181B", "#2453D6", "#6E62F5", "#F2994A", "#E5484D"};
// Width of the left column of the sheet. It does not flex, so the preview beside it takes up any
// change in the width of the sheet.
constexpr float kEditorColumn = 440;
// A taller signature is cut off at this height on its card, without scrolling, so one long
// signature cannot push the other accounts far down the page.
constexpr float kCardPreviewMaxHeight = 320;
// 1024 * 1024 bytes, the limit import_signature_file passes to the file reader.
constexpr uint64_t kImportLimit = 1'048'576;
// Fixed colours rather than theme ones, because the paper they are drawn on is white in every
// theme. The hue is a fraction of a full turn, so 240 degrees is written as 240 / 360.
constexpr gui::Hsla kPaperEdge = gui::hsla(0, 0, 0, 0.08f);
constexpr gui::Hsla kSampleInk = gui::hsla(240.f / 360.f, 0.038f, 0.461f, 1.f);
constexpr gui::Hsla kNoSignatureInk = gui::hsla(240.f / 360.f, 0.046f, 0.576f, 1.f);

// Adapts a callable that works on MailApp to the click signature of the buttons. The weak handle
// keeps a handler from extending the life of MailApp. The returned lambda is not mutable, so f
// must be callable as const, and whatever it needs later has to be captured by value.
template <class F>
ui::button::ClickHandler on_app(gui::WeakEntity<MailApp> weak, F f) {
  return [weak = std::move(weak), f = std::move(f)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { f(m, w, c); });
  };
}

// True only when the open sheet is the signature sheet of this very account. Work that finishes
// later asks this again, since by then the sheet may be closed or may belong to another account.
bool signature_sheet_open(const MailApp& app, const std::string& id) {
  if (!app.sheet) return false;
  const auto* open = std::get_if<Sheet::Signature>(&app.sheet->value);
  return open && open->account_id == id;
}

// The same test for the account editing sheet, needed by persist_account when the save was started
// from there.
bool edit_sheet_open(const MailApp& app, const std::string& id) {
  if (!app.sheet) return false;
  const auto* open = std::get_if<Sheet::EditAccount>(&app.sheet->value);
  return open && open->account_id == id;
}

// A parse that arrives asks MailApp for a frame.
std::function<void(gui::App&)> redraw(gui::WeakEntity<MailApp> weak) {
  // Nothing but a notify: the next draw calls cached_document again and takes the parsed document
  // from there.
  return [weak = std::move(weak)](gui::App& a) { weak.update(a, [](MailApp&, Cx& c) { c.notify(); }); };
}

// Used by the direct saves of the demo and by the job completion, so a failure reads the same on
// either path.
std::string failure_message(const base::Error& error, const gui::App& cx) {
  return trf(cx, "Modifiche non salvate: %@", {app::full_error_text(error)});
}

// The white box a signature is drawn on, with the parsed document once there is one.
gui::Div paper_box(std::shared_ptr<const html::Document> document, float radius, gui::Window& window,
                   gui::App& cx) {
  // With a null document the result is an empty white box with its padding and border, which holds
  // the place until the parse arrives.
  auto box = gui::div()
                 .flex_col()
                 .w_full()
                 .p_y(14)
                 .p_x(16)
                 .rounded(radius)
                 .bg(gui::solid(gui::white()))
                 .border(1)
                 .border_color(kPaperEdge);
  // The value returned by child is dropped and box is returned afterwards, so the call has to
  // change box in place. The cards, forms and papers below are extended conditionally in the same
  // way.
  if (document) std::move(box).child(paper_html(*document, window, cx));
  return box;
}

// Declared early because signature_sheet uses both before their bodies appear. The definitions
// further down must stay in the unnamed namespace to match these declarations.
gui::Div tab_content(MailApp& app, gui::Window& window, Cx& cx);
gui::Div preview(MailApp& app, gui::Window& window, Cx& cx);

}  // namespace

// ---- Page ---------------------------------------------------------------------------------------------

gui::AnyElement signatures_settings(MailApp& app, gui::Window& window, Cx& cx) {
  const auto& accounts = app.data().accounts;
  // Without accounts the page is a single card offering to add one, and the function returns
  // before any card is built.
  if (accounts.empty()) {
    std::vector<gui::AnyElement> actions;
    actions.push_back(add_account_button("signatures-empty-add", window, cx));
    return gui::into_any(
        ui::surfaces::card_with(cx.app, 0, 16)
            .id("signatures-empty")
            .h(240)
            .flex_col()
            .child(ui::surfaces::empty_state("signature", tr(cx.app, "Nessuna casella"),
                                             tr(cx.app, kNoAccounts), std::move(actions), cx.app)));
  }
  // signature_card adds a cache entry for each account it draws, so entries whose account has been
  // removed are dropped here; otherwise their parsed documents would stay in memory.
  std::erase_if(app.accounts_view.card_previews,
                [&](const auto& entry) { return !app.account(entry.first); });
  auto column = gui::div().flex_col().gap(32);
  for (const Account& account : accounts)
    std::move(column).child(signature_card(app, account, window, cx));
  return gui::into_any(std::move(column));
}

gui::AnyElement signature_card(MailApp& app, const Account& account, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const auto weak = app.handle;
  // Copied because the handlers below run after this call has returned, when the account reference
  // may no longer be valid. They look the account up again by id.
  const std::string id = account.id;
  const AccountSignature signature = account.effective_signature();
  // Decides the label and weight of the button, the tone of the badge and whether the replies
  // switch exists at all.
  const bool none = signature.kind == SignatureKind::none;

  Button edit(gui::ElementId("signature-edit-" + id),
              none ? tr(cx.app, "Crea firma") : tr(cx.app, "Modifica"));
  edit.variant = none ? ui::button::Variant::Primary : ui::button::Variant::Secondary;
  auto card =
      ui::surfaces::card_with(cx.app, 16, 16).id(gui::ElementId("signature-card-" + id)).flex_col().gap(14);
  std::move(card).child(
      gui::div()
          .flex_row()
          .items_center()
          .gap(12)
          .child(ui::identity::account_icon(account, cx.app, 32))
          .child(gui::div()
                     .flex_col()
                     .flex_1()
                     .min_w(0)
                     .gap(2)
                     .child(strong(account.displayName, t.text).truncate())
                     .child(callout(account.email, t.text_secondary).truncate()))
          .child(ui::chips::badge(signature_kind_label(account, cx.app),
                                  none ? ui::chips::BadgeTone::Neutral : ui::chips::BadgeTone::Info,
                                  std::nullopt, cx.app))
          .child(
              std::move(edit)
                  .on_click(on_app(weak, [id](MailApp& m, gui::Window& w,
                                              Cx& c) { open_sheet(m, Sheet{Sheet::Signature{id}}, &w, c); }))
                  .render(window, cx.app)));

  // The rendered result decides here, not the kind. A signature of another kind that renders to
  // nothing would show the same text as no signature, but would still get its replies switch
  // below.
  if (const auto html = signature.rendered_html()) {
    // A reference into the map, so the slot created on the first draw is kept in the view state
    // and found again on later draws. A local slot would be lost with each frame and the HTML
    // would have to be parsed again.
    auto& slot = app.accounts_view.card_previews[id];
    if (!slot) slot = std::make_shared<DocumentSlot>();
    std::move(card).child(paper_box(cached_document(slot, *html, cx.app, redraw(weak)), 12, window, cx.app)
                              .id(gui::ElementId("signature-card-preview-" + id))
                              .max_h(kCardPreviewMaxHeight)
                              .overflow_hidden());
  } else {
    std::move(card).child(callout(tr(cx.app, kNoSignature), t.text_secondary));
  }

  // With no signature there is nothing to add to a reply, so the switch is left out rather than
  // shown disabled as in the sheet.
  if (!none) {
    const bool on = signature.includeInReplies;
    auto control = ui::field::toggle(
        "signature-replies-" + id, on,
        [weak, id](bool value, gui::Window&, gui::App& a) {
          // This switch saves at once. The one in the sheet only changes the edited signature,
          // which waits for the save button.
          weak.update(a, [&](MailApp& m, Cx& c) { set_include_in_replies(m, id, value, c); });
        },
        cx.app);
    std::move(card).child(settings::components::row(tr(cx.app, kReplies), tr(cx.app, kRepliesHint),
                                                    std::nullopt, gui::into_any(std::move(control)), cx));
  }
  return gui::into_any(std::move(card));
}

// ---- Saving ---------------------------------------------------------------------------------------------

void set_include_in_replies(MailApp& app, const std::string& account_id, bool value, Cx& cx) {
  // The account may have been removed between drawing the switch and the click, in which case the
  // change is dropped.
  const Account* loaded = app.account(account_id);
  if (!loaded) return;
  Account copy = *loaded;
  // Starts from the effective signature, the one the card shows, so only the replies flag differs
  // from what the user sees. Storing it makes that signature the explicit configuration of the
  // account.
  AccountSignature signature = copy.effective_signature();
  signature.includeInReplies = value;
  copy.signatureConfig = std::move(signature);
  // Shows the new value before it is saved. The card is drawn from the loaded account, so without
  // this the switch would jump back until the job had finished. A save started in the meantime
  // also begins from this copy.
  app.set_loaded_account(copy);
  cx.notify();
  // The demo writes to the store directly and gets its result in the same call, without the
  // transport or a job.
  if (app.demo) {
    auto saved = app.store->save_account(copy);
    app.reload(cx);
    if (!saved) {
      app.push_toast(failure_message(saved.error(), cx.app), true, cx);
      app.reload(cx);
    }
    return;
  }
  // The replies origin tells the completion that no sheet belongs to this save: a failure becomes
  // a toast and the saving flag of the sheets is left alone.
  persist_account(app, tr(cx.app, "Salvataggio in corso…"), std::move(copy), SaveOrigin::replies, cx);
}

// Saves what the sheet currently holds. The sheet stays open while the job runs; it closes on
// success, and on failure it remains with the message in its footer so nothing typed is lost.
void save_signature(MailApp& app, const std::string& account_id, Cx& cx) {
  AccountsState& s = app.accounts_view;
  const Account* loaded = app.account(account_id);
  // One save at a time. The sheet also disables its button while the flag is set, but a click
  // handled before the next draw would still reach this point.
  if (!loaded || s.saving_account) return;
  const AccountSignature signature = s.current_signature(cx.app);
  Account copy = *loaded;
  // The account carries the signature twice, as plain text and as the full configuration. Both are
  // written from the same value so they cannot disagree; a signature without a plain text form is
  // stored as an empty string.
  copy.signature = signature.plain_text().value_or("");
  copy.signatureConfig = signature;
  // Set before the job starts. On the job path it is the completion in persist_account that clears
  // it, on success and on failure alike.
  s.saving_account = true;
  // Removes the message of an earlier attempt, which would otherwise stay in the footer while this
  // one runs.
  s.signature_status.reset();
  cx.notify();
  if (!app.demo) {
    persist_account(app, tr(cx.app, "Salvataggio in corso…"), std::move(copy), SaveOrigin::signature, cx);
    return;
  }
  auto saved = app.store->save_account(copy);
  app.reload(cx);
  // There is no completion on the demo path, so the flag is released here, before the outcome is
  // examined. Leaving it set would block later saves.
  s.saving_account = false;
  const bool open = signature_sheet_open(app, account_id);
  if (!saved) {
    // The message goes to the footer if the user can still see it there, and to a toast otherwise.
    std::string message = failure_message(saved.error(), cx.app);
    if (open)
      s.signature_status = std::move(message);
    else
      app.push_toast(std::move(message), true, cx);
    cx.notify();
    return;
  }
  // Puts the saved copy into the loaded data so the page shows it without depending on the reload
  // requested above having arrived.
  app.set_loaded_account(copy);
  if (open) close_signature(app, cx);
  cx.notify();
}

void persist_account(MailApp& app, std::string progress, Account account, SaveOrigin origin, Cx& cx) {
  // The work function receives the store, the transport and its own copy of the account, and does
  // not touch MailApp. View state changes only in the completion, which gets MailApp passed in.
  app.run_job<bool>(
      std::move(progress),
      [account](const app::StoreHandle& store, const app::TransportHandle& transport) -> base::Result<bool> {
        // Only success or failure matters to the completion, so the value of a successful update
        // is discarded and its error is passed on unchanged.
        if (auto updated = transport->update_account(store, account, std::nullopt); !updated)
          return base::fail(updated.error());
        return true;
      },
      [account, origin](MailApp& m, base::Result<bool> result, Cx& c) {
        AccountsState& s = m.accounts_view;
        // A replies save never set this flag. Clearing it here would re-enable the save button
        // while a signature save started from the sheet is still running.
        if (origin != SaveOrigin::replies) s.saving_account = false;
        // Evaluated at completion, not at the start. If the user saves account A, closes the sheet
        // and opens the one of account B, open is false for A: a failure becomes a toast and the
        // sheet of B is neither closed nor given the message.
        const bool open = origin == SaveOrigin::signature      ? signature_sheet_open(m, account.id)
                          : origin == SaveOrigin::edit_account ? edit_sheet_open(m, account.id)
                                                               : false;
        // The loaded account is not changed back in this branch. For a replies save that means the
        // value shown early stays until the reload at the end brings in the stored row.
        if (!result) {
          std::string message = failure_message(result.error(), c.app);
          if (open && origin == SaveOrigin::signature)
            s.signature_status = std::move(message);
          else if (open)
            s.edit_error = std::move(message);
          else
            m.push_toast(std::move(message), true, c);
        } else {
          // Another save made before the reload below lands starts from this copy, not the older row.
          m.set_loaded_account(account);
          // The signature sheet may have to return to the account sheet it was opened from, so it
          // goes through close_signature. The account sheet has nowhere to return to and is simply
          // dropped.
          if (open && origin == SaveOrigin::signature)
            close_signature(m, c);
          else if (open)
            m.sheet.reset();
        }
        c.notify();
        // Runs after a failure too, so the loaded data matches the store again whatever was shown
        // in advance.
        m.reload(c);
      },
      cx);
}

// The common exit for the cancel button and for both save paths. If the sheet was reached from an
// account sheet, that one is opened again; otherwise no sheet remains.
void close_signature(MailApp& app, Cx& cx) {
  // Reads and clears in one step. A return target left behind would send a later signature sheet,
  // opened from the settings page, back to an unrelated account.
  const auto back = std::exchange(app.accounts_view.return_to_account, std::nullopt);
  // The account to return to may have been removed while the signature was being edited, and then
  // the sheet just closes.
  if (back && app.account(*back))
    app.sheet = Sheet{Sheet::EditAccount{*back}};
  else
    app.sheet.reset();
  cx.notify();
}

// ---- Sheet ----------------------------------------------------------------------------------------------

gui::AnyElement signature_sheet(MailApp& app, const Account& account, gui::Window& window, Cx& cx,
                                float height) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const AccountsState& s = app.accounts_view;
  const auto weak = app.handle;
  const std::string id = account.id;
  // A function rather than one element, because each divider is moved into the tree and two are
  // needed.
  const auto divider = [&] { return gui::div().flex_none().w_full().h(1).bg(gui::solid(t.border)); };

  auto header = gui::div()
                    .flex_none()
                    .flex_row()
                    .items_center()
                    .gap(12)
                    .p_x(24)
                    .p_y(16)
                    .child(ui::identity::account_icon(account, cx.app, 32))
                    .child(gui::div()
                               .flex_col()
                               .flex_1()
                               .min_w(0)
                               .gap(2)
                               .child(sheet_title(tr(cx.app, "Firma")))
                               .child(callout(account.email, t.text_secondary).truncate()));

  // The tabs and the preview take what the header and the footer leave of the height.
  auto body = gui::div()
                  .flex_row()
                  .flex_1()
                  .min_h(0)
                  .child(gui::div()
                             .flex_none()
                             .w(kEditorColumn)
                             .h_full()
                             .flex_col()
                             .gap(16)
                             .p(20)
                             .child(ui::chips::segmented<SignatureKind>(
                                 "signature-kind", s.editing_signature.kind,
                                 {{SignatureKind::none, tr(cx.app, "Nessuna")},
                                  {SignatureKind::text, tr(cx.app, "Testo")},
                                  {SignatureKind::html, "HTML"},
                                  {SignatureKind::builder, tr(cx.app, "Costruttore")}},
                                 [weak](const SignatureKind& kind, gui::Window&, gui::App& a) {
                                   weak.update(a, [&](MailApp& m, Cx& c) {
                                     // Only the kind changes. The text, HTML and builder fields
                                     // are separate state, so what was typed in one tab is still
                                     // there after visiting another.
                                     m.accounts_view.editing_signature.kind = kind;
                                     c.notify();
                                   });
                                 },
                                 cx.app))
                             .child(tab_content(app, window, cx)))
                  .child(gui::div().flex_none().w(1).h_full().bg(gui::solid(t.border)))
                  .child(preview(app, window, cx));

  // With no signature the replies switch stays visible but is dimmed and ignores clicks. Its value
  // is kept, so choosing another kind again shows the earlier setting.
  const bool none = s.editing_signature.kind == SignatureKind::none;
  const bool replies = s.editing_signature.includeInReplies;
  auto toggle = ui::field::toggle(
      "signature-replies", replies,
      [weak, none](bool value, gui::Window&, gui::App& a) {
        // The toggle itself is not disabled, so the refusal has to happen here. As the state is
        // unchanged, it keeps being drawn with its old value.
        if (none) return;
        weak.update(a, [&](MailApp& m, Cx& c) {
          m.accounts_view.editing_signature.includeInReplies = value;
          c.notify();
        });
      },
      cx.app);
  Button cancel("signature-cancel", tr(cx.app, "Annulla"));
  cancel.variant = ui::button::Variant::Secondary;
  Button save("signature-save", tr(cx.app, "Salva firma"));
  save.variant = ui::button::Variant::Primary;
  // While a save runs the button is disabled and also gets no handler.
  save.disabled = s.saving_account;
  if (!save.disabled)
    save.on_click_handler = on_app(weak, [id](MailApp& m, gui::Window&, Cx& c) { save_signature(m, id, c); });
  auto footer =
      gui::div()
          .flex_none()
          .flex_row()
          .items_center()
          .gap(12)
          .p_x(24)
          .p_y(14)
          .child(gui::div()
                     .flex_none()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .opacity(none ? 0.48f : 1.f)
                     .child(std::move(toggle))
                     .child(gui::div().text_size(13).text_color(t.text).child(tr(cx.app, kReplies))))
          .child(gui::div().flex_1().min_w(0).child(
              s.signature_status ? callout(*s.signature_status, t.text_secondary).truncate() : gui::div()))
          .child(std::move(cancel)
                     .on_click(on_app(weak, [](MailApp& m, gui::Window&, Cx& c) { close_signature(m, c); }))
                     .render(window, cx.app))
          .child(std::move(save).render(window, cx.app));

  // The height is fixed by the caller. Header, dividers and footer do not shrink; the body takes
  // the rest and has a minimum height of zero, without which tall content would push the footer
  // out instead of scrolling inside the columns.
  return gui::into_any(gui::div()
                           .flex_col()
                           .h(height)
                           .child(std::move(header))
                           .child(divider())
                           .child(std::move(body))
                           .child(divider())
                           .child(std::move(footer)));
}

// ---- Tabs -----------------------------------------------------------------------------------------------

gui::Div editor_box(std::string id, const Field& input, bool monospaced, gui::Window& window, gui::App& cx) {
  // Copied out so the mouse handler below can focus the input without reading the field again.
  const gui::FocusHandle handle = input.read(cx).focus_handle;
  auto frame = ui::field::input_frame(input, std::nullopt, window, cx)
                   .id(gui::ElementId(id))
                   .flex_col()
                   .items_stretch()
                   .min_h(160)
                   .p_y(8)
                   .overflow_y_scroll()
                   .cursor(gui::CursorStyle::IBeam)
                   .child(gui::div().flex_none().child(gui::view(input)))
                   .child(gui::div()
                              .id(gui::ElementId(id + "-end"))
                              .flex_1()
                              .min_h(12)
                              .on_mouse_down(gui::MouseButton::Left,
                                             [handle](const gui::MouseDownEvent&, gui::Window& w, gui::App&) {
                                               // The input is only as tall as its text, so the
                                               // filler below it takes clicks in the empty part of
                                               // the box and passes the focus on. Without it a
                                               // click under a short text would miss the input.
                                               w.focus(handle);
                                             }));
  if (monospaced) std::move(frame).font_family("Menlo");
  return frame;
}

void paste_signature_html(MailApp& app, gui::Window& window, Cx& cx) {
  const auto item = cx.app.clipboard().read();
  // An empty clipboard, or one without text, must not wipe the HTML already in the editor.
  if (!item || item->text.empty()) return;
  set(app.accounts_view.signature_html, item->text, cx.app);
  // Focus moves from the button to the editor so the user can go on editing the pasted code.
  window.focus(app.accounts_view.signature_html.read(cx.app).focus_handle);
  cx.notify();
}

// Picks a file, reads it in the background and puts it in the HTML field. Both steps take time, so
// the state seen at the start is remembered and checked again before anything is overwritten.
void import_signature_file(MailApp& app, Cx& cx) {
  if (!app.sheet) return;
  const auto* open = std::get_if<Sheet::Signature>(&app.sheet->value);
  if (!open) return;
  const std::string id = open->account_id;
  // The content of the field when the import began, compared later to find out whether it has been
  // edited since.
  const std::string before = text_of(app.accounts_view.signature_html, cx.app);
  const auto weak = app.handle;
  cx.app.prompt_for_paths(
      {.files = true, .directories = false, .multiple = false, .prompt = tr(cx.app, "Importa file…")},
      [weak, id, before](gui::App& a, gui::PathsAnswer answer) {
        // Covers a failed prompt, a cancelled one and an answer that is not exactly one path; in
        // each case the editor is left alone.
        if (!answer || !*answer || (*answer)->size() != 1) return;
        a.background_spawn<base::Result<std::string>>(
             gui::Priority::Medium,
             [path = (*answer)->front()] { return local_file::read_regular_file(path, kImportLimit); },
             [weak, id, before](gui::App& b, base::Result<std::string> read) {
               weak.update(b, [&](MailApp& m, Cx& c) {
                 AccountsState& s = m.accounts_view;
                 // The result is discarded if the sheet was closed or now shows another account,
                 // or if the HTML changed meanwhile. For example, if the field was empty at the
                 // start and the user typed a tag while the file was being read, the typed text
                 // wins.
                 if (!signature_sheet_open(m, id) || text_of(s.signature_html, c.app) != before) return;
                 if (read) {
                   set(s.signature_html, base::unicode::make_valid_utf8(*read), c.app);
                   // The user may have switched tabs while the file was loading. Going back to the
                   // HTML tab makes the imported code the signature being edited.
                   s.editing_signature.kind = SignatureKind::html;
                 } else {
                   // A read error leaves the field and the tab as they were and appears in the
                   // footer, where the next save clears it.
                   s.signature_status =
                       trf(c.app, "Impossibile leggere il file: %@", {read.error().message()});
                 }
                 c.notify();
               });
             })
            .detach();
      });
}

// Opens a tab by name. A name other than none, text or html leads to the builder, and details also
// unfolds its second group of fields.
void demo_signature_tab(MailApp& app, std::string_view name, Cx& cx) {
  AccountsState& s = app.accounts_view;
  if (name == "none") {
    s.editing_signature.kind = SignatureKind::none;
  } else if (name == "text") {
    s.editing_signature.kind = SignatureKind::text;
  } else if (name == "html") {
    // Filled from the builder fields only when empty, so HTML that is already there survives.
    if (text_of(s.signature_html, cx.app).empty())
      set(s.signature_html, mail_core::models::SignatureBuilder::html(s.current_signature(cx.app).cardFields),
          cx.app);
    s.editing_signature.kind = SignatureKind::html;
  } else {
    s.editing_signature.kind = SignatureKind::builder;
    if (name == "details") s.show_more_details = true;
  }
  cx.notify();
}

namespace {

// Caption and hint arrive as source strings and are translated here, so callers must not pass text
// that has already gone through tr.
gui::Div builder_field(std::string_view caption, std::optional<std::string_view> hint, const Field& field,
                       gui::Window& window, gui::App& cx) {
  return ui::field::labeled_field(tr(cx, caption),
                                  hint ? std::optional<std::string>(tr(cx, *hint)) : std::nullopt, field,
                                  window, cx)
      .id(field_element_id(field));
}

// Two fields side by side sharing the width.
gui::Div builder_row(std::string_view left, const Field& left_field, std::string_view right,
                     const Field& right_field, gui::Window& window, gui::App& cx) {
  // Equal flex with a minimum width of zero keeps the two halves the same width even when one
  // caption or value is longer than its half.
  return gui::div()
      .flex_row()
      .items_start()
      .gap(12)
      .child(gui::div().flex_1().min_w(0).child(builder_field(left, std::nullopt, left_field, window, cx)))
      .child(gui::div().flex_1().min_w(0).child(builder_field(right, std::nullopt, right_field, window, cx)));
}

}  // namespace

gui::Div signature_builder(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const AccountsState& s = app.accounts_view;
  const auto weak = app.handle;
  // The row that unfolds the details has a padding of 4 and a margin of -4 at its sides, so the
  // hover background reaches past the text while the text stays aligned with the fields above.
  auto form =
      gui::div()
          .flex_col()
          .gap(16)
          .child(builder_row(source("Nome e cognome"), s.sig_full_name, source("Ruolo"), s.sig_role, window,
                             cx.app))
          .child(
              builder_row(source("Azienda"), s.sig_company, source("Telefono"), s.sig_phone, window, cx.app))
          .child(builder_row(source("Email"), s.sig_email, source("Sito"), s.sig_website, window, cx.app))
          .child(gui::div()
                     .id("signature-more")
                     .flex_row()
                     .items_center()
                     .gap(6)
                     .p_y(2)
                     .p_x(4)
                     .m_x(-4)
                     .rounded(6)
                     .cursor_pointer()
                     .text_color(t.text)
                     .hover([c = t.surface_alt](gui::Style& style) { style.background = gui::solid(c); })
                     .on_click(on_app(weak,
                                      [](MailApp& m, gui::Window&, Cx& c) {
                                        // Folding only hides the fields. They live in the view
                                        // state, so their content is kept and is there again when
                                        // the group is unfolded.
                                        m.accounts_view.show_more_details =
                                            !m.accounts_view.show_more_details;
                                        c.notify();
                                      }))
                     .child(ui::Icon(s.show_more_details ? "chevron.down" : "chevron.right", 11).render())
                     .child(gui::div().font_weight(480).child(tr(cx.app, "Altri dettagli"))));
  if (s.show_more_details) {
    // The click handler on the frame needs the handle after this function has returned, so it is
    // taken by value.
    const gui::FocusHandle note = s.sig_note.read(cx.app).focus_handle;
    std::move(form)
        .child(builder_row(source("Cellulare"), s.sig_mobile, source("Indirizzo"), s.sig_address, window,
                           cx.app))
        .child(builder_field(source("URL del logo"), kLogoHint, s.sig_logo_url, window, cx.app))
        .child(color_picker(tr(cx.app, "Colore accento"), ColorTarget::signature_accent, kAccents,
                            s.editing_signature.cardFields.accentHex, weak, cx.app))
        .child(gui::div()
                   .flex_col()
                   .gap(6)
                   .child(strong(tr(cx.app, "Nota legale (facoltativa)"), t.text))
                   .child(ui::field::input_frame(s.sig_note, std::nullopt, window, cx.app)
                              .id("signature-note")
                              .p(8)
                              .cursor(gui::CursorStyle::IBeam)
                              .on_click([note](const gui::ClickEvent&, gui::Window& w, gui::App&) {
                                w.focus(note);
                              })
                              .child(gui::div().flex_1().min_w(0).child(gui::view(s.sig_note)))));
  }
  Button convert("signature-to-html", tr(cx.app, "Converti in HTML per modificarla a mano"));
  convert.variant = ui::button::Variant::Ghost;
  std::move(form).child(
      gui::div().flex_row().child(std::move(convert)
                                      .on_click(on_app(weak,
                                                       [](MailApp& m, gui::Window&, Cx& c) {
                                                         // Fetched again from the MailApp passed in, since
                                                         // the handler runs long after the reference used for
                                                         // drawing has gone.
                                                         AccountsState& st = m.accounts_view;
                                                         set(st.signature_html,
                                                             mail_core::models::SignatureBuilder::html(
                                                                 st.current_signature(c.app).cardFields),
                                                             c.app);
                                                         // By now the generated HTML has replaced whatever
                                                         // the HTML field held. The builder fields are not
                                                         // changed, but later edits to the HTML do not flow
                                                         // back into them.
                                                         st.editing_signature.kind = SignatureKind::html;
                                                         c.notify();
                                                       }))
                                      .render(window, cx.app)));
  return form;
}

namespace {

gui::Div tab_content(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const AccountsState& s = app.accounts_view;
  const auto weak = app.handle;
  // Wraps the tabs that have no scrolling of their own. The text and HTML tabs do without it
  // because editor_box scrolls inside its frame, and their labels and buttons stay in place.
  const auto scrolled = [](gui::Div content) {
    return gui::div().id("signature-editor").flex_1().min_h(0).overflow_y_scroll().child(std::move(content));
  };
  switch (s.editing_signature.kind) {
    case SignatureKind::none:
      return scrolled(gui::div().h(240).flex_col().child(ui::surfaces::empty_state(
          "signature", tr(cx.app, "Nessuna firma"), tr(cx.app, kNoneBody), {}, cx.app)));
    case SignatureKind::text:
      return gui::div()
          .flex_1()
          .min_h(0)
          .flex_col()
          .gap(8)
          .child(strong(tr(cx.app, "Testo della firma"), t.text))
          .child(editor_box("signature-text", s.signature_text, false, window, cx.app).flex_1());
    // The braces give the two buttons their own scope; without them the jump to the next case
    // would cross their initialisation, which does not compile.
    case SignatureKind::html: {
      Button import_button("signature-import", tr(cx.app, "Importa file…"));
      import_button.variant = ui::button::Variant::Secondary;
      import_button.size = ui::button::Size::Small;
      Button paste("signature-paste", tr(cx.app, "Incolla"));
      paste.variant = ui::button::Variant::Secondary;
      paste.size = ui::button::Size::Small;
      return gui::div()
          .flex_1()
          .min_h(0)
          .flex_col()
          .gap(8)
          .child(gui::div()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .child(strong(tr(cx.app, "Codice HTML"), t.text).flex_1())
                     .child(std::move(import_button)
                                .on_click(on_app(weak, [](MailApp& m, gui::Window&,
                                                          Cx& c) { import_signature_file(m, c); }))
                                .render(window, cx.app))
                     .child(std::move(paste)
                                .on_click(on_app(weak, [](MailApp& m, gui::Window& w,
                                                          Cx& c) { paste_signature_html(m, w, c); }))
                                .render(window, cx.app)))
          .child(editor_box("signature-html", s.signature_html, true, window, cx.app).flex_1())
          .child(callout(tr(cx.app, kHostedImages), t.text_muted));
    }
    case SignatureKind::builder:
      return scrolled(signature_builder(app, window, cx).p_b(4));
  }
  // The cases above all return, so this is reached only by a value outside the listed kinds. It
  // keeps every path returning an element.
  return gui::div();
}

// Draws the signature under a sample message, built from what the editors hold now and not from
// the saved account, so unsaved changes are visible.
gui::Div preview(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  AccountsState& s = app.accounts_view;
  auto sample = gui::div().flex_col().text_size(13).line_height(20).text_color(kSampleInk);
  // Translated before it is split, so the rows follow the line breaks of the displayed language.
  const std::string text = tr(cx.app, kSample);
  size_t start = 0;
  // Splits on line breaks. In the source text the first is at 11, giving "Buongiorno," and a new
  // start of 12; the next is at 50, giving start 51; the one at 51 itself gives an empty row; the
  // last search finds nothing. The result is four rows.
  while (true) {
    const size_t end = text.find('\n', start);
    // substr takes a length, not an end position, hence the subtraction. When no break is left the
    // rest of the text is taken.
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty line keeps its height.
    std::move(sample).child(gui::div().h(20).child(line));
    // Tested after the row is added, so the last line, which has no break after it, is not lost.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto paper = gui::div()
                   .flex_col()
                   .gap(16)
                   .p(24)
                   .rounded(16)
                   .bg(gui::solid(gui::white()))
                   .border(1)
                   .border_color(kPaperEdge)
                   .shadow({gui::BoxShadow{gui::hsla(0, 0, 0, 0.06f), {0, 4}, 16, 0, false}})
                   .child(std::move(sample));
  if (const auto html = s.current_signature(cx.app).rendered_html()) {
    // The sheet has a single slot for its preview, separate from the slots of the cards, so
    // editing here does not disturb the previews cached for the page.
    auto document = cached_document(s.signature_preview, *html, cx.app, redraw(app.handle));
    auto holder = gui::div().id("signature-preview-paper").flex_col();
    // While the document is not ready the holder stays empty, and the redraw callback asks for a
    // new frame when the parse arrives.
    if (document) std::move(holder).child(paper_html(*document, window, cx.app));
    std::move(paper).child(std::move(holder));
  } else {
    // Depends on the rendered result, like the card: the note also appears for another kind whose
    // content renders to nothing.
    std::move(paper).child(gui::div()
                               .id("signature-preview-none")
                               .text_size(13)
                               .text_color(kNoSignatureInk)
                               .child(tr(cx.app, "(nessuna firma)")));
  }
  // The pane scrolls by itself, so a long signature can be read to its end while the editor column
  // keeps its position. The minimum width of zero stops a wide signature from stretching the
  // sheet.
  return gui::div()
      .id("signature-preview")
      .flex_1()
      .min_w(0)
      .h_full()
      .overflow_y_scroll()
      .bg(gui::solid(t.background_alt))
      .child(gui::div()
                 .flex_col()
                 .gap(12)
                 .p(24)
                 .child(gui::div()
                            .text_size(12)
                            .font_weight(560)
                            .text_color(t.text_muted)
                            .child(tr(cx.app, "ANTEPRIMA")))
                 .child(std::move(paper)));
}

}  // namespace

}  // namespace corvenzo::views::accounts
