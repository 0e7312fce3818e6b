// The mailbox page: the refresh and the pending selection before anything is drawn, the reader column (the
// reader, the empty state or the bulk panel) and the row of list pane, rule, reader column and handle.
#include "corvenzo/views/mailbox/page.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/mailbox/rows.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "corvenzo/views/panes/panes.hpp"
#include "corvenzo/views/reader/reader.hpp"

namespace corvenzo::views::mailbox {

namespace {

using app::MailApp;
using i18n::tr;
using i18n::trf;
using theme::Theme;

// The cap holds in two places: bulk_panel draws at most this many cards, and bulk_summary counts
// what lies beyond it. With 5 listed messages selected, three cards are drawn and the summary ends
// in "e altri 2".
constexpr size_t kCards = 3;
// A stack of k cards is kCardHeight plus k - 1 steps high: 64 for one card, 64 + 2 * 10 = 84 for
// three. bulk_card places its cards with the same step, so both must change together.
constexpr float kCardHeight = 64, kCardStep = 10, kCardInset = 14, kStackWidth = 340;

// Scrolls by the position in the listing's rows, where drafts count too, not by the position in
// ids. An id without a row leaves the scroll as it is.
void reveal(MailboxState& state, const std::string& id) {
  if (auto row = state.listing->row_of(id)) state.list_state.scroll_to_reveal_item(*row);
}

// The demo's one-shot first message, then a message asked for by id.
void apply_pending(MailApp& app) {
  auto& state = app.mailbox;
  const auto& ids = state.listing->ids;
  // The flag survives an empty list, so the selection waits for the first listing that has a
  // message. A pending id found below is selected after this and so has the last word.
  if (state.select_first_when_listed && !ids.empty()) {
    state.select_first_when_listed = false;
    const std::string first = ids.front();
    state.picker.select(first);
    reveal(state, first);
  }
  if (!state.pending_select) return;
  // A copy, because the reset below destroys the string inside the optional while reveal still
  // needs the id.
  const std::string id = *state.pending_select;
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
    state.picker.select(id);
    state.pending_select.reset();
    reveal(state, id);
  } else if (!state.pending) {
    // The listing of this page is current and does not hold it: it never will on this page, and a later
    // page that does must not be opened at it.
    state.pending_select.reset();
  }
}

// Draws card i of a stack of k, where 0 is the front one. With k = 3 the front card sits at top 20
// with no inset, the middle one at 10 with inset 14 and the rear one at 0 with inset 28, so widths
// go 340, 312, 284 and the upper edges of the rear cards peep out. A null message gives a blank
// card, which is how the cards behind the front one are drawn.
gui::Div bulk_card(const MailMessage* message, size_t i, size_t k, const Theme& t, gui::App& cx) {
  const float inset = kCardInset * static_cast<float>(i);
  auto card = ui::surfaces::card_with(cx, 12, 16)
                  .id(gui::ElementId("bulk-card", i))
                  .absolute()
                  .top(kCardStep * static_cast<float>(k - 1 - i))
                  .left(inset)
                  .right(inset)
                  .h(kCardHeight);
  if (!message) return std::move(card).bg(gui::solid(t.dark ? t.surface_alt : t.fill));
  const std::string name = sender_display_name(*message);
  return std::move(card).child(gui::div()
                                   .flex_row()
                                   .items_center()
                                   .gap(10)
                                   .h_full()
                                   .child(ui::identity::avatar(name, std::nullopt, cx, 32))
                                   .child(gui::div()
                                              .flex_col()
                                              .flex_grow(1)
                                              .flex_shrink(1)
                                              .min_w(0)
                                              .gap(1)
                                              .child(gui::div()
                                                         .whitespace_nowrap()
                                                         .truncate()
                                                         .overflow_hidden()
                                                         .font_weight(480)
                                                         .text_color(t.text)
                                                         .child(name))
                                              .child(gui::div()
                                                         .whitespace_nowrap()
                                                         .truncate()
                                                         .overflow_hidden()
                                                         .text_size(13)
                                                         .text_color(t.text_secondary)
                                                         .child(subject_text(message->subject, cx)))));
}

// Title, summary, cards and actions all work from the selected messages that are still listed, not
// from the raw set of ids, so their counts agree with each other even when a selected id has left
// the listing. That list can therefore be shorter than the selection that brought the panel up.
gui::Div bulk_panel(MailApp& app, gui::Window& window, MailApp::Cx& cx) {
  const Theme& t = cx.app.global<Theme>();
  const auto messages = selected_listed(app);
  // May be 0: the height above guards k - 1 against unsigned wraparound, and the loop below then
  // never reaches messages.front().
  const size_t k = std::min(messages.size(), kCards);
  auto stack = gui::div()
                   .relative()
                   .flex_shrink_0()
                   .w(kStackWidth)
                   .h(kCardHeight + kCardStep * static_cast<float>(k == 0 ? 0 : k - 1));
  // Runs from the rear card to the front one (2, 1, 0 for three) so that card 0 is added last and
  // lies on top. The decrement sits in the condition because a size_t never drops below zero.
  for (size_t i = k; i-- > 0;)
    stack = std::move(stack).child(bulk_card(i == 0 ? &messages.front() : nullptr, i, k, t, cx.app));
  auto text = gui::div()
                  .flex_col()
                  .items_center()
                  .gap(4)
                  .child(gui::div()
                             .id("bulk-title")
                             .text_size(19)
                             .font_weight(560)
                             .text_color(t.text)
                             .child(bulk_title(messages.size(), cx.app)))
                  .child(gui::div()
                             .id("bulk-summary")
                             .text_size(13)
                             .text_color(t.text_secondary)
                             .text_align(gui::TextAlign::Center)
                             .child(bulk_summary(messages, cx.app)));
  ui::button::Button clear("bulk-clear", tr(cx.app, "Annulla selezione"));
  clear.variant = ui::button::Variant::Ghost;
  clear.size = ui::button::Size::Small;
  auto clear_button = std::move(clear)
                          .tooltip(tr(cx.app, "Esc"))
                          .on_click([weak = app.handle](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                            weak.update(a, [](MailApp& m, MailApp::Cx& c) {
                              m.mailbox.picker = Picker{};
                              c.notify();
                            });
                          })
                          .render(window, cx.app);
  return gui::div()
      .id("bulk-actions")
      .flex_col()
      .size_full()
      .items_center()
      .justify_center()
      .overflow_y_scroll()
      .p(32)
      .child(gui::div()
                 .flex_col()
                 .items_center()
                 .w_full()
                 .max_w(520)
                 .gap(24)
                 .child(std::move(stack))
                 .child(std::move(text))
                 .child(bulk_actions(app, messages, window, cx))
                 .child(std::move(clear_button)));
}

}  // namespace

