// The road from Send to the outbox: the checks and the draft on the composer, the attachment copy on the
// background executor, then the row stored before the composer lets its draft and its window go.
#include <filesystem>
#include <utility>

#include "base/unicode.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/outbox/app.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "corvenzo/views/composer/send_files.hpp"
#include "corvenzo/views/composer/send_text.hpp"
#include "corvenzo/views/recipients/addresses.hpp"
#include "gui/desktop.hpp"
#include "gui/window.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::views::composer {

namespace {

namespace fs = std::filesystem;
using Copies = base::Result<std::vector<outbox::QueuedFile>>;

// The plain body, the HTML body and every attachment byte together.
constexpr uint64_t kMessageLimit = 52'428'800;
static_assert(kMessageLimit == outbox::kMaxAttachmentBytes);

std::shared_ptr<const std::string> failed_title(const gui::App& cx) {
  return std::make_shared<const std::string>(i18n::tr(cx, "Invio non riuscito"));
}

// What the completion needs of the send that started the copy.
struct Handover {
  std::string outbox_dir;
  std::string id;
  std::string account_id;
  outbox::QueuedMail mail;
  ComposerState state;
  base::UtcInstant send_at;
  bool scheduled = false;
};

// Back to idle after a copy or a store that failed: the copies go (nothing refers to them), the inputs
// open again, the dialog says why. The draft stays as the send saved it.
void back_to_idle(Composer& k, const Handover& h, std::string message, gui::App& cx) {
  (void)outbox::remove_item_folder(h.outbox_dir, h.id);
  k.set_sending(false, cx);
  k.dialog = Error{std::move(message), failed_title(cx)};
  k.redraw(cx);
}

void complete(const gui::WeakEntity<Composer>& weak, const gui::WindowHandle& handle, Handover h,
              Copies copies, gui::App& cx) {
  // A window closed meanwhile queues nothing; its copies wait for the outbox's start-up clean-up.
  if (!handle.get(cx)) return;
  auto composer = weak.upgrade();
  if (!composer) return;
  if (!copies) {
    composer->update(cx, [&](Composer& k, gui::Context<Composer>& kcx) {
      back_to_idle(k, h,
                   i18n::trf(kcx.app, "Impossibile leggere l'allegato %@", {copies.error().to_string()}),
                   kcx.app);
    });
    return;
  }
  h.mail.attachments = *copies;
  h.state.attachments = std::move(*copies);
  const Composer& c = composer->read(cx);
  outbox::OutboxItem row =
      outbox::item(h.account_id, h.send_at, h.scheduled, h.mail, write_state(h.state), h.id, *c.clock(cx));
  // The row is stored first, on the main window's state and outside the composer's update; only a stored
  // row lets the composer give up its draft and its window, so that a failed store loses nothing.
  base::Result<void> stored;
  const bool queued_on_app = c.app.update(
      cx, [&](app::MailApp& m, app::MailApp::Cx& mcx) { stored = outbox::enqueue(m, std::move(row), mcx); });
  composer->update(cx, [&](Composer& k, gui::Context<Composer>& kcx) {
    if (!queued_on_app) {
      // The application is going away: nothing was queued, the draft stays for the next start.
      (void)outbox::remove_item_folder(h.outbox_dir, h.id);
      k.set_sending(false, kcx.app);
      return;
    }
    if (!stored) {
      back_to_idle(k, h, i18n::trf(kcx.app, "Messaggio non messo in coda: %@", {stored.error().to_string()}),
                   kcx.app);
      return;
    }
    if (k.draft) {
      // The queued message carries the draft's id; the record and the files kept beside it are done with.
      // A failure here leaves a draft behind but the message is queued all the same.
      mail_core::models::AgentDraft done = *k.draft;
      done.status = mail_core::models::DraftStatus::discarded;
      if (k.store->save_agent_draft(done))
        (void)k.store->set_setting(outbox::draft_files_key(done.id), std::nullopt);
      k.refresh_main(kcx.app);
    }
    k.sent = true;
    k.closed = true;
    k.remove_window(kcx.app);
  });
}

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

// The path's last normal component, else the whole path; bytes that are not UTF-8 become U+FFFD.
std::string display_name(const std::string& path) {
  const fs::path p(path);
  std::string last;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == "." || part == p.root_name() || part == p.root_directory()) continue;
    last = s;
  }
  if (last.empty() || last == "..") last = path;
  return base::unicode::make_valid_utf8(last);
}

}  // namespace

std::shared_ptr<const base::Clock> Composer::clock(const gui::App& cx) const {
  if (auto main = app.upgrade()) return main->read(cx).clock;
  return std::shared_ptr<const base::Clock>(&base::system_clock(), [](const base::Clock*) {});
}

