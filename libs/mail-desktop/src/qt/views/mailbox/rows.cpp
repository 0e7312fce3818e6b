/*
 * Builds the rows of the message list, one at a time, from an index into the current listing.
 * list_row looks up whether the index stands for a draft or a message and passes it to draft_row
 * or message_row, which gather the texts and marks into a RowContent and let row_body lay them out
 * beside the icon or checkbox. Rows keep no state of their own: selection and checking mode are
 * read from the shared picker at each draw, and presses on a message go to press_row and
 * press_check, which change that picker and ask for a redraw. The click and press handlers outlive
 * the draw, so they capture a weak app handle and copies of the id, draft or request.
 */
#include "corvenzo/views/mailbox/rows.hpp"

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/motion.hpp"
#include "corvenzo/views/composer/open_window.hpp"
#include "corvenzo/views/labels/chips.hpp"
#include "corvenzo/views/mailbox/dates.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::views::mailbox {

namespace {

using app::MailApp;
using theme::Theme;

// These names tie group_hover on a child to the row that carries the same group. If they differed,
// the hover checkbox and the delete button would stay at opacity 0.
constexpr const char* kMessageGroup = "message-row";
constexpr const char* kDraftGroup = "draft-row";

// The shell shared by both kinds of row. relative() makes it the frame for the absolutely placed
// fills and delete button, and the transparent border takes up its pixel at all times, so a
// visible border on the selection fill does not shift the content.
gui::Div row_box(gui::ElementId id, const char* group) {
  return gui::div()
      .id(std::move(id))
      .group(group)
      .flex_row()
      .items_start()
      .gap(10)
      .p(10)
      .rounded(12)
      .border(1)
      .border_color(gui::Hsla{0, 0, 0, 0})
      .relative()
      .cursor_pointer();
}

// The box is 18 wide but the area that takes the click is 28, the same as the sender icon, so
// swapping one for the other does not move the text. Handlers are attached by the caller.
gui::Div check_area(size_t index, bool checked, const Theme& t) {
  auto circle = gui::div()
                    .size(18)
                    .rounded(5)
                    .border(1.5f)
                    .flex()
                    .items_center()
                    .justify_center()
                    .bg(gui::solid(checked ? t.accent : t.surface))
                    .border_color(checked ? t.accent : t.border_strong);
  if (checked) circle.child(ui::Icon("checkmark", 11).with_color(gui::Hsla{0, 0, 1, 1}).render());
  return gui::div()
      .id(gui::ElementId("row-check", index))
      .size(28)
      .flex()
      .items_center()
      .justify_center()
      .cursor_pointer()
      .child(std::move(circle));
}

// The name of a party: its name, else the part of its address before the at sign.
std::string party_name(const mail_core::models::MailAddress& a) {
  if (a.name && !a.name->empty()) return *a.name;
  const size_t at = a.address.find('@');
  return at == std::string::npos ? a.address : a.address.substr(0, at);
}

// The tag is worth its space only with at least two accounts and a list that can mix them; a list
// of one account or one folder already says whose mail it is. The null check also covers row_body,
// which dereferences the same account once this returns true.
bool account_tag_due(const MailApp& app, std::string_view account_id) {
  if (app.account(account_id) == nullptr || app.data().accounts.size() < 2 || !app.mailbox.shown)
    return false;
  const auto kind = app.mailbox.shown->source.kind;
  return kind != MailboxSource::Kind::Account && kind != MailboxSource::Kind::Folder;
}

}  // namespace

