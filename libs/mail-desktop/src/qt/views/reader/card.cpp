// The message card: header, summary panel, attachments strip, remote-images banner and body. Drawing it
// keeps the reader's caches in step with the message: the inline-image load once, and the HTML parsed off
// the main thread, the old document staying on screen until its successor is installed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/intelligence.hpp"
#include "corvenzo/ui/motion.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/labels/chips.hpp"
#include "corvenzo/views/mailbox/dates.hpp"
#include "corvenzo/views/reader/header.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "gui/animation.hpp"

namespace corvenzo::views::reader {

using i18n::tr;
using i18n::trf;
using theme::Theme;
using namespace std::chrono_literals;

namespace {

// Looks for "cid:" anywhere in the HTML, ignoring ASCII case, so "CID:logo" matches. It does not
// check that the text stands in an attribute; a match only decides whether start_inline_images
// begins a load.
bool mentions_cid(std::string_view html) {
  static constexpr std::string_view kMarker = "cid:";
  if (html.size() < kMarker.size()) return false;
  // The bound keeps html[i + k] inside the text: with 6 characters i stops at 2, and the last one
  // read is at index 5.
  for (size_t i = 0; i + kMarker.size() <= html.size(); ++i) {
    size_t k = 0;
    while (k < kMarker.size()) {
      char c = html[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kMarker[k]) break;
      ++k;
    }
    if (k == kMarker.size()) return true;
  }
  return false;
}

// Changes only A to Z, byte for byte. UTF-8 sequences stay intact and the length is the same, so
// offsets match those of the original.
std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Runs on each draw of the card, so its guards have to be cheap and repeatable. Demo mode, a body
// not fetched yet, images already present and HTML without a cid mention all end it before
// anything is recorded.
void start_inline_images(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  if (app.demo || !message.bodyFetched || app.reader.inline_images.contains(message.id)) return;
  if (!message.htmlBody || !mentions_cid(*message.htmlBody)) return;
  // The insert is both test and mark: second is false when the id is already there, so a redraw
  // during the load does not start another. It comes after the other guards so that a message
  // whose body is still to arrive is not marked too early.
  if (!app.reader.image_loads.insert(message.id).second) return;
  load_inline_images(app, message, ascii_lowered(*message.htmlBody), message.id, cx);
}

// Null as long as no entry exists for the message. That null is also a value in the parse key,
// meaning a document made without inline images.
std::shared_ptr<const InlineImages> images_of(const ReaderState& r, const std::string& id) {
  const auto entry = r.inline_images.find(id);
  return entry == r.inline_images.end() ? nullptr : entry->second;
}

// Starts the parse the message needs unless its document is installed or already being made.
void keep_document(MailApp& app, const MailMessage& message, bool usable, MailApp::Cx& cx) {
  ReaderState& r = app.reader;
  ReaderWork& w = reader_work(cx.app);
  // With no HTML to show, the document and any parse under way are both dropped. Clearing parsing
  // also makes install_document refuse a result that still arrives.
  if (!usable) {
    r.release_document(cx.app);
    w.parsing.reset();
    w.parse_task = gui::Task();
    return;
  }
  // The key stands for everything the document is made from: the message, the body, counted by its
  // length, and the images. When the images arrive the key changes and the message is parsed a
  // second time with them. Reading htmlBody here relies on usable, which card sets only when the
  // body exists.
  ParseKey want{message.id, message.htmlBody->size(), images_of(r, message.id)};
  if (r.document && ParseKey{r.document->message_id, r.document->length, w.document_images} == want) return;
  // Redraws are frequent while a parse runs; without this check each one would replace the task
  // and start over.
  if (w.parsing && *w.parsing == want) return;
  w.parsing = want;
  html::InlineImages images = want.images ? want.images->images : html::InlineImages{};
  // Replaces the task of any earlier parse. The callback carries its own copy of the key, which
  // install_document compares with the one wanted by then.
  w.parse_task = html::Document::parse_in_background(
      cx.app, *message.htmlBody, std::move(images),
      [weak = cx.weak_entity(), want](gui::App& a, html::Document document) {
        weak.update(a,
                    [&](MailApp& m, MailApp::Cx& c) { install_document(m, want, std::move(document), c); });
      });
}

gui::Div divider(const Theme& t) {
  return gui::div().h(1).w_full().flex_shrink_0().bg(gui::solid(t.border));
}

// One full turn every 900 ms: progress 0.25 gives a rotation of π/2.
gui::AnyElement spinner(const Theme& t) {
  return gui::into_any(
      gui::with_animation(gui::div().id("reader-spinner").flex_shrink_0(), "reader-spinner",
                          gui::Animation(std::chrono::milliseconds(900)).repeat(),
                          [muted = t.text_muted](gui::Div d, float progress) {
                            ui::IconTransformation turn;
                            turn.rotation_radians = progress * 2 * std::numbers::pi_v<float>;
                            return std::move(d).child(
                                ui::Icon("arrow.clockwise", 11).with_color(muted).transformed(turn).render());
                          }));
}

// Labels sit in a list parallel to the messages, matched by index. Message slots can be empty and
// the label list can be shorter, so both are checked; a message outside the listing gets no
// labels.
std::vector<std::string> listed_labels(const MailApp& app, const std::string& id) {
  const auto& listing = *app.mailbox.listing;
  for (size_t j = 0; j < listing.messages.size(); ++j)
    if (listing.messages[j] && listing.messages[j]->id == id)
      return j < listing.labels.size() ? listing.labels[j] : std::vector<std::string>{};
  return {};
}

// Stacks the subject, the label chips and the sender row, leaving out whatever has no content:
// chips, a separate address, recipients, the account tag. The child calls take the builder as an
// rvalue but change it in place, which is why column and the other builders are still used after
// std::move.
gui::Div header(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  const Theme& t = cx.app.global<Theme>();
  auto column = gui::div().flex_col().flex_shrink_0().p_t(24).p_x(24).p_b(16).gap(16);
  std::move(column).child(gui::div().text_size(21).font_weight(560).line_height(27).text_color(t.text).child(
      shown_subject(message, tr(cx.app, "(nessun oggetto)"))));
  // The negative margin cuts the column's gap of 16 to 4, keeping the chips close to the subject.
  if (auto chips = labels::chips(app, listed_labels(app, message.id), cx.app))
    std::move(column).child(gui::div().m_t(-12).child(std::move(*chips)));

  const std::string name = shown_sender_name(message);
  const auto from = message.from();
  const auto domain = from.brand_domain();
  auto who = gui::div().flex_col().flex_1().min_w(0).gap(2);
  auto name_line = gui::div().flex_row().items_baseline().gap(6).overflow_hidden().child(
      gui::div().flex_shrink_0().text_size(14).font_weight(480).text_color(t.text).whitespace_nowrap().child(
          name));
  // When the name shown is the address itself, the address is not repeated beside it.
  if (name != message.fromAddress)
    std::move(name_line).child(gui::div()
                                   .min_w(0)
                                   .text_size(13)
                                   .text_color(t.text_muted)
                                   .whitespace_nowrap()
                                   .truncate()
                                   .child(message.fromAddress));
  std::move(who).child(std::move(name_line));
  const std::string recipients =
      recipients_line(message, {[&](const std::string& s) { return trf(cx.app, "A: %@", {s}); },
                                [&](const std::string& s) { return trf(cx.app, "Cc: %@", {s}); }});
  if (!recipients.empty())
    std::move(who).child(gui::div()
                             .id("reader-recipients")
                             .text_size(13)
                             .text_color(t.text_muted)
                             .whitespace_nowrap()
                             .truncate()
                             .tooltip(ui::tooltip(recipients))
                             .child(recipients));

  auto date_row = gui::div().flex_row().items_center().gap(6);
  if (app.reader.loading_id == message.id) std::move(date_row).child(spinner(t));
  std::move(date_row).child(gui::div()
                                .text_size(13)
                                .text_color(t.text_secondary)
                                .whitespace_nowrap()
                                .child(mailbox::medium_date(message.date, cx.app)));
  auto date = gui::div()
                  .id("reader-date")
                  .flex_col()
                  .items_end()
                  .flex_shrink_0()
                  .gap(3)
                  .m_l(4)
                  .tooltip(ui::tooltip(mailbox::long_date(message.date, cx.app)))
                  .child(std::move(date_row));
  const auto& accounts = app.data().accounts;
  // The account may no longer be in the list, and the date then stands without a tag.
  const auto account = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const auto& a) { return a.id == message.accountId; });
  if (account != accounts.end())
    std::move(date).child(ui::chips::account_tag(
        account->displayName, ui::identity::account_color(accounts, account->id, cx.app), cx.app));