// Walks the listing rather than the selected set, which has no order: the result follows the list,
// and its first message is the one on the front card. Selected ids that the listing lacks are
// dropped, and the messages are copied out.
std::vector<MailMessage> selected_listed(const MailApp& app) {
  std::vector<MailMessage> out;
  const auto& picker = app.mailbox.picker;
  if (picker.selected.empty()) return out;
  for (const auto& record : app.mailbox.listing->messages)
    if (picker.selected.contains(record->id)) out.push_back(*record);
  return out;
}

// A missing name and an empty one are treated alike: both fall back to the part of the address
// before the at sign, or to the whole address when it has none.
std::string sender_display_name(const MailMessage& message) {
  if (message.fromName && !message.fromName->empty()) return *message.fromName;
  const size_t at = message.fromAddress.find('@');
  return at == std::string::npos ? message.fromAddress : message.fromAddress.substr(0, at);
}

// Only 1 takes the singular text; 0 uses the plural one. The cast matches the %lld of the format.
std::string bulk_title(size_t count, const gui::App& cx) {
  if (count == 1) return tr(cx, "1 messaggio selezionato");
  return trf(cx, "%lld messaggi selezionati", {static_cast<long long>(count)});
}

// Joins only the parts that say something. Five messages, two of them unread, from two accounts
// give "2 non letti · da 2 caselle · e altri 2".
std::string bulk_summary(const std::vector<MailMessage>& messages, const gui::App& cx) {
  const auto unread =
      std::count_if(messages.begin(), messages.end(), [](const MailMessage& m) { return !m.isSeen; });
  std::set<std::string> accounts;
  for (const auto& m : messages)
    accounts.insert(m.accountId);
  std::vector<std::string> parts;
  if (unread == 1) parts.push_back(tr(cx, "1 non letto"));
  if (unread > 1) parts.push_back(trf(cx, "%lld non letti", {static_cast<long long>(unread)}));
  // A single account is not mentioned, since the count only tells something when the selection
  // spans several.
  if (accounts.size() >= 2)
    parts.push_back(trf(cx, "da %lld caselle", {static_cast<long long>(accounts.size())}));
  std::string out;
  for (const auto& part : parts)
    out += (out.empty() ? "" : " · ") + part;
  // Tested before the count of further messages is added, so that count alone does not displace
  // the hint: four read messages of one account give the hint followed by "e altri 1".
  if (out.empty()) out = tr(cx, "Scegli cosa fare con i messaggi selezionati.");
  if (messages.size() > kCards)
    out += " · " + trf(cx, "e altri %lld", {static_cast<long long>(messages.size() - kCards)});
  return out;
}