// j is the place in listing.messages and its parallel vectors, index the place among all rows.
// With two drafts listed above, message 0 is row 2. Data is read with j, element ids are made with
// index.
gui::AnyElement message_row(MailApp& app, const Listing& listing, size_t j, size_t index, gui::Window& window,
                            MailApp::Cx& cx) {
  const auto& m = *listing.messages[j];
  const Theme& t = cx.app.global<Theme>();
  // labels and snippets may be shorter than messages, so each is checked before it is read and a
  // missing entry counts as empty. The labels are copied because the next step removes from them.
  std::vector<std::string> labels =
      j < listing.labels.size() ? listing.labels[j] : std::vector<std::string>{};
  // In the list of a label each row would carry that same label, so it is left out of the chips.
  if (app.mailbox.shown && app.mailbox.shown->source.kind == MailboxSource::Kind::Label)
    std::erase(labels, app.mailbox.shown->source.text);
  const auto& picker = app.mailbox.picker;
  const bool selected = picker.selected.contains(m.id);
  // Checkboxes stay visible once checking is on or more than one message is selected. A single
  // selected message with checking off is only highlighted, with no check drawn.
  const bool check_mode = picker.checking || picker.selected.size() > 1;
  const bool checked = selected && check_mode;

  // In sent mail and drafts the sender is the user, so the first recipient is shown instead. The
  // empty check guards front() and lets a message without recipients fall back to its sender.
  const bool outgoing = (m.folderRole == mail_core::models::FolderRole::sent ||
                         m.folderRole == mail_core::models::FolderRole::drafts) &&
                        !m.toList.empty();
  const mail_core::models::MailAddress party = outgoing ? m.toList.front() : m.from();
  const std::string name = party_name(party);
  const bool icons = app.prefs.showSenderIcons;

  // The values are positional and must follow the field order of RowContent: after the labels come
  // unread, dot, flagged, answered and attachments. The dot is asked for only when no sender icon
  // is drawn, since the icon carries its own unread badge.
  RowContent content{name,
                     short_date(m.date, cx.app),
                     subject_text(m.subject, cx.app),
                     j < listing.snippets.size() ? listing.snippets[j] : std::string(),
                     std::move(labels),
                     !m.isSeen,
                     !m.isSeen && (check_mode || !icons),
                     m.isFlagged,
                     m.isAnswered,
                     m.hasAttachments};

  // Keyed by the message id and not by the row index, so a running animation stays with its
  // message when new mail shifts the rows.
  auto hover = ui::motion::hover_state(window, gui::ElementId("message-motion-" + m.id));
  const ui::motion::Hover state = ui::motion::update_selection(hover, selected, cx.app);
  const gui::Instant now = cx.app.now();

  auto row = row_box(gui::ElementId("message-row", index), kMessageGroup);
  // Both fills are added before the row's content so that they lie under it, the selection above
  // the hover. Either can be absent, in which case nothing is added.
  if (auto fill = ui::motion::hover_fill(
          state, gui::div().absolute().inset(-1).rounded(12).bg(gui::solid(t.fill)), now))
    row.child(std::move(*fill));
  if (auto fill = ui::motion::selection_fill(state, selected,
                                             gui::div()
                                                 .absolute()
                                                 .inset(-1)
                                                 .rounded(12)
                                                 .bg(gui::solid(t.accent_soft))
                                                 .border(1)
                                                 .border_color(t.accent_border),
                                             now))
    row.child(std::move(*fill));

  const gui::WeakEntity<MailApp> weak = app.handle;
  const std::string id = m.id;
  if (check_mode) {
    // The row itself reacts to the mouse going down, the checkbox to the click. Without stopping
    // the press here, press_row would first run its own selection rule and press_check would then
    // toggle on top of that.
    row.child(check_area(index, checked, t)
                  .on_mouse_down(gui::MouseButton::Left, [](const gui::MouseDownEvent&, gui::Window& w,
                                                            gui::App&) { w.stop_propagation(); })
                  .on_click([weak, id](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                    weak.update(a, [&](MailApp& s, MailApp::Cx& c) { press_check(s, id, w, c); });
                  }));
  } else if (icons) {
    const auto domain = party.brand_domain();
    // Icon and checkbox share one 28 by 28 box and only their opacity changes on hover, so nothing
    // in the row moves.
    auto holder = gui::div().relative().group_hover(kMessageGroup, [](gui::Style& s) { s.opacity = 0; });
    holder.child(ui::identity::domain_icon(domain ? std::optional<std::string_view>(*domain) : std::nullopt,
                                           name, std::nullopt, cx.app, 28));
    if (!m.isSeen)
      holder.child(gui::div()
                       .absolute()
                       .top(-3)
                       .right(-3)
                       .size(12)
                       .rounded_full()
                       .bg(gui::solid(t.accent))
                       .border(2)
                       .border_color(t.surface));
    // This branch runs only outside check mode, so the box is drawn unchecked even on the selected
    // row. The press is stopped for the same reason as above.
    auto overlay =
        gui::div()
            .absolute()
            .top(0)
            .left(0)
            .opacity(0)
            .group_hover(kMessageGroup, [](gui::Style& s) { s.opacity = 1; })
            .child(check_area(index, false, t)
                       .on_mouse_down(gui::MouseButton::Left, [](const gui::MouseDownEvent&, gui::Window& w,
                                                                 gui::App&) { w.stop_propagation(); })
                       .on_click([weak, id](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                         weak.update(a, [&](MailApp& s, MailApp::Cx& c) { press_check(s, id, w, c); });
                       }));
    row.child(
        gui::div().size(28).flex_shrink_0().relative().child(std::move(holder)).child(std::move(overlay)));
  }
  // With neither check mode nor icons nothing precedes the text, and the unread dot in the first
  // line does the badge's work.
  row.child(row_body(app, std::move(content), m.accountId, cx.app));

  // Selection happens on the press, not on the release. The right button leaves the picker alone:
  // it records the message and the pointer position in context_target and asks for a redraw.
  return gui::into_any(
      std::move(row)
          .on_hover(ui::motion::track(hover))
          .on_mouse_down(gui::MouseButton::Left,
                         [weak, id](const gui::MouseDownEvent& e, gui::Window& w, gui::App& a) {
                           weak.update(
                               a, [&](MailApp& s, MailApp::Cx& c) { press_row(s, id, e.modifiers, w, c); });
                         })
          .on_mouse_down(gui::MouseButton::Right,
                         [weak, id](const gui::MouseDownEvent& e, gui::Window& w, gui::App& a) {
                           w.stop_propagation();
                           weak.update(a, [&](MailApp& s, MailApp::Cx& c) {
                             s.mailbox.context_target = std::pair{id, e.position};
                             c.notify();
                           });
                         }));
}