  std::move(column).child(
      gui::div()
          .flex_row()
          .items_center()
          .gap(12)
          .child(ui::identity::domain_icon(domain ? std::optional<std::string_view>(*domain) : std::nullopt,
                                           name, std::nullopt, cx.app, 36))
          .child(std::move(who))
          .child(std::move(date)));
  return column;
}

// Turns the highlights into runs that cover the text from end to end, filling the gaps with the
// normal colour. For 10 bytes with one highlight from 2 to 5, the runs are 2, 3 and 5 long.
// Highlights have to come in order and without overlap for the lengths to add up to the text.
gui::AnyElement revealed_text(const ui::intelligence::Reveal& reveal, const Theme& t, gui::Instant now) {
  const auto shown = reveal.styled(t, now);
  const gui::Font font{"Google Sans Flex", 400, gui::FontStyle::Normal};
  std::vector<gui::TextRun> runs;
  size_t at = 0;
  for (const auto& h : shown.highlights) {
    if (h.range.start > at) runs.push_back({.len = h.range.start - at, .font = font, .color = t.text});
    if (h.range.end > h.range.start)
      runs.push_back({.len = h.range.end - h.range.start, .font = font, .color = h.color});
    // Keeps at from moving backwards when a highlight ends before an earlier one did.
    at = std::max(at, h.range.end);
  }
  if (shown.text.size() > at) runs.push_back({.len = shown.text.size() - at, .font = font, .color = t.text});
  return gui::into_any(gui::styled_text(shown.text, std::move(runs)));
}