// The order matters: the pending selection is looked up in the refreshed listing, the open message
// is derived from the resulting selection, and the reader is synced with it before it is rendered.
gui::AnyElement render(MailApp& app, MailboxSource source, gui::Window& window, Cx& cx) {
  refresh(app, source, window, cx);
  apply_pending(app);
  auto& state = app.mailbox;
  const std::shared_ptr<const Listing> listing = state.listing;

  // The listing stays alive for the whole frame, so the open message is read in place: copying it (its body
  // included) at every frame showed in the reader's profile.
  const MailMessage* shown = nullptr;
  // Stays null for no selection, for several, and for a single id that the listing does not hold;
  // the last case ends in the empty state below. reader::sync is told of the null as well.
  if (state.picker.selected.size() == 1) shown = listing->message(*state.picker.selected.begin());
  reader::sync(app, shown, window, cx);

  const Theme& t = cx.app.global<Theme>();
  // Computed once and given to both the list pane and the drag handle, so the two agree on where
  // the edge lies.
  const float width =
      panes::list_width(app.prefs.listWidth, window.viewport_size().width, app.prefs.sidebarWidth);

  // The bulk panel goes by the number of selected ids. The other two cases go by the message
  // pointer, which is set only when exactly one id is selected.
  gui::AnyElement content =
      state.picker.selected.size() >= 2 ? gui::into_any(bulk_panel(app, window, cx))
      : shown                           ? reader::render(app, *shown, window, cx)
                                        : gui::into_any(ui::surfaces::empty_state(
                                                            "envelope.open", tr(cx.app, "Nessun messaggio selezionato"),
                                                            tr(cx.app, "Scegli un messaggio dall'elenco per leggerlo qui."), {}, cx.app)
                                                            .id("empty-reader"));

  // The list has a given width and the reader column takes the rest: it grows from a basis of 0,
  // and min_w(0) lets it become narrower than its content instead of pushing the row wider.
  auto page =
      gui::div()
          .id("mailbox-page")
          .flex_row()
          .size_full()
          .relative()
          .child(list_pane(app, source, listing, window, cx, width))
          .child(gui::div().w(1).h_full().flex_shrink_0().bg(gui::solid(t.border)))
          .child(gui::div()
                     .id("mailbox-reader")
                     .flex_col()
                     .flex_grow(1)
                     .flex_shrink(1)
                     .flex_basis(gui::pts(0))
                     .min_w(0)
                     .h_full()
                     .bg(gui::solid(t.surface))
                     .child(std::move(content)))
          .child(panes::handle(panes::kList, cx, width))
          .on_drag_move<panes::Resize>([weak = app.handle](const gui::Div::DragMoveEvent<panes::Resize>& e,
                                                           gui::Window& w, gui::App& a) {
            weak.update(a, [&](MailApp& m, MailApp::Cx& c) { panes::drag_move(m, panes::kList, e, w, c); });
          });
  // Added last so that an open menu lies over the list and the reader.
  if (auto menu = context_menu(app, window, cx)) page = std::move(page).child(std::move(*menu));
  return gui::into_any(std::move(page));
}

}  // namespace corvenzo::views::mailbox