void Composer::send(bool force, gui::App& cx) {
  if (sending || sent) return;
  for (const auto* row : {&to, &cc, &bcc})
    if (!row->read(cx).pending(cx).empty())
      row->update(cx, [](recipients::RecipientField& r, recipients::FieldCx& fcx) { r.commit(fcx); });
  if (sending || account_id.empty()) return;
  // Text that is no address at all ("bob") still counts here, so that the check below names it instead of
  // the send doing nothing.
  if (to.read(cx).all_addresses(cx).empty() && to.read(cx).pending(cx).empty()) return;

  std::vector<std::string> invalid;
  for (const auto* row : {&to, &cc, &bcc})
    for (const auto& chip : row->read(cx).chips)
      if (!recipients::is_valid_address(chip.address)) invalid.push_back(chip.address);
  for (const auto* row : {&to, &cc, &bcc})
    if (std::string rest = row->read(cx).pending(cx); !rest.empty()) invalid.push_back(std::move(rest));
  const auto stop = [&](Dialog shown) {
    dialog = std::move(shown);
    redraw(cx);
  };
  if (!invalid.empty())
    return stop(Error{i18n::trf(cx, "Indirizzi non validi: %@", {join(invalid)}), failed_title(cx)});

  const std::string body_text = *body.read(cx).text;
  const std::string subject_text = *subject.read(cx).text;
  if (!force) {
    if (prefs.checkAttachments && attachments.empty() && mentions_attachment(body_text))
      return stop(MissingAttachment{});
    if (prefs.checkSubject && base::unicode::trim(subject_text).empty()) return stop(NoSubject{});
  }
  // Every send that passes the checks has a draft record, also an untouched one and one in the demo.
  if (auto saved = save_draft(true, cx); !saved)
    return stop(Error{i18n::trf(cx, "Bozza non salvata: %@", {saved.error().to_string()}), failed_title(cx)});
  if (demo) return stop(DemoSend{});

  std::optional<std::string> signature_text, signature_html;
  if (include_signature)
    if (const Account* a = account()) {
      const auto signature = a->effective_signature();
      signature_text = signature.plain_text();
      signature_html = signature.rendered_html();
    }
  const std::string plain = plain_body(body_text, signature_text, quoted);
  std::optional<std::string> rich_html = body.read(cx).html();
  const std::string html = html_body(rich_html ? *rich_html : mail_core::text::html_from_plain(body_text),
                                     signature_html, quoted_html(cx));
  const uint64_t total = uint64_t{plain.size()} + html.size();
  if (total > kMessageLimit)
    return stop(Error{i18n::tr(cx, "Email superiore al limite di 50 MiB"), failed_title(cx)});
  const uint64_t budget = kMessageLimit - total;

  std::vector<outbox::QueuedFile> files;
  for (const auto& f : attachments)
    files.push_back(outbox::QueuedFile{f.path, f.name, f.size});
  auto main = app.upgrade();
  if (!main) return;
  Handover h;
  h.outbox_dir = outbox::outbox_folder(main->read(cx).paths.data_dir);
  h.id = mail_core::models::new_id();
  h.account_id = account_id;
  const base::UtcInstant now = clock(cx)->now();
  if (const auto chosen = std::exchange(scheduled_at, std::nullopt)) {
    h.send_at = *chosen;
    h.scheduled = true;
  } else {
    h.send_at = base::UtcInstant{now.seconds + static_cast<int64_t>(prefs.undoSendSeconds), now.nanos};
  }
  h.state = state(cx);
  h.state.attachments.clear();
  outbox::QueuedMail& mail = h.mail;
  mail.to = to.read(cx).all_addresses(cx);
  mail.cc = cc.read(cx).all_addresses(cx);
  mail.bcc = bcc.read(cx).all_addresses(cx);
  mail.subject = subject_text;
  mail.body = plain;
  mail.html_body = html;
  if (kind != ComposeKind::Forward) mail.in_reply_to = in_reply_to;
  mail.references = references;
  if (original) mail.original_id = original->id;
  if (draft) mail.draft_id = draft->id;

  set_sending(true, cx);
  const gui::WindowHandle handle(*window);
  std::string folder = h.outbox_dir, id = h.id;
  send_task = cx.background_spawn<Copies>(
      gui::Priority::Medium,
      [folder = std::move(folder), id = std::move(id), files = std::move(files), budget] {
        return copy_attachments(folder, id, files, budget);
      },
      [weak = self, handle, h = std::move(h)](gui::App& a, Copies copies) mutable {
        complete(weak, handle, std::move(h), std::move(copies), a);
      });
}

void Composer::send_button(gui::App& cx) {
  scheduled_at.reset();
  send(false, cx);
}

void Composer::send_anyway(gui::App& cx) {
  dialog.reset();
  send(true, cx);
}

void Composer::send_later(base::UtcInstant at, gui::App& cx) {
  scheduled_at = at;
  send(false, cx);
}

void Composer::schedule_send(std::optional<base::UtcInstant> chosen, gui::App& cx) {
  // The time is the one the dialog showed when it was drawn; a dialog left open past it only redraws, so
  // that it now says the time is gone instead of sending at once.
  if (!chosen || *chosen <= clock(cx)->now()) return redraw(cx);
  dialog.reset();
  scheduled_at = chosen;
  send(false, cx);
}

void Composer::pick_attachments(gui::App& cx) {
  gui::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = true;
  options.prompt = i18n::tr(cx, "Allega");
  cx.prompt_for_paths(
      options, [weak = self, handle = gui::WindowHandle(*window)](gui::App& a, gui::PathsAnswer answer) {
        if (!handle.get(a)) return;
        weak.update(a, [&](Composer& k, gui::Context<Composer>& kcx) {
          if (!answer) {
            k.dialog = Error{answer.error().to_string(),
                             std::make_shared<const std::string>(i18n::tr(kcx.app, "Allega"))};
            k.redraw(kcx.app);
          } else if (*answer) {
            k.add_files(**answer, kcx.app);
          }
        });
      });
}

void Composer::add_files(const std::vector<std::string>& paths, gui::App& cx) {
  if (sending) return;
  for (const std::string& path : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) continue;
    // Equal paths component by component, so "a//b" and "a/b" are one file.
    const fs::path p(path);
    if (std::any_of(attachments.begin(), attachments.end(),
                    [&](const FileAttachment& f) { return fs::path(f.path) == p; }))
      continue;
    attachments.push_back(FileAttachment{path, display_name(path), size});
  }
  redraw(cx);
}

}  // namespace corvenzo::views::composer