// Dereferences the summary without a check, so it may only be called while one is set; card tests
// that first. The same now drives both the tick and the styling, so one draw shows a single moment
// of the reveal.
gui::AnyElement summary_panel(MailApp& app, const MailMessage& message, gui::Window& window,
                              MailApp::Cx& cx) {
  const Theme& t = cx.app.global<Theme>();
  SummaryPanel& panel = *app.reader.summary;
  const gui::Instant now = cx.app.now();
  // As long as tick returns true the next frame is requested, which keeps the reveal moving
  // without outside events.
  if (panel.reveal.tick(now)) window.request_animation_frame();

  auto icon_box = gui::div().size(16).flex().items_center().justify_center().flex_shrink_0();
  gui::AnyElement icon =
      panel.working
          ? gui::into_any(gui::with_animation(
                std::move(icon_box).id("summary-working"), "summary-working", gui::Animation(3600ms).repeat(),
                [](gui::Div d, float progress) {
                  return std::move(d).child(
                      ui::Icon("text.sparkle", 13).with_color(ui::intelligence::hue(progress)).render());
                }))
          : gui::into_any(
                std::move(icon_box).child(ui::Icon("text.sparkle", 13).with_color(t.accent).render()));

  auto weak = cx.weak_entity();
  auto title = gui::div()
                   .flex_row()
                   .items_center()
                   .gap(6)
                   .child(std::move(icon))
                   .child(gui::div().font_weight(480).text_color(t.text).child(tr(cx.app, "Riassunto")))
                   .child(gui::div().text_size(13).text_color(t.text_muted).child(tr(cx.app, "· sul Mac")))
                   .child(gui::div().flex_1());
  // Copying is offered only once the work has ended without an error and there is visible text.
  if (!panel.working && !panel.error && has_visible_text(panel.reveal.target)) {
    ui::button::Button copy(gui::ElementId("summary-copy"), tr(cx.app, "Copia"));
    copy.variant = ui::button::Variant::Ghost;
    copy.size = ui::button::Size::Small;
    std::move(title).child(std::move(copy)
                               .icon("doc.on.doc")
                               .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                                 weak.update(a, [&](MailApp& m, MailApp::Cx& c) { copy_summary(m, c); });
                               })
                               .render(window, cx.app));
  }
  ui::button::IconButton close;
  close.tooltip = tr(cx.app, "Chiudi");
  close.icon = "xmark";
  close.id = gui::ElementId("summary-close");
  close.side = 30;
  close.icon_size = 14;
  // The margin of -4 on each side makes the 30-high button take up only 22 in the row, so it does
  // not stretch the title.
  std::move(title).child(
      gui::div().m(-4).child(std::move(close)
                                 .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                                   weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
                                     m.reader.take_summary();
                                     c.notify();
                                   });
                                 })
                                 .render(cx.app)));

  gui::AnyElement body;
  // An error wins over text that has already arrived. Without visible text the panel shows a
  // waiting line, worded by whether the model is still loading.
  if (panel.error) {
    body = gui::into_any(gui::div().text_color(t.danger).child(*panel.error));
  } else if (!has_visible_text(panel.reveal.target)) {
    const bool loading = std::holds_alternative<ai::status::Loading>(app.ai.status);
    body = gui::into_any(gui::with_animation(
        gui::div()
            .id("summary-reading")
            .text_color(t.text_secondary)
            .child(tr(cx.app, loading ? "Preparo il modello…" : "Sto leggendo…")),
        "summary-reading", gui::Animation(1800ms).repeat(), [](gui::Div d, float progress) {
          // The cosine starts and ends the cycle at the same value: opacity is 0.4 at progress 0,
          // 1.0 at 0.5 and 0.4 again at 1, so the repeat has no jump.
          const float wave = 0.5f - 0.5f * std::cos(progress * 2 * std::numbers::pi_v<float>);
          return std::move(d).opacity(0.4f + 0.6f * wave);
        }));
  } else {
    body = gui::into_any(
        gui::div().line_height(14 * 1.5f).text_color(t.text).child(revealed_text(panel.reveal, t, now)));
  }

  auto surface = gui::div()
                     .flex_col()
                     .p(16)
                     .gap(12)
                     .rounded(16)
                     .border(1)
                     .border_color(t.border)
                     .bg(gui::solid(t.surface_alt))
                     .text_size(14)
                     .child(std::move(title))
                     .child(std::move(body));
  // The glow and the entrance below are keyed by message id, so the panel of another message has
  // an animation of its own.
  auto glowing =
      ui::intelligence::glow("summary-" + message.id, panel.working, gui::into_any(std::move(surface)), 16);
  auto risen = ui::motion::rise_in(gui::div().child(std::move(glowing)),
                                   ui::motion::key("summary-panel", message.id), 230ms, 6);
  return gui::into_any(gui::div().p_x(24).p_b(16).child(std::move(risen)));
}

