// The composer window's content, rebuilt from the composer on every frame: header, field block, format bar
// and link editor, editor with signature and quoted text, the file-drop overlay and the dialog over it all;
// and the keyboard paths between the fields.
#include <algorithm>
#include <filesystem>

#include "base/unicode.hpp"
#include "corvenzo/actions/actions.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "corvenzo/views/composer/send_text.hpp"
#include "gui/desktop.hpp"
#include "gui/drag.hpp"
#include "gui/window.hpp"

namespace corvenzo::views::composer {

namespace {

using input::TextInput;
using ui::button::Button;
using ui::button::IconButton;
using ui::button::Variant;

// Turns the composer's state into the window's element tree and the window's input into calls on
// the composer. At each frame render first brings the window title up to date and carries out a
// pending scroll, then nests the section builders. Their handlers hold a weak reference, change a
// member inside an update and notify, and the next frame shows the result. What can be sent is
// decided in one place, send_state, which both the send button and the keyboard shortcut follow.
constexpr float kEndMargin = 24;

// Runs `fn` inside the composer's update, when it is still there.
template <class F>
auto on_composer(gui::WeakEntity<Composer> weak, F fn) {
  // The first parameter takes any event type and is ignored, so one wrapper serves click handlers
  // as well as actions. fn is captured by value, because the handler runs long after the call that
  // built it.
  return [weak, fn](auto&&, gui::Window& w, gui::App& a) {
    weak.update(a, [&](Composer& k, gui::Context<Composer>& kcx) { fn(k, w, kcx.app); });
  };
}

// A press here never reaches the drag strip or the editor beneath.
gui::Div swallow_mouse_down(gui::Div d) {
  return std::move(d).on_mouse_down(gui::MouseButton::Left, [](const gui::MouseDownEvent&, gui::Window& w,
                                                               gui::App&) { w.stop_propagation(); });
}

// Must not shrink: in a column short of height a line of 1 would be the first thing to vanish.
gui::Div hline(const theme::Theme& t) {
  return gui::div().h(1).w_full().flex_shrink_0().bg(gui::solid(t.border));
}

std::string sender_text(const Account& a) {
  return a.senderName + " · " + a.email;
}

}  // namespace

// Lays out a label column of fixed width beside a cell that takes the rest. The label is handed
// over untranslated and translated here, so callers pass the Italian key and not a finished text.
gui::Div field_row(std::string_view label, bool divider, std::vector<gui::AnyElement> children,
                   gui::App& cx) {
  const auto& t = cx.global<theme::Theme>();
  // Children align to the top, and both label and cell start at a height of 40. A cell that grows
  // taller therefore leaves its label level with the first line.
  auto row = gui::div()
                 .flex_row()
                 .items_start()
                 .p_y(2)
                 .p_x(24)
                 .gap(12)
                 .child(gui::div()
                            .w(58)
                            .h(40)
                            .flex_shrink_0()
                            .flex_row()
                            .items_center()
                            .text_size(13)
                            .text_color(t.text_muted)
                            .child(i18n::tr(cx, label)))
                 .child(gui::div().flex_1().min_w(0).min_h(40).flex_row().items_center().gap(8).children(
                     std::move(children)));
  auto column = gui::div().flex_col().flex_shrink_0().child(std::move(row));
  // The line is inset by 24 on both sides to match the row's padding, unlike hline, which spans
  // the full width.
  if (divider) column = std::move(column).child(gui::div().m_x(24).h(1).bg(gui::solid(t.border)));
  return column;
}

// Fewer than two accounts are shown as plain text, more as the picker's label, hence the two sets
// of fallbacks.
std::string Composer::sender_line(const gui::App& cx) const {
  if (accounts.size() < 2) {
    // A single account counts only when it is the one selected. If account_id is empty or names
    // another account, the line says that no mailbox is connected and does not show a sender that
    // would not be used.
    if (accounts.size() == 1 && accounts.front().id == account_id) return sender_text(accounts.front());
    return i18n::tr(cx, "Nessuna casella collegata");
  }
  // account() can give null, for instance with no valid choice yet; the text then asks for one.
  const Account* current = account();
  return current ? sender_text(*current) : i18n::tr(cx, "Scegli la casella");
}

// The typed subject wins as soon as it holds more than white space. The trimmed copy serves only
// for the test: a subject with spaces around it is returned exactly as typed, and one made of
// spaces alone falls back to the kind of message.
std::string Composer::title(const gui::App& cx) const {
  const std::string& typed = *subject.read(cx).text;
  if (!base::unicode::trim(typed).empty()) return typed;
  // Every kind is listed and there is no default, so a compiler that checks enum switches can
  // point here when a kind is added. A reopened draft without a subject is titled like a new
  // message.
  switch (kind) {
    case ComposeKind::Reply:
    case ComposeKind::ReplyAll:
      return i18n::tr(cx, "Risposta");
    case ComposeKind::Forward:
      return i18n::tr(cx, "Inoltro");
    case ComposeKind::New:
    case ComposeKind::Draft:
      break;
  }
  return i18n::tr(cx, "Nuovo messaggio");
}

// Sending needs an account and at least one address in the To row; addresses in Cc or Bcc alone do
// not enable it. Being busy is tested first, so that a message on its way cannot be sent again
// from the button or the shortcut.
Composer::SendState Composer::send_state(const gui::App& cx) const {
  if (sending) return {i18n::tr(cx, "Invio…"), i18n::tr(cx, "Aggiungi almeno un destinatario"), false};
  if (!account_id.empty() && !to.read(cx).all_addresses(cx).empty())
    return {i18n::tr(cx, "Invia"), i18n::tr(cx, "Invia (⌘↩)"), true};
  return {i18n::tr(cx, "Invia"), i18n::tr(cx, "Aggiungi almeno un destinatario"), false};
}

// Shared by the format bar, the link row and the closing of the link editor, which all end by
// handing the keyboard back to the text.
void Composer::focus_body(gui::Window& w, const gui::App& cx) const {
  w.focus(body.read(cx).focus_handle);
}

// Scrolls the editor down just far enough to show the end of the body with a margin below it. It
// looks the two boxes up by element id, so the ids here must stay the same as those set in
// editor().
void Composer::reveal_body_end(gui::App& cx) {
  if (!window) return;
  const auto editor = window->bounds_of("composer-editor");
  const auto box = window->bounds_of("composer-body");
  // Without measured boxes there is nothing to compute, so the scroll position stays as it is.
  if (!editor || !box) return;
  // With an editor at y 300 and 400 high, the line is 300 + 400 - 24 = 676. A body at y 324 and
  // 500 high ends at 824, so the offset grows by 824 - 676 = 148. A body that ends at or above 676
  // is left alone.
  const float line = editor->origin.y + editor->size.height - kEndMargin;
  const float bottom = box->origin.y + box->size.height;
  if (bottom <= line) return;
  auto& scroll = editor_scroll.state()->scroll;
  scroll.offset.y += bottom - line;
  redraw(cx);
}

// Moves the focus by step through the visible fields and wraps at both ends. Text still pending in
// the focused recipient row comes first: the key then turns it into a recipient and the focus
// stays, so a second press is needed to move on.
void Composer::move_field(int step, gui::Window& w, gui::App& cx) {
  for (const auto* row : {&to, &cc, &bcc}) {
    if (!row->read(cx).is_focused(w)) continue;
    // The focused row has nothing to commit, so the search ends and the normal move follows.
    if (row->read(cx).pending(cx).empty()) break;
    row->update(cx, [](recipients::RecipientField& r, recipients::FieldCx& fcx) { r.commit(fcx); });
    return;
  }
  // The order follows the screen from top to bottom. Cc and Bcc join only while they are shown,
  // since the focus must not land in a field that is not drawn.
  std::vector<gui::FocusHandle> order{to.read(cx).input.read(cx).focus_handle};
  if (show_cc) {
    order.push_back(cc.read(cx).input.read(cx).focus_handle);
    order.push_back(bcc.read(cx).input.read(cx).focus_handle);
  }
  order.push_back(subject.read(cx).focus_handle);
  order.push_back(body.read(cx).focus_handle);
  const int count = static_cast<int>(order.size());
  // Stays 0 when the focus is on none of these fields, so either direction then starts at the To
  // row.
  int next = 0;
  if (const auto focused = w.focused())
    for (int i = 0; i < count; ++i)
      if (order[static_cast<size_t>(i)].id() == *focused) {
        // Adding count first and taking the remainder twice keeps the result in range for negative
        // steps. With three fields, step -1 from To gives (3 - 1 + 0) % 3 = 2, the body; step 1
        // from the body gives (3 + 1 + 2) % 3 = 0, the To row.
        next = ((count + step + i) % count + count) % count;
        break;
      }
  w.focus(order[static_cast<size_t>(next)]);
}

// The builder gets its own copies of the accounts, the current id and the busy flag, because it is
// called after this function has returned. The menu thus shows the state of the frame that made
// it.
ui::dropdown::MenuBuilder Composer::sender_picker() const {
  return [weak = self, list = accounts, current = account_id, busy = sending](
             const ui::dropdown::MenuHandle& menu, gui::Window&, gui::App& a) {
    std::vector<gui::AnyElement> items;
    for (size_t i = 0; i < list.size(); ++i) {
      const Account& acc = list[i];
      // The loop index only makes the element id unique; the click carries the account's id, so
      // the choice does not depend on positions in the list.
      items.push_back(gui::into_any(
          menu.item(gui::ElementId("composer-sender-item", i), acc.senderName)
              .subtitle(acc.email)
              .leading(ui::identity::account_icon(acc, a, 24))
              .selected(acc.id == current)
              .disabled(busy)
              .on_click([weak, id = acc.id](const gui::ClickEvent&, gui::Window&, gui::App& aa) {
                weak.update(aa, [&](Composer& k, gui::Context<Composer>& kcx) {
                  // Choosing a sender changes nothing but this id. send() reads it when it starts,
                  // so the last choice before sending counts.
                  k.account_id = id;
                  kcx.notify();
                });
              })));
    }
    return items;
  };
}

// Lays the buttons over a strip that moves the window. The state is computed once, so the label,
// the tooltip and both send buttons agree within a frame.
gui::Div Composer::header(gui::Window& w, gui::App& cx) const {
  const auto& t = cx.global<theme::Theme>();
  const SendState state = send_state(cx);
  const bool can_send = state.enabled;
  // Placed absolutely inside the bar, which is relative for that reason, and covers the upper 36
  // of its 52 units. It is the bar's first child, so the title and the buttons are painted over
  // it.
  auto strip = gui::div()
                   .id("composer-drag-strip")
                   .absolute()
                   .top(0)
                   .left(0)
                   .right(0)
                   .h(36)
                   .on_mouse_down(gui::MouseButton::Left,
                                  [](const gui::MouseDownEvent& e, gui::Window& win, gui::App&) {
                                    // The second press of a double click gets the title bar's
                                    // double-click action; a single press starts moving the
                                    // window.
                                    if (e.click_count > 1)
                                      gui::title_bar_double_click(win);
                                    else
                                      gui::start_window_move(win);
                                  });
  // The two flex_1 children share the free width equally and so centre the title between the
  // spacer and the buttons. A long subject is cut short by min_w(0) and truncate instead of
  // pushing the buttons out.
  auto bar = gui::div()
                 .relative()
                 .flex_row()
                 .flex_shrink_0()
                 .items_center()
                 .h(52)
                 .p_x(16)
                 .gap(8)
                 .child(std::move(strip))
                 .child(gui::div().w(70).flex_shrink_0())
                 .child(gui::div().flex_1())
                 .child(gui::div().min_w(0).truncate().font_weight(480).text_color(t.text).child(title(cx)))
                 .child(gui::div().flex_1());
  if (just_saved)
    bar = std::move(bar).child(gui::div()
                                   .flex_shrink_0()
                                   .text_size(12)
                                   .text_color(t.text_muted)
                                   .child(i18n::tr(cx, "Bozza salvata")));

  IconButton trash{.on_click_handler = nullptr,
                   .tooltip = i18n::tr(cx, "Elimina bozza"),
                   .icon = "trash",
                   .id = "composer-delete",
                   .side = 30,
                   .icon_size = 14,
                   .color = t.text_secondary};
  std::move(trash).on_click(
      on_composer(self, [](Composer& k, gui::Window&, gui::App& a) { k.delete_and_close(a); }));
  Button attach("composer-attach", i18n::tr(cx, "Allega"));
  attach.leading_icon = "paperclip";
  attach.tooltip_text = i18n::tr(cx, "Allega file (o trascinali nella finestra)");
  attach.disabled = sending;
  attach.variant = Variant::Secondary;
  // While sending, the button is disabled and also gets no handler. add_files tests the same flag,
  // which covers a file dialog opened before the send and answered during it.
  if (!sending)
    std::move(attach).on_click(
        on_composer(self, [](Composer& k, gui::Window&, gui::App& a) { k.pick_attachments(a); }));

  // Either a plain disabled button or a dropdown. When nothing can be sent there is no menu to
  // open, so no time can be picked for a message without a recipient.
  gui::AnyElement later;
  if (!can_send) {
    Button b("composer-later", i18n::tr(cx, "Più tardi"));
    b.leading_icon = "clock";
    b.tooltip_text = i18n::tr(cx, "Invia più tardi");
    b.disabled = true;
    later = gui::into_any(std::move(b).render(w, cx));
  } else {
    // The trigger is drawn by a callback that runs later, so the translated texts are captured by
    // value. The button inside needs an id different from the dropdown's own and has no click
    // handler.
    later = gui::into_any(ui::dropdown::Dropdown::custom(
                              "composer-later",
                              [label = i18n::tr(cx, "Più tardi"), tip = i18n::tr(cx, "Invia più tardi")](
                                  bool, gui::Window& ww, gui::App& aa) {
                                Button b("composer-later-button", label);
                                b.leading_icon = "clock";
                                b.tooltip_text = tip;
                                return gui::into_any(std::move(b).render(ww, aa));
                              })
                              .menu(later_menu())
                              .width(260)
                              .align_right()
                              .render(w, cx));
  }
  // The label comes from the state and changes to the busy text during a send. The handler is
  // attached only when sending is possible, and send_button clears any scheduled time, so this
  // button never sends with an earlier choice.
  Button send_now("composer-send", state.label);
  send_now.variant = Variant::Primary;
  send_now.leading_icon = "paperplane.fill";
  send_now.tooltip_text = state.tooltip;
  send_now.disabled = !can_send;
  if (can_send)
    std::move(send_now).on_click(
        on_composer(self, [](Composer& k, gui::Window&, gui::App& a) { k.send_button(a); }));

  // The whole group swallows the press, otherwise a click on a button would also begin to move the
  // window through the strip beneath.
  auto actions = swallow_mouse_down(gui::div().flex_row().items_center().gap(8).flex_shrink_0())
                     .child(std::move(trash).render(cx))
                     .child(std::move(attach).render(w, cx))
                     .child(std::move(later))
                     .child(std::move(send_now).render(w, cx));
  return std::move(bar).child(std::move(actions));
}

// Stacks the address rows, the subject and, when there are attachments, their chips. The rows are
// built from the same members that move_field walks through, so a new field has to be added in
// both places.
gui::Div Composer::fields(gui::Window& w, gui::App& cx) const {
  const auto& t = cx.global<theme::Theme>();
  std::vector<gui::AnyElement> from;
  // With no choice to offer, the sender is plain text that may be cut short; the picker appears
  // from two accounts on.
  if (accounts.size() < 2) {
    from.push_back(gui::into_any(gui::div().min_w(0).truncate().child(sender_line(cx))));
  } else {
    auto picker = ui::dropdown::Dropdown::styled("composer-sender", sender_line(cx), std::nullopt,
                                                 Variant::Ghost, ui::button::Size::Medium, false)
                      .menu(sender_picker())
                      .width(320)
                      .render(w, cx);
    from.push_back(
        gui::into_any(gui::div().m_l(-12).opacity(sending ? 0.6f : 1.f).min_w(0).child(std::move(picker))));
  }
  from.push_back(gui::into_any(gui::div().flex_1()));

  std::vector<gui::AnyElement> to_row;
  to_row.push_back(gui::into_any(gui::div().flex_1().min_w(0).child(gui::view(to))));
  // The button goes away once it is pressed. Showing Cc and Bcc is one flag for both rows, and it
  // also puts them into the order of move_field.
  if (!show_cc) {
    Button more("composer-show-cc", i18n::tr(cx, "Cc e Ccn"));
    more.variant = Variant::Ghost;
    more.size = ui::button::Size::Small;
    std::move(more).on_click([weak = self](const gui::ClickEvent&, gui::Window&, gui::App& a) {
      weak.update(a, [](Composer& k, gui::Context<Composer>& kcx) {
        k.show_cc = true;
        kcx.notify();
      });
    });
    to_row.push_back(gui::into_any(std::move(more).render(w, cx)));
  }
  // Builds the vector by moving the element in. A braced list would copy its elements, which does
  // not work for a type that can only be moved.
  const auto single = [](gui::AnyElement e) {
    std::vector<gui::AnyElement> v;
    v.push_back(std::move(e));
    return v;
  };
  auto block = gui::div()
                   .flex_col()
                   .flex_shrink_0()
                   .child(field_row("Da", true, std::move(from), cx))
                   .child(field_row("A", true, std::move(to_row), cx));
  if (show_cc)
    block =
        std::move(block)
            .child(field_row("Cc", true,
                             single(gui::into_any(gui::div().flex_1().min_w(0).child(gui::view(cc)))), cx))
            .child(field_row("Ccn", true,
                             single(gui::into_any(gui::div().flex_1().min_w(0).child(gui::view(bcc)))), cx));
  // The cell is clickable across its whole width, so a click beside the text also puts the caret
  // into the subject.
  auto subject_cell =
      gui::div()
          .id("composer-subject")
          .flex_1()
          .min_w(0)
          .font_weight(480)
          .on_click([handle = subject.read(cx).focus_handle](const gui::ClickEvent&, gui::Window& win,
                                                             gui::App&) { win.focus(handle); })
          .child(gui::view(subject));
  // The subject gets a line beneath it only when chips follow. Without them the full-width line
  // that render adds below the block closes it, and two lines would sit together.
  block = std::move(block).child(
      field_row("Oggetto", !attachments.empty(), single(gui::into_any(std::move(subject_cell))), cx));
  if (!attachments.empty()) block = std::move(block).child(chips(w, cx));
  (void)t;
  return block;
}

// One row of chips that scrolls sideways. The chips do not shrink, so many files run past the edge
// instead of being squeezed, and a long name is cut at a width of 180.
gui::Div Composer::chips(gui::Window& w, gui::App& cx) const {
  const auto& t = cx.global<theme::Theme>();
  const std::string language = i18n::language(cx);
  auto row = gui::div()
                 .id("composer-attachments")
                 .flex_row()
                 .flex_shrink_0()
                 .items_center()
                 .overflow_x_scroll()
                 .p_y(10)
                 .p_x(24)
                 .gap(8);
  for (size_t i = 0; i < attachments.size(); ++i) {
    const FileAttachment& f = attachments[i];
    IconButton remove{.on_click_handler = nullptr,
                      .tooltip = i18n::tr(cx, "Togli allegato"),
                      .icon = "xmark",
                      .id = gui::ElementId("composer-attachment-remove", i)};
    // The handler remembers the path and not the index: the list may have changed between drawing
    // and click, and an index would then hit another file.
    std::move(remove).on_click(
        [weak = self, path = f.path](const gui::ClickEvent&, gui::Window&, gui::App& a) {
          weak.update(a, [&](Composer& k, gui::Context<Composer>& kcx) {
            // The send has already taken its own list of files, so a removal now would only make
            // the window disagree with what goes out.
            if (k.sending) return;
            const std::filesystem::path gone(path);
            // Compares as paths and not as strings, by the same rule add_files uses to refuse
            // duplicates.
            std::erase_if(k.attachments,
                          [&](const FileAttachment& x) { return std::filesystem::path(x.path) == gone; });
            kcx.notify();
          });
        });
    row = std::move(row).child(
        gui::div()
            .flex_row()
            .flex_shrink_0()
            .items_center()
            .gap(10)
            .p_y(6)
            .p_l(6)
            .p_r(6)
            .rounded(12)
            .border(1)
            .border_color(t.border)
            .shadow({gui::BoxShadow{t.shadow.multiply_alpha(0.08f), {0, 1}, 3, 0, false}})
            .bg(gui::solid(t.surface))
            .child(ui::button::icon_tile("doc", std::nullopt, 32, cx))
            .child(
                gui::div()
                    .flex_col()
                    .min_w(0)
                    .max_w(180)
                    .child(gui::div().truncate().text_size(13).child(f.name))
                    .child(
                        gui::div().text_size(12).text_color(t.text_muted).child(file_size(f.size, language))))
            .child(std::move(remove).render(w, cx)));
  }
  return row;
}

// Puts the body, the signature section and the quoted text into one scrolling area, so they move
// together. editor_scroll belongs to the composer, so the position survives the rebuild of each
// frame.
gui::Div Composer::editor(gui::Window& w, gui::App& cx) {
  const auto& t = cx.global<theme::Theme>();
  // min_h(0) lets the area be smaller than its content; without it the content would stretch the
  // column and nothing would scroll.
  auto area = gui::div()
                  .id("composer-editor")
                  .flex_1()
                  .min_h(0)
                  .flex_col()
                  .overflow_y_scroll()
                  .track_scroll(editor_scroll)
                  .p(24)
                  .gap(16)
                  .cursor(gui::CursorStyle::IBeam)
                  .on_mouse_down(gui::MouseButton::Left,
                                 [handle = body.read(cx).focus_handle](const gui::MouseDownEvent&,
                                                                       gui::Window& win, gui::App&) {
                                   // A press on the empty space around the text focuses the body.
                                   // If the body already has the focus, it is not set again.
                                   if (!handle.is_focused(win)) win.focus(handle);
                                 })
                  .child(gui::div().id("composer-body").flex_shrink_0().min_h(240).child(gui::view(body)));

  if (const Account* acc = account()) {
    const auto html = acc->effective_signature().rendered_html();
    // An account without a signature, or with an empty one, gets no section at all, not even the
    // toggle.
    if (html && !html->empty()) {
      auto toggle = gui::div()
                        .id("composer-signature-toggle")
                        .text_size(12)
                        .font_weight(560)
                        .cursor_pointer()
                        .text_color(t.accent)
                        .on_click([weak = self](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                          weak.update(a, [](Composer& k, gui::Context<Composer>& kcx) {
                            // send() reads this same flag, so the toggle decides about the message
                            // itself and not only about the preview.
                            k.include_signature = !k.include_signature;
                            kcx.notify();
                          });
                        })
                        .child(i18n::tr(cx, include_signature ? "Rimuovi" : "Aggiungi"));
      auto section = gui::div().flex_col().flex_shrink_0().gap(6).child(
          gui::div()
              .flex_row()
              .items_center()
              .gap(6)
              .child(gui::div()
                         .text_size(12)
                         .text_color(t.text_muted)
                         .child(i18n::trf(cx, "Firma · %@", {acc->displayName})))
              .child(std::move(toggle)));
      // The card is white in every theme, as the signature's HTML brings colours of its own that
      // do not follow the theme.
      if (include_signature) {
        // The card keeps the last parsed signature while a changed one parses.
        auto card = gui::div()
                        .id("composer-signature-preview")
                        .flex_col()
                        .rounded(12)
                        .border(1)
                        .border_color(t.border)
                        .bg(gui::solid(gui::white()))
                        .p_y(14)
                        .p_x(16);
        // signature_preview keeps the parsed document from frame to frame. Until there is one the
        // card is drawn empty, and the callback does no more than ask for another frame.
        auto document = accounts::cached_document(signature_preview, *html, cx, [weak = self](gui::App& a) {
          weak.update(a, [](Composer&, gui::Context<Composer>& kcx) { kcx.notify(); });
        });
        if (document) card = std::move(card).child(accounts::paper_html(*document, w, cx));
        section = std::move(section).child(std::move(card));
      }
      area = std::move(area).child(std::move(section));
    }
  }

  if (!quoted.empty()) {
    auto toggle =
        gui::div()
            .id("composer-quoted-toggle")
            .flex_row()
            .items_center()
            .gap(6)
            .text_size(13)
            .text_color(t.text_muted)
            .cursor_pointer()
            .hover([c = t.text](gui::Style& s) { s.text.color = c; })
            .on_click([weak = self](const gui::ClickEvent&, gui::Window&, gui::App& a) {
              weak.update(a, [](Composer& k, gui::Context<Composer>& kcx) {
                // Only folds the text in this window. send() adds the quoted text to the message
                // whether it is shown or not.
                k.show_quoted = !k.show_quoted;
                kcx.notify();
              });
            })
            .child(ui::Icon(show_quoted ? "chevron.down" : "chevron.right", 10).render())
            .child(i18n::tr(cx, kind == ComposeKind::Forward ? "Messaggio inoltrato" : "Testo originale"));
    auto section = gui::div().flex_col().flex_shrink_0().child(std::move(toggle));
    if (show_quoted)
      section = std::move(section).child(
          gui::div().p_t(8).p_l(16).text_size(13).text_color(t.text_muted).child(quoted));
    area = std::move(area).child(std::move(section));
  }
  (void)w;
  return area;
}

// Is part of every frame but hidden, and needs no state of its own: the style turns it visible
// while files from outside are dragged over the group. The group name must match the one render
// gives the root.
gui::Div Composer::drop_overlay(const gui::App& cx) const {
  const auto& t = cx.global<theme::Theme>();
  const gui::Hsla edge = t.accent;
  const gui::Hsla fill = t.accent_soft.multiply_alpha(0.6f);
  return gui::div()
      .id("composer-drop-overlay")
      .absolute()
      .inset(0)
      .p(12)
      .hidden()
      .group_drag_over<gui::ExternalPaths>("composer", [](gui::Style& s) { s.display = gui::Display::Flex; })
      .child(
          gui::div()
              .flex_1()
              .flex_row()
              .items_center()
              .justify_center()
              .gap(8)
              .border(2)
              .border_color(edge)
              .rounded(16)
              .bg(gui::solid(fill))
              .text_color(edge)
              .child(ui::Icon("paperclip", 15).with_color(edge).render())
              .child(gui::div().text_size(15).font_weight(560).child(i18n::tr(cx, "Rilascia per allegare"))));
}

// Rebuilds the window from the composer's members. The order of the children is also the order of
// painting, which is why the drop overlay and the dialog come last.
gui::Div Composer::render(gui::Window& w, gui::Context<Composer>& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  const std::string now_title = title(cx.app);
  // The title is compared with the last one set, so the window system is called only on a change
  // and not at every frame.
  if (now_title != window_title) {
    window_title = now_title;
    w.set_title(now_title);
  }
  if (keep_body_end) {
    // Cleared before the call, so one request gives one scroll. Left set, it would pull the view
    // back to the end at each frame while the user scrolls up.
    keep_body_end = false;
    reveal_body_end(cx.app);
  }
  const auto weak = self;
  auto column = gui::div()
                    .flex_1()
                    .min_w(0)
                    .flex_col()
                    .child(fields(w, cx.app))
                    .child(hline(t))
                    .child(format_bar(w, cx.app));
  // The link row sits between the format bar and the line above the editor, so opening it pushes
  // the editor down instead of covering it.
  if (link_open) column = std::move(column).child(link_editor(w, cx.app));
  column = std::move(column).child(hline(t)).child(editor(w, cx.app));

  auto root =
      gui::div()
          .id("composer")
          .group("composer")
          .key_context("Composer")
          .track_focus(focus)
          .relative()
          .size_full()
          .flex_col()
          .font_family("Google Sans Flex")
          .text_size(14)
          .font_weight(380)
          .line_height(1.252f)
          .text_color(t.text)
          .bg(gui::solid(t.background))
          .on_action<corvenzo::app::SendMail>(on_composer(weak,
                                                          [](Composer& k, gui::Window&, gui::App& a) {
                                                            // The shortcut has to ask for itself, as it does not
                                                            // pass through the button that is disabled when
                                                            // nothing can be sent.
                                                            if (k.send_state(a).enabled) k.send_button(a);
                                                          }))
          .on_action<corvenzo::app::SaveDraft>(
              on_composer(weak, [](Composer& k, gui::Window&, gui::App& a) { k.save_explicitly(a); }))
          .on_action<corvenzo::app::CloseWindow>(on_composer(weak,
                                                             [](Composer& k, gui::Window&, gui::App& a) {
                                                               // request_close has the last word: on false the
                                                               // window stays open.
                                                               if (k.request_close(a)) k.remove_window(a);
                                                             }))
          .on_action<corvenzo::app::NextField>(
              on_composer(weak, [](Composer& k, gui::Window& win, gui::App& a) { k.move_field(1, win, a); }))
          .on_action<corvenzo::app::PreviousField>(
              on_composer(weak, [](Composer& k, gui::Window& win, gui::App& a) { k.move_field(-1, win, a); }))
          .on_key_down([weak](const gui::KeyDownEvent& e, gui::Window& win, gui::App& a) {
            if (e.keystroke.key != "escape") return;
            weak.update(a, [&](Composer& k, gui::Context<Composer>& kcx) {
              // Escape is consumed only when there was a dialog to close; otherwise the key goes
              // on to other handlers.
              if (!k.dialog) return;
              k.dialog.reset();
              win.stop_propagation();
              kcx.notify();
            });
          })
          .on_drop<gui::ExternalPaths>([weak](const gui::ExternalPaths& dropped, gui::Window&, gui::App& a) {
            // The dropped paths are turned into strings first, so a drop takes the same way in as
            // the file dialog. Folders, duplicates and drops during a send are turned away in
            // add_files.
            std::vector<std::string> paths;
            for (const auto& p : dropped.paths)
              paths.push_back(p.string());
            weak.update(a, [&](Composer& k, gui::Context<Composer>& kcx) { k.add_files(paths, kcx.app); });
          })
          .child(header(w, cx.app))
          .child(hline(t))
          .child(gui::div().flex_1().min_h(0).flex_row().child(std::move(column)).children([&] {
            // Called on the spot to give a list of one panel or none, so the row needs no
            // placeholder when the assistant is closed.
            std::vector<gui::AnyElement> side;
            if (assistant) side.push_back(gui::into_any(assistant_panel(w, cx.app)));
            return side;
          }()))
          .child(drop_overlay(cx.app));
  // Added after everything else so that it covers the whole window, the drop overlay included.
  if (dialog) root = std::move(root).child(render_dialog(opened_draft, *dialog, w, cx.app));
  return root;
}

}  // namespace corvenzo::views::composer
