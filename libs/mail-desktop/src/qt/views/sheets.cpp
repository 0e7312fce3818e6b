// The sheet frame, the confirmation content, the preparation dispatch and the open and close handlers.
#include "corvenzo/views/sheets.hpp"

#include <algorithm>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/motion.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "corvenzo/views/ai_setup/ai_setup.hpp"
#include "corvenzo/views/changelog/changelog.hpp"
#include "corvenzo/views/labels/labels.hpp"

namespace corvenzo::views {

using app::Confirmation;
using app::MailApp;
using app::Sheet;
using i18n::tr;
using namespace std::chrono_literals;

namespace {

// Draws the sheet held in app.sheet, and opens and closes it. open_sheet lets prepare_sheet set up
// the content's state, then stores the sheet and notifies; render_sheet asks content_of for the
// body and its width and sets them in a card on a backdrop. Preparation, content and naming each
// visit the Sheet variant, so a new kind of sheet needs a branch in all three. The click helpers
// wrap opening and closing for buttons elsewhere, holding the app weakly.
constexpr auto kSheetMotion = 280ms;
constexpr float kRiseDistance = 12;

// Joins several lambdas into one callable by inheriting from each, so std::visit picks the branch
// by the alternative's type. None of the visits here has a catch-all lambda, so an alternative
// without a branch fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Names a confirmation together with its target. sheet_text puts the result into the animation
// keys, so confirmations about different ids do not share a key.
std::string confirmation_text(const Confirmation& c) {
  return std::visit(
      Overloaded{[](const Confirmation::RemoveAccount& v) { return "RemoveAccount(" + v.account_id + ")"; },
                 [](const Confirmation::EmptyTrash& v) {
                   std::string ids;
                   // The separator depends on what has been joined so far: ids a and b give
                   // "EmptyTrash([a, b])", and an empty list gives "EmptyTrash([])".
                   for (const auto& id : v.message_ids)
                     ids += (ids.empty() ? "" : ", ") + id;
                   return "EmptyTrash([" + ids + "])";
                 },
                 [](const Confirmation::DeleteTask& v) { return "DeleteTask(" + v.task_id + ")"; },
                 [](const Confirmation::DeleteFilter& v) { return "DeleteFilter(" + v.filter_id + ")"; },
                 [](const Confirmation::DeleteLabel& v) { return "DeleteLabel(" + v.label_id + ")"; }},
      c.value);
}

struct ConfirmTexts {
  // Views own no text, so whatever they are set to must outlive the struct; confirm_texts fills
  // them from string literals.
  std::string_view title, message, action;
};

// Source texts, translated where they are drawn.
ConfirmTexts confirm_texts(const Confirmation& c) {
  using i18n::source;
  // The cases follow the position of each alternative in Confirmation's variant. Reordering the
  // variant would still compile but show one action's question for another, so keep both in step.
  switch (c.value.index()) {
    case 0:
      return {
          source("Rimuovere la casella?"),
          source("La casella e la sua posta scaricata spariscono da Corvenzo. Sul server non cambia nulla."),
          source("Rimuovi")};
    case 1:
      return {
          source("Eliminare definitivamente?"),
          source(
              "I messaggi selezionati sono già nel Cestino: verranno eliminati per sempre anche dal server."),
          source("Elimina")};
    case 2:
      return {source("Eliminare il to-do?"), source("Il to-do sparisce dalla bacheca."), source("Elimina")};
    case 3:
      return {source("Eliminare il filtro?"),
              source("Il filtro sparisce dalla barra laterale. I messaggi restano dove sono."),
              source("Elimina")};
    // Serves label deletion and also any index without a case. A kind added to the variant would
    // land here with the label's wording and no compile error, unlike in confirmation_text.
    default:
      return {source("Eliminare l'etichetta?"),
              source("L'etichetta sparisce da tutte le email. Le email restano dove sono."),
              source("Elimina")};
  }
}

// Picks the body for the sheet's kind. Accounts, tasks and labels return a whole SheetContent and
// so choose their own width; the changelog, the confirmation and the AI setup return only an
// element, which is paired here with a fixed width.
SheetContent content_of(MailApp& app, const Sheet& sheet, gui::Window& window, Cx& cx) {
  return std::visit(
      Overloaded{[&](const Sheet::AddAccount&) { return accounts::render_sheet(app, sheet, window, cx); },
                 [&](const Sheet::EditAccount&) { return accounts::render_sheet(app, sheet, window, cx); },
                 [&](const Sheet::Signature&) { return accounts::render_sheet(app, sheet, window, cx); },
                 [&](const Sheet::TaskDetail&) { return tasks::render_sheet(app, sheet, window, cx); },
                 [&](const Sheet::NewTask&) { return tasks::render_sheet(app, sheet, window, cx); },
                 [&](const Sheet::Changelog&) {
                   return SheetContent{changelog::render(app, window, cx), kChangelogWidth};
                 },
                 [&](const Sheet::Label&) { return labels::render_sheet(app, window, cx); },
                 [&](const Sheet::Confirm& c) {
                   return SheetContent{confirm_content(app, c.confirmation, window, cx), kConfirmWidth};
                 },
                 [&](const Sheet::AiSetup&) {
                   return SheetContent{ai_setup::render(app, window, cx), kAiSetupWidth};
                 }},
      sheet.value);
}

}  // namespace

// Turns the kind and its ids into text that render_sheet uses as the suffix of its animation keys.
// Redraws of one sheet keep the same keys, while going from account 1 to account 2 changes
// "EditAccount(1)" to "EditAccount(2)" and so gives new ones.
std::string sheet_text(const Sheet& sheet) {
  return std::visit(
      Overloaded{[](const Sheet::AddAccount&) { return std::string("AddAccount"); },
                 [](const Sheet::EditAccount& v) { return "EditAccount(" + v.account_id + ")"; },
                 [](const Sheet::Signature& v) { return "Signature(" + v.account_id + ")"; },
                 [](const Sheet::TaskDetail& v) { return "TaskDetail(" + v.task_id + ")"; },
                 [](const Sheet::NewTask&) { return std::string("NewTask"); },
                 [](const Sheet::Changelog&) { return std::string("Changelog"); },
                 [](const Sheet::Label& v) {
                   // A label sheet without an id reads "Label(None)" and one for id x reads
                   // "Label(Some(x))", so the two cases stay distinct even if an id were the word
                   // None.
                   return "Label(" + (v.label_id ? "Some(" + *v.label_id + ")" : "None") + ")";
                 },
                 [](const Sheet::Confirm& v) { return "Confirm(" + confirmation_text(v.confirmation) + ")"; },
                 [](const Sheet::AiSetup&) { return std::string("AiSetup"); }},
      sheet.value);
}

// In a dark theme the edge is a faint white; in a light one it is the theme's shadow colour with
// its alpha scaled to 14 percent.
gui::Hsla sheet_border(const theme::Theme& t) {
  return t.dark ? gui::white().alpha(0.14f) : t.shadow.multiply_alpha(0.14f);
}

gui::AnyElement render_sheet(MailApp& app, const Sheet& sheet, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  // Built before the card, because the card takes its width from the content.
  SheetContent content = content_of(app, sheet, window, cx);
  const std::string suffix = sheet_text(sheet);
  const gui::Hsla shadow = t.shadow;
  // The card's height is capped at a fraction of the window's, and longer content scrolls inside
  // it. The id lets the scrolling element be recognised from one frame to the next.
  auto card = gui::div()
                  .id("sheet")
                  .flex_none()
                  .w(content.width)
                  .max_h(window.viewport_size().height * kSheetMaxHeightFraction)
                  .overflow_y_scroll()
                  .rounded(20)
                  .bg(t.surface)
                  .border(1)
                  .border_color(sheet_border(t))
                  .shadow({{shadow.multiply_alpha(0.08f), {0, 3}, 6, 0, false},
                           {shadow.multiply_alpha(0.07f), {0, 11}, 11, 0, false},
                           {shadow.multiply_alpha(0.04f), {0, 26}, 15, 0, false}})
                  .child(std::move(content.element));
  // A press on the backdrop goes no further, so nothing under the sheet is clicked, and it closes nothing.
  auto backdrop = gui::div()
                      .id("sheet-backdrop")
                      .absolute()
                      .inset(0)
                      .flex_col()
                      .items_center()
                      .justify_center()
                      .bg(gui::black().alpha(t.dark ? 0.45f : 0.22f))
                      .occlude()
                      .child(ui::motion::rise_in(std::move(card), ui::motion::key("sheet-card", suffix),
                                                 kSheetMotion, kRiseDistance));
  // The backdrop fades in while the card inside it rises. Both use the same duration, so they
  // finish together, and separate key prefixes keep their animations apart although they share the
  // suffix.
  return gui::into_any(gui::div().absolute().inset(0).child(ui::motion::fade_in(
      std::move(backdrop).size_full(), ui::motion::key("sheet-backdrop", suffix), kSheetMotion)));
}

// Sets up what a sheet needs before it is first drawn, by handing it to the view that owns the
// content. The three kinds with empty branches need nothing. The window pointer is passed on as it
// came, without a null test here.
void prepare_sheet(MailApp& app, const Sheet& sheet, gui::Window* window, Cx& cx) {
  std::visit(
      Overloaded{[](const Sheet::Changelog&) {}, [](const Sheet::Confirm&) {}, [](const Sheet::AiSetup&) {},
                 [&](const Sheet::TaskDetail&) { tasks::prepare_sheet(app, sheet, window, cx); },
                 [&](const Sheet::NewTask&) { tasks::prepare_sheet(app, sheet, window, cx); },
                 [&](const Sheet::Label& l) { labels::prepare_sheet(app, l.label_id, window, cx); },
                 [&](const Sheet::AddAccount&) { accounts::prepare_sheet(app, sheet, window, cx); },
                 [&](const Sheet::EditAccount&) { accounts::prepare_sheet(app, sheet, window, cx); },
                 [&](const Sheet::Signature&) { accounts::prepare_sheet(app, sheet, window, cx); }},
      sheet.value);
}

void open_sheet(MailApp& app, Sheet sheet, gui::Window* window, Cx& cx) {
  // Runs before the sheet is stored, so during preparation app.sheet still holds the previous
  // sheet or none; the code called gets the new one as an argument. It must also come before the
  // move below, which empties the local sheet.
  prepare_sheet(app, sheet, window, cx);
  app.sheet = std::move(sheet);
  cx.notify();
}

// Drops the stored sheet and asks for a redraw. Calling it with no sheet open changes nothing but
// still notifies. State set up by prepare_sheet is not touched here.
void close_sheet(MailApp& app, Cx& cx) {
  app.sheet.reset();
  cx.notify();
}

// Makes a click handler that opens a given sheet. The handler owns the sheet and passes a copy to
// open_sheet on each click, so it can fire more than once.
SheetClick open_sheet_click(gui::WeakEntity<MailApp> app, Sheet sheet) {
  return
      [app = std::move(app), sheet = std::move(sheet)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
        app.update(a, [&](MailApp& m, Cx& c) { open_sheet(m, sheet, &w, c); });
      };
}

// Makes the handler shared by the confirmation's cross and its cancel button, so both leave
// without running the action.
SheetClick close_sheet_click(gui::WeakEntity<MailApp> app) {
  return [app = std::move(app)](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    app.update(a, [](MailApp& m, Cx& c) { close_sheet(m, c); });
  };
}

// Lays out the question, its explanation and the two buttons. The texts come from confirm_texts as
// source strings and are translated here with tr on each render.
gui::AnyElement confirm_content(MailApp& app, const Confirmation& confirmation, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const ConfirmTexts texts = confirm_texts(confirmation);
  auto header =
      gui::div()
          .flex_row()
          .items_start()
          .child(gui::div().flex_grow().font_weight(560).text_size(17).child(tr(cx.app, texts.title)))
          .child(ui::button::IconButton{.on_click_handler = close_sheet_click(app.handle),
                                        .icon = "xmark",
                                        .id = "confirm-close",
                                        .side = 30,
                                        .icon_size = 14}
                     .render(window, cx.app));
  auto cancel = ui::button::Button("confirm-cancel", tr(cx.app, "Annulla"));
  cancel.variant = ui::button::Variant::Secondary;
  cancel.size = ui::button::Size::Medium;
  // The label names the action itself, such as the one for removing a mailbox, and the danger
  // variant sets it apart from the secondary cancel button.
  auto ok = ui::button::Button("confirm-ok", tr(cx.app, texts.action));
  ok.variant = ui::button::Variant::Danger;
  ok.size = ui::button::Size::Medium;
  // The confirm handler copies the confirmation, because the reference points into a sheet that
  // may have been replaced or closed by the time of a click.
  auto buttons = gui::div()
                     .flex_row()
                     .justify_end()
                     .gap(8)
                     .m_t(12)
                     .child(std::move(cancel).on_click(close_sheet_click(app.handle)).render(window, cx.app))
                     .child(std::move(ok)
                                .on_click([weak = app.handle, confirmation](const gui::ClickEvent&,
                                                                            gui::Window&, gui::App& a) {
                                  // Hands the whole confirmation to MailApp, which carries out the
                                  // action. This handler does not call close_sheet itself.
                                  weak.update(a, [&](MailApp& m, Cx& c) { m.confirm(confirmation, c); });
                                })
                                .render(window, cx.app));
  return gui::into_any(
      gui::div()
          .flex_col()
          .p(24)
          .gap(12)
          .child(std::move(header))
          .child(gui::div().text_size(13).text_color(t.text_secondary).child(tr(cx.app, texts.message)))
          .child(std::move(buttons)));
}

}  // namespace corvenzo::views