// Drawn by card only while remote images are held back and the document has some.
gui::AnyElement banner(MailApp&, MailApp::Cx& cx, gui::Window& window) {
  const Theme& t = cx.app.global<Theme>();
  ui::button::Button show(gui::ElementId("reader-show-images"), tr(cx.app, "Mostra immagini"));
  show.variant = ui::button::Variant::Secondary;
  show.size = ui::button::Size::Small;
  auto row =
      gui::div()
          .flex_row()
          .items_center()
          .gap(8)
          .p_y(6)
          .p_x(24)
          .bg(gui::solid(t.surface_alt))
          .text_size(13)
          .child(ui::Icon("eye.slash", 13).with_color(t.text_muted).render())
          .child(gui::div()
                     .flex_1()
                     .text_color(t.text_secondary)
                     .child(tr(cx.app, "Immagini esterne bloccate per privacy")))
          .child(std::move(show)
                     .on_click([weak = cx.weak_entity()](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                       weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
                         // Sets the reader's own flag and leaves the saved preference alone. The
                         // redraw then finds remote_ok true, which loads the images and removes
                         // this banner.
                         m.reader.show_images = true;
                         c.notify();
                       });
                     })
                     .render(window, cx.app));
  return gui::into_any(gui::div().flex_col().flex_shrink_0().child(std::move(row)).child(divider(t)));
}

}  // namespace

namespace {

// Set once per application; the work itself changes through the pointer, without redrawing every window.
struct ReaderWorkHandle {
  std::shared_ptr<ReaderWork> work;
};

}  // namespace