// k is the place in listing.drafts, index the place among all rows. Drafts take no part in the
// selection: a click opens the composer, and there is no checkbox.
gui::AnyElement draft_row(MailApp& app, const Listing& listing, size_t k, size_t index, MailApp::Cx& cx) {
  const auto& d = listing.drafts[k];
  const Theme& t = cx.app.global<Theme>();
  const auto recipient = draft_recipient(d.to);
  const std::string name = recipient ? party_name(*recipient) : i18n::tr(cx.app, "Nuovo messaggio");
  // Only the four texts are set; labels and marks keep the defaults of RowContent. The snippet is
  // made from the body at each draw, while a message's comes from the listing.
  RowContent content;
  content.name = name;
  content.date = short_date(d.createdAt, cx.app);
  content.subject = subject_text(d.subject, cx.app);
  content.snippet = clean_snippet(mail_core::text::snippet(d.body, 160));

  auto row = row_box(gui::ElementId("draft-row", index), kDraftGroup).hover([fill = t.fill](gui::Style& s) {
    s.background = gui::solid(fill);
  });
  if (app.prefs.showSenderIcons) {
    const auto domain = recipient ? recipient->brand_domain() : std::nullopt;
    row.child(ui::identity::domain_icon(domain ? std::optional<std::string_view>(*domain) : std::nullopt,
                                        name, std::nullopt, cx.app, 28));
  }
  row.child(row_body(app, std::move(content), d.accountId, cx.app));

  const gui::WeakEntity<MailApp> weak = app.handle;
  ui::button::IconButton del;
  del.id = "draft-delete";
  del.icon = "trash";
  del.side = 26;
  del.icon_size = 13;
  del.color = t.text_secondary;
  del.tooltip = i18n::tr(cx.app, "Elimina bozza");
  auto button = std::move(del)
                    .on_click([weak, draft = d](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                      // Without this the click would reach the row too and open the draft that is
                      // being discarded.
                      w.stop_propagation();
                      weak.update(a, [&](MailApp& s, MailApp::Cx& c) {
                        // After a failed store its error toast stays: the draft is still listed.
                        if (s.set_agent_draft_status(draft, mail_core::models::DraftStatus::discarded, c))
                          s.push_toast(i18n::tr(a, "Bozza eliminata"), false, c);
                      });
                    })
                    .render(cx.app);
  // Placed outside the flow, so the text keeps the full width of the row whether or not the button
  // is visible.
  row.child(gui::div()
                .absolute()
                .right(6)
                .bottom(6)
                .opacity(0)
                .group_hover(kDraftGroup, [](gui::Style& s) { s.opacity = 1; })
                .child(std::move(button)));

  // Names the draft by id and account and carries none of its text, so nothing from the time of
  // drawing is handed to the composer as content.
  composer::ComposeRequest request;
  request.kind = composer::ComposeKind::Draft;
  request.draft_id = d.id;
  request.account_id = d.accountId;
  return gui::into_any(
      std::move(row).on_click([weak, request](const gui::ClickEvent&, gui::Window&, gui::App& a) {
        weak.update(a, [&](MailApp& s, MailApp::Cx& c) { (void)composer::open_window(s, request, c); });
      }));
}

