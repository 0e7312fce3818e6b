// The reader pane: the action bar over the message card, and the composers it opens.
#include <algorithm>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/views/composer/open_window.hpp"
#include "corvenzo/views/labels/labels.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "corvenzo/views/reader/header.hpp"
#include "corvenzo/views/reader/reader.hpp"

namespace corvenzo::views::reader {

using composer::ComposeKind;
using i18n::tr;
using i18n::trf;
using theme::Theme;

namespace {

// Rebuilt on each draw, so a change of accounts reaches the reply buttons at the next one.
std::vector<std::string> account_emails(const MailApp& app) {
  std::vector<std::string> out;
  for (const auto& a : app.data().accounts)
    out.push_back(a.email);
  return out;
}

// Turns an action on the app into a click handler. The button holds the app weakly, and act runs
// inside the app's own update, where it may change state and start jobs.
ui::button::ClickHandler on_app(gui::WeakEntity<MailApp> weak,
                                std::function<void(MailApp&, MailApp::Cx&)> act) {
  return [weak = std::move(weak), act = std::move(act)](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    weak.update(a, [&](MailApp& m, MailApp::Cx& c) { act(m, c); });
  };
}

// Active only changes the look, through prominent; the click handler is attached either way.
gui::AnyElement square(std::string id, std::string icon, std::string tooltip, bool active,
                       ui::button::ClickHandler click, gui::Window& window, gui::App& cx) {
  ui::button::SquareButton button;
  button.id = gui::ElementId(std::move(id));
  button.icon = std::move(icon);
  button.tooltip = std::move(tooltip);
  button.prominent = active;
  return gui::into_any(std::move(button).on_click(std::move(click)).render(window, cx).flex_shrink_0());
}

// The message the bar's handlers act on. Every handler is copied more than once a frame, and a newsletter's
// body is hundreds of kilobytes: they share one copy, kept while the message stays the same.
std::shared_ptr<const MailMessage> shared_message(const MailMessage& message, gui::App& cx) {
  auto& kept = reader_work(cx).bar_message;
  // Compares the whole message and not just its id, so a changed flag or a newly fetched body
  // yields a fresh copy. Handlers made earlier keep the old copy alive through their own pointer.
  // sync drops the kept one when the open message changes.
  if (!kept || !(*kept == message)) kept = std::make_shared<const MailMessage>(message);
  return kept;
}

}  // namespace

// Works out the texts and the enabled state apart from the drawing, so action_bar only has to
// apply them.
ReplyButtons reply_buttons(const MailMessage& message, const std::vector<std::string>& account_emails,
                           const gui::App& cx) {
  const ReplyRecipients who = reply_recipients(message, account_emails);
  ReplyButtons out;
  const std::string primary = who.reply_tooltip();
  // An empty text is left unset, and action_bar then gives the button no tooltip at all.
  if (!primary.empty()) out.reply_tooltip = primary;
  // No value means there is nobody else to reply to: the button is disabled and its tooltip says
  // why. The callback words the count of names left out, so 3 becomes "e altri 3".
  const auto all =
      who.reply_all_tooltip([&](int64_t n) { return trf(cx, "e altri %lld", {static_cast<long long>(n)}); });
  out.reply_all_enabled = all.has_value();
  out.reply_all_tooltip = all ? *all : tr(cx, "Nessun altro destinatario in questa email");
  return out;
}

// Builds the bar from left to right: replies and forward, a stretch of empty space, then the tools
// for the message. Handlers that need the full message share one copy; those that need only its id
// capture the id.
gui::AnyElement action_bar(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx) {
  auto weak = cx.weak_entity();
  const ReplyButtons texts = reply_buttons(message, account_emails(app), cx.app);
  const auto shared = shared_message(message, cx.app);
  // The outer lambda borrows locals and is used only within this function; the handler it returns
  // copies kind and shared, as it runs after the function has ended.
  auto compose_with = [&](ComposeKind kind) {
    return on_app(weak, [kind, shared](MailApp& m, MailApp::Cx& c) { compose(m, kind, *shared, c); });
  };

  // The window's search pill floats 16 into this column near the top edge: the bar starts below it, level
  // with the list pane's title, so the pill never covers the reply buttons.
  auto bar = gui::div().flex_row().items_center().gap(8).p_t(48).p_x(4).p_b(12).flex_shrink_0();
  ui::button::Button reply(gui::ElementId("reader-reply"), tr(cx.app, "Rispondi"));
  reply.variant = ui::button::Variant::Primary;
  reply.size = ui::button::Size::Medium;
  if (texts.reply_tooltip) reply.tooltip_text = *texts.reply_tooltip;
  std::move(bar).child(std::move(reply)
                           .icon("arrowshape.turn.up.left")
                           .on_click(compose_with(ComposeKind::Reply))
                           .render(window, cx.app));

  ui::button::Button all(gui::ElementId("reader-reply-all"), tr(cx.app, "Rispondi a tutti"));
  all.variant = ui::button::Variant::Secondary;
  all.size = ui::button::Size::Medium;
  all.disabled = !texts.reply_all_enabled;
  all.tooltip_text = texts.reply_all_tooltip;
  std::move(all).icon("arrowshape.turn.up.left.2");
  // No handler is attached when the button is disabled, so a reply to all cannot start from it.
  if (texts.reply_all_enabled) std::move(all).on_click(compose_with(ComposeKind::ReplyAll));
  std::move(bar).child(std::move(all).render(window, cx.app));

  ui::button::Button forward(gui::ElementId("reader-forward"), tr(cx.app, "Inoltra"));
  forward.variant = ui::button::Variant::Secondary;
  forward.size = ui::button::Size::Medium;
  std::move(bar).child(std::move(forward)
                           .icon("arrowshape.turn.up.right")
                           .on_click(compose_with(ComposeKind::Forward))
                           .render(window, cx.app));
  // Takes up the free width and so pushes the buttons after it to the right edge.
  std::move(bar).child(gui::div().flex_1());

  const std::string id = message.id;
  if (app.prefs.aiEnabled && message.bodyFetched) {
    const bool preparing = app.reader.todo_id == id;
    std::move(bar).child(square(
        "reader-todo", "checklist", tr(cx.app, preparing ? "Preparo il to-do…" : "Crea to-do con l'AI"),
        preparing, on_app(weak, [shared](MailApp& m, MailApp::Cx& c) { todo_button(m, *shared, c); }), window,
        cx.app));
  }
  if (app.prefs.aiEnabled && app.prefs.aiSummaries && message.bodyFetched) {
    // The panel counts as open only if it belongs to this message; one left for another id does
    // not light the button.
    const bool open = app.reader.summary && app.reader.summary->message_id == id;
    std::move(bar).child(
        square("reader-summary", "text.sparkle", tr(cx.app, open ? "Chiudi il riassunto" : "Riassumi"), open,
               on_app(weak, [shared](MailApp& m, MailApp::Cx& c) { summary_button(m, *shared, c); }), window,
               cx.app));
  }

  auto labels_menu =
      ui::dropdown::Dropdown::styled(gui::ElementId("reader-labels"), tr(cx.app, "Etichette"), "tag",
                                     ui::button::Variant::Secondary, ui::button::Size::Medium, false)
          .menu([weak, shared](const ui::dropdown::MenuHandle& handle, gui::Window&, gui::App& a) {
            std::vector<gui::AnyElement> items;
            // Labels are read from the app when this closure runs, not when the bar is drawn. If
            // the app is already gone the menu is empty.
            if (auto entity = weak.upgrade()) {
              const MailApp& m = entity->read(a);
              items = labels::menu_items(weak, m.data().labels, {*shared},
                                         mailbox::labels_of(m, {shared->id}), handle, a);
            }
            return items;
          })
          .render(window, cx.app);
  std::move(bar).child(std::move(labels_menu));

  // The click sends the opposite of the state that was drawn, not a toggle of the state at click
  // time. Two quick clicks on a flagged message both ask for unflagged, so the second does not
  // undo the first.
  const bool flagged = message.isFlagged;
  std::move(bar).child(square("reader-flag", flagged ? "flag.fill" : "flag",
                              tr(cx.app, flagged ? "Rimuovi contrassegno" : "Contrassegna"), flagged,
                              on_app(weak,
                                     [id, flagged](MailApp& m, MailApp::Cx& c) {
                                       m.set_flag({id}, transport::MessageFlag::flagged, !flagged, c);
                                     }),
                              window, cx.app));
  std::move(bar).child(square("reader-archive", "archivebox", tr(cx.app, "Archivia"), false,
                              on_app(weak,
                                     [id](MailApp& m, MailApp::Cx& c) {
                                       m.move_messages({id}, mail_core::models::FolderRole::archive, c);
                                     }),
                              window, cx.app));
  std::move(bar).child(square("reader-trash", "trash", tr(cx.app, "Sposta nel Cestino"), false,
                              on_app(weak, [id](MailApp& m, MailApp::Cx& c) { m.trash_or_delete({id}, c); }),
                              window, cx.app));
  return gui::into_any(std::move(bar));
}

// The bar keeps its height and the card takes the rest. The zero minimum heights let the card's
// column become smaller than its content instead of stretching the pane.
gui::AnyElement render(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx) {
  return gui::into_any(
      gui::div()
          .id("reader-pane")
          .flex_col()
          .size_full()
          .min_h(0)
          .child(action_bar(app, message, window, cx))
          .child(gui::div().flex_col().flex_1().min_h(0).child(card(app, message, window, cx))));
}

// Passes on only the ids and the kind, so the request does not depend on the caller's message
// staying alive.
void compose(MailApp& app, ComposeKind kind, const MailMessage& message, MailApp::Cx& cx) {
  composer::ComposeRequest request;
  request.message_id = message.id;
  request.account_id = message.accountId;
  request.kind = kind;
  (void)composer::open_window(app, request, cx);
}

// Replies from the mailbox selection, with no message passed in. It does nothing, without notice,
// unless the list is showing and exactly one message is selected.
void reply_current(MailApp& app, ComposeKind kind, MailApp::Cx& cx) {
  if (!mailbox::shows_message_list(app, cx.app)) return;
  const auto& selected = app.mailbox.picker.selected;
  if (selected.size() != 1) return;
  const std::string id = *selected.begin();
  // A message hidden while its move or delete is pending must not be answered, even if it is still
  // selected.
  if (app.pending.contains(id)) return;
  auto found = app.store->message(id);
  // The lookup can fail, or succeed and find nothing; both end here, before the double dereference
  // below.
  if (!found || !*found) return;
  compose(app, kind, **found, cx);
}

}  // namespace corvenzo::views::reader