// Creates the work on first use and hands out the same object afterwards. It lives on the heap
// behind the handle, so changes made through the reference are seen by keep_document and
// install_document alike.
ReaderWork& reader_work(gui::App& cx) {
  if (!cx.has_global<ReaderWorkHandle>()) cx.set_global(ReaderWorkHandle{std::make_shared<ReaderWork>()});
  return *cx.global<ReaderWorkHandle>().work;
}

// Takes a finished parse only if it is still the one wanted: a parse must be pending, its key must
// match and the message must still be open. Otherwise the document is discarded and the state
// stays as it was.
void install_document(MailApp& app, const ParseKey& key, html::Document document, MailApp::Cx& cx) {
  ReaderState& r = app.reader;
  ReaderWork& w = reader_work(cx.app);
  if (!w.parsing || !(*w.parsing == key) || r.open_id != key.message_id) return;
  w.parsing.reset();
  // This call comes from the parse's own callback, so the handle is detached rather than
  // overwritten with an empty task, as keep_document does to drop a parse.
  w.parse_task.detach();
  r.release_document(cx.app);
  r.document = DocumentCache{key.message_id, key.length, std::move(document)};
  // Remembers which images went into the document. Without this, keep_document would see a
  // different key at the next draw and parse the same message again.
  w.document_images = key.images;
  cx.notify();
}

// Copies the reveal's target, which is the whole text received, even if the animation has shown
// only part of it.
void copy_summary(MailApp& app, MailApp::Cx& cx) {
  if (!app.reader.summary) return;
  cx.app.clipboard().write(gui::ClipboardItem{app.reader.summary->reveal.target, std::nullopt});
  app.push_toast(tr(cx.app, "Riassunto copiato"), false, cx);
}

// Brings the caches up to date first and only then reads them, because keep_document may release
// the document that the rest of the function would draw. The parts are then stacked in a column
// where only the body scrolls.
gui::AnyElement card(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx) {
  const Theme& t = cx.app.global<Theme>();
  ReaderState& r = app.reader;
  start_inline_images(app, message, cx);
  // A body of HTML without visible text counts as none, and the message falls back to its plain
  // text.
  const bool usable = message.htmlBody && has_visible_text(*message.htmlBody);
  keep_document(app, message, usable, cx);

  // Either the saved preference or the reader's own flag is enough to let remote images through.
  const bool remote_ok = app.prefs.remoteImages == mail_platform::RemoteImages::always || r.show_images;
  // A document kept from another message is not drawn here. One of this message still is, even if
  // a newer parse with its images is under way.
  const bool shown = r.document && r.document->message_id == message.id;
  gui::AnyElement body;
  // Three cases: the parsed document if there is one, an empty box while the first parse runs, and
  // plain text when there is no usable HTML. The empty box keeps the plain text from flashing up
  // just before the document replaces it.
  if (shown)
    body = r.document->document.render(remote_ok, window, cx.app, app.prefs.messageZoom);
  else if (usable)
    body = gui::into_any(gui::div());
  else
    body = plain_body(app, message, window, cx);

  auto column = ui::surfaces::card_with(cx.app, 0, 16).flex_col().flex_1().min_h(0).overflow_hidden();
  std::move(column).child(header(app, message, cx));
  if (r.summary && r.summary->message_id == message.id)
    std::move(column).child(summary_panel(app, message, window, cx));
  // Tests the filtered list, so a message whose attachments are all shown inline gets no strip.
  if (!listed_attachments(r, message).empty()) std::move(column).child(attachments(app, message, window, cx));
  std::move(column).child(divider(t));
  // Whether there are remote images is known only from the parsed document, so shown has to be
  // tested before r.document is read.
  if (shown && !remote_ok && r.document->document.has_remote())
    std::move(column).child(banner(app, cx, window));
  // The id includes the message's, so scroll state tied to it is not shared between messages.
  // min_h(0) lets the box shrink below its content, which is what makes it scroll instead of
  // growing past the card.
  std::move(column).child(gui::div()
                              .id("message-body-" + message.id)
                              .flex_1()
                              .min_h(0)
                              .overflow_y_scroll()
                              .child(std::move(body)));
  return gui::into_any(std::move(column));
}

}  // namespace corvenzo::views::reader
