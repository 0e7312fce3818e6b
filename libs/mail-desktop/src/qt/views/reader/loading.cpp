// Keeping the reader in step with the mailbox, and its downloads: each message's body and inline images are
// asked for at most once between two completed synchronisations, however often it is drawn or reopened.
#include <algorithm>
#include <chrono>
#include <utility>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "mail_ai/prompt.hpp"

namespace corvenzo::views::reader {

using base::Result;
using i18n::tr;

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// The summary prepared at start-up from the command line, shown in full at once.
SummaryPanel prepared_panel(std::string id, const base::expected<std::string, std::string>& outcome) {
  SummaryPanel panel;
  panel.message_id = std::move(id);
  panel.text = outcome ? *outcome : std::string();
  if (!outcome) panel.error = outcome.error();
  panel.cancel = std::make_shared<std::atomic<bool>>(false);
  panel.reveal.set(mail_ai::prompt::tidy(panel.text));
  panel.reveal.revealed = panel.reveal.target.size();
  panel.reveal.segments.clear();
  return panel;
}

// Runs only while the message is still the open one and not hidden as pending a move or delete.
void open_step(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  if (app.reader.open_id != message.id || app.pending.contains(message.id)) return;
  schedule_mark_read(app, message, cx);
  fetch_body(app, message, cx);
}

}  // namespace

void sync(MailApp& app, const MailMessage* message, gui::Window&, MailApp::Cx& cx) {
  ReaderState& r = app.reader;
  if (!r.open_id && !message) return;
  if (r.open_id && message && *r.open_id == message->id) return;

  r.release_document(cx.app);
  reader_work(cx.app).parsing.reset();
  reader_work(cx.app).parse_task = gui::Task();
  reader_work(cx.app).bar_message.reset();
  r.open_id = message ? std::optional<std::string>(message->id) : std::nullopt;
  r.show_images = false;
  ++r.generation;
  r.take_summary();
  if (!message) return;

  if (auto& prepared = app.ai.prepared_summary; prepared && prepared->first == message->id) {
    auto taken = std::exchange(prepared, std::nullopt);
    r.summary = prepared_panel(std::move(taken->first), taken->second);
  }

  // The open step starts jobs and changes flags, which a draw must not do: it runs after the dispatch under
  // way, or, when sync is called while a frame is built (inside MailApp's own update), as the next
  // main-thread task.
  auto step = [weak = cx.weak_entity(), copy = *message](gui::App& a) {
    weak.update(a, [&](MailApp& m, MailApp::Cx& c) { open_step(m, copy, c); });
  };
  if (cx.app.is_dispatching())
    cx.app.defer(std::move(step));
  else
    cx.app.spawn(std::move(step)).detach();
}

void fetch_body(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  if (message.bodyFetched || app.demo) return;
  if (!app.reader.body_loads.insert(message.id).second) return;
  app.reader.loading_id = message.id;
  app.run_job<MailMessage>(
      tr(cx.app, "Caricamento del messaggio…"),
      [message](const app::StoreHandle& s, const app::TransportHandle& t) {
        return t->fetch_body(s, message);
      },
      [](MailApp& m, Result<MailMessage> result, MailApp::Cx& c) {
        m.reader.loading_id.reset();
        // The stored body reaches the reader through the reload every job ends with.
        if (!result)
          m.push_toast(
              tr(c.app, "Impossibile scaricare il messaggio") + ": " + app::full_error_text(result.error()),
              true, c);
      },
      cx);
}

void schedule_mark_read(MailApp& app, const MailMessage& message, MailApp::Cx& cx) {
  const int32_t delay = app.prefs.markReadDelay;
  if (delay < 0 || message.isSeen) return;
  if (delay == 0) {
    app.set_flag({message.id}, transport::MessageFlag::seen, true, cx);
    return;
  }
  // Any change of the open message meanwhile advances the generation, which leaves this task inert.
  cx.app
      .timer(std::chrono::seconds(delay),
             [weak = cx.weak_entity(), id = message.id, generation = app.reader.generation](gui::App& a) {
               weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
                 if (m.reader.generation != generation || m.reader.open_id != id) return;
                 m.set_flag({id}, transport::MessageFlag::seen, true, c);
               });
             })
      .detach();
}

void load_inline_images(MailApp& app, const MailMessage& message, std::string html_lower,
                        std::string message_id, MailApp::Cx& cx) {
  using Images = std::vector<mail_sync::mime::InlineImage>;
  app.run_job<Images>(
      tr(cx.app, "Caricamento delle immagini…"),
      [message](const app::StoreHandle& s, const app::TransportHandle& t) {
        return t->inline_images(s, message);
      },
      [html = std::move(html_lower), id = std::move(message_id)](MailApp& m, Result<Images> result,
                                                                 MailApp::Cx& c) {
        // A failure is silent: the message is drawn without its inline images.
        if (!result) return;
        auto images = std::make_shared<InlineImages>();
        for (auto& image : *result) {
          if (html.find("cid:" + ascii_lowered(image.contentId)) != std::string::npos)
            images->referenced.insert(image.section);
          images->images.insert_or_assign(image.contentId, std::move(image.bytes));
        }
        ReaderState& r = m.reader;
        if (r.inline_images.size() >= kInlineImageEntries)
          std::erase_if(r.inline_images, [&](const auto& entry) { return entry.first != r.open_id; });
        r.inline_images.insert_or_assign(id, std::move(images));
        // The new entry changes the parse key: the card parses again and keeps the document it has on
        // screen until the one with the images replaces it.
        if (r.open_id == id) c.notify();
      },
      cx);
}

}  // namespace corvenzo::views::reader