// Trimming serves the test only: a subject of nothing but blanks gets the placeholder, any other
// is returned with its blanks intact.
std::string subject_text(std::string_view subject, const gui::App& cx) {
  if (base::unicode::trim(subject).empty()) return i18n::tr(cx, "(nessun oggetto)");
  return std::string(subject);
}

// Holds its own share of the listing, since the row builders receive references into it along with
// a mutable app.
gui::AnyElement list_row(MailApp& app, size_t i, gui::Window& window, MailApp::Cx& cx) {
  const std::shared_ptr<const Listing> listing = app.mailbox.listing;
  // An index beyond the listing yields an empty element instead of a read past the end.
  if (i >= listing->rows.size()) return gui::into_any(gui::div());
  const RowRef ref = listing->rows[i];
  gui::AnyElement row = ref.kind == RowRef::Kind::Draft
                            ? draft_row(app, *listing, ref.index, i, cx)
                            : message_row(app, *listing, ref.index, i, window, cx);
  // The outer rows get 8 at the list's edges and the others 2 below. Three rows have bottoms of 2,
  // 2 and 8; a single row has 8 on both sides.
  const bool last = i + 1 == listing->rows.size();
  return gui::into_any(gui::div().p_x(8).p_t(i == 0 ? 8 : 0).p_b(last ? 8 : 2).child(std::move(row)));
}

// Stacks up to four lines: name with marks and date, subject, preview, and chips. The content is
// taken by value so that its strings can be moved into the elements.
gui::Div row_body(const MailApp& app, RowContent c, std::string_view account_id, gui::App& cx) {
  const Theme& t = cx.global<Theme>();
  const gui::Hsla strong = c.unread ? t.text : t.text_secondary;
  auto line1 = gui::div().flex_row().items_center().gap(6);
  if (c.dot) line1.child(gui::div().size(8).rounded_full().bg(gui::solid(t.accent)).flex_shrink_0());
  // The name takes whatever width the marks and the date leave and is cut when too long; the date
  // does not shrink, so it stays whole.
  line1.child(gui::div()
                  .text_size(14)
                  .font_weight(c.unread ? 640 : 380)
                  .text_color(strong)
                  .whitespace_nowrap()
                  .truncate()
                  .flex_grow(1)
                  .flex_shrink(1)
                  .flex_basis(gui::pts(0))
                  .min_w(0)
                  .overflow_hidden()
                  .child(std::move(c.name)));
  if (c.flagged) line1.child(ui::Icon("flag.fill", 9).with_color(t.warning).render());
  if (c.answered) line1.child(ui::Icon("arrowshape.turn.up.left", 12).with_color(t.text_secondary).render());
  if (c.attachments) line1.child(ui::Icon("paperclip", 10).with_color(t.text_muted).render());
  line1.child(gui::div()
                  .text_size(12)
                  .font_weight(c.unread ? 480 : 380)
                  .text_color(c.unread ? t.accent : t.text_muted)
                  .flex_shrink_0()
                  .child(std::move(c.date)));

  auto column = gui::div().flex_col().flex_grow(1).flex_shrink(1).flex_basis(gui::pts(0)).min_w(0).gap(2);
  column.child(std::move(line1));
  column.child(gui::div()
                   .text_size(13)
                   .font_weight(c.unread ? 560 : 380)
                   .text_color(strong)
                   .whitespace_nowrap()
                   .truncate()
                   .overflow_hidden()
                   .child(std::move(c.subject)));
  // A preference of 0 lines turns the preview off, and an empty snippet adds no line either.
  const unsigned lines = app.prefs.previewLines;
  if (lines > 0 && !c.snippet.empty())
    column.child(gui::div()
                     .text_size(13)
                     .text_color(t.text_muted)
                     .line_clamp(lines)
                     .overflow_hidden()
                     .child(std::move(c.snippet)));
  const bool tag = account_tag_due(app, account_id);
  auto chips = labels::chips(app, c.labels, cx);
  // The line is made only if it has something to hold, otherwise its padding and the column's gap
  // would leave a blank strip.
  if (tag || chips) {
    auto line4 = gui::div().flex_row().flex_wrap().items_center().gap(6).p_t(3);
    if (tag) {
      const auto* account = app.account(account_id);
      line4.child(ui::chips::account_tag(
          account->displayName, ui::identity::account_color(app.data().accounts, account_id, cx), cx));
    }
    if (chips) line4.child(std::move(*chips));
    column.child(std::move(line4));
  }
  return column;
}

}  // namespace corvenzo::views::mailbox
