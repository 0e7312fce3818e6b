// Attachment downloads: a private preview copy opened with the system's default application, or the bytes
// saved where the user chooses. One download at a time; the save write runs on a thread of its own.
#include <filesystem>
#include <utility>

#include <QStandardPaths>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/blocking.hpp"
#include "corvenzo/services/write_atomically.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "gui/services.hpp"

namespace corvenzo::views::reader {

using base::Result;
using i18n::tr;
using i18n::trf;

// Leaves out the parts that the message's body already shows inline. With sections 2 and 3
// attached and 2 referenced, only 3 is returned. Until an inline-image entry exists, or when it
// references nothing, the full list comes back, so the strip can shrink once the images have
// loaded.
std::vector<AttachmentInfo> listed_attachments(const ReaderState& state, const MailMessage& message) {
  const auto entry = state.inline_images.find(message.id);
  if (entry == state.inline_images.end() || entry->second->referenced.empty()) return message.attachments;
  std::vector<AttachmentInfo> out;
  for (const auto& a : message.attachments)
    if (!entry->second->referenced.contains(a.section)) out.push_back(a);
  return out;
}

// Only builds the path; the folder is not created here.
std::string preview_folder(const MailApp& app) {
  return (std::filesystem::path(app.paths.data_dir) / "Previews").string();
}

// Marks the attachment as downloading, fetches it in a job and finishes according to mode. The job
// returns one string with two meanings: the raw bytes for Save, the path of the written preview
// otherwise. Both lambdas capture the same mode, so they agree on which one it is.
void fetch_attachment(MailApp& app, const MailMessage& message, const AttachmentInfo& attachment,
                      DownloadMode mode, MailApp::Cx& cx) {
  if (app.demo) {
    app.push_toast(tr(cx.app, "Nella demo gli allegati non si scaricano: nessuna connessione ai server."),
                   false, cx);
    return;
  }
  // A request made during a download is dropped without a message. The mark covers the transfer
  // only: it is cleared before the save dialog opens, so another download can start while that
  // dialog is up.
  if (app.reader.downloading) return;
  app.reader.downloading = attachment.section;
  cx.notify();
  app.run_job<std::string>(
      trf(cx.app, "Scarico %@…", {attachment.filename}),
      [message, attachment, mode, folder = preview_folder(app), clock = app.clock](
          const app::StoreHandle& s, const app::TransportHandle& t) -> Result<std::string> {
        auto bytes = t->attachment_bytes(s, message, attachment);
        // Returns early both for a failed download, which passes its error on, and for Save, whose
        // bytes go back untouched.
        if (!bytes || mode == DownloadMode::Save) return bytes;
        return write_preview(folder, attachment.filename, *bytes, *clock);
      },
      [mode, name = attachment.filename](MailApp& m, Result<std::string> result, MailApp::Cx& c) {
        // Cleared before the result is looked at, so a failed download also lets the next one
        // start.
        m.reader.downloading.reset();
        if (!result) {
          m.push_toast(
              tr(c.app, "Download dell'allegato non riuscito") + ": " + app::full_error_text(result.error()),
              true, c);
          return;
        }
        if (mode == DownloadMode::Save)
          save_attachment(name, std::move(*result), c);
        else
          c.app.open_url(gui::file_url(*result));
      },
      cx);
}

// Prefers the system's download folder if it exists. The error_code overload makes a failed check
// count as false instead of throwing, and the fallback then gets a lookup into the environment,
// where an unset variable reads as nullopt and one set to nothing as an empty string.
std::string save_start_folder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  std::error_code ec;
  if (!downloads.isEmpty() && std::filesystem::is_directory(downloads.toStdString(), ec))
    return downloads.toStdString();
  return fallback_save_folder([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
}

namespace {

// Shows the file name alone: a path ending in docs/offer.pdf gives offer.pdf.
void saved(MailApp& m, const std::string& path, MailApp::Cx& c) {
  const std::string file = QString::fromUtf8(std::filesystem::path(path).filename().string()).toStdString();
  m.push_toast(trf(c.app, "Allegato salvato: %@", {file}), false, c);
}

void not_saved(MailApp& m, const base::Error& error, MailApp::Cx& c) {
  m.push_toast(tr(c.app, "Impossibile salvare l'allegato") + ": " + app::full_error_text(error), true, c);
}

}  // namespace

// Asks for a path, writes on a worker thread, then reports back through the weak handle. The bytes
// sit behind a shared pointer so that the closures passing them along copy the pointer and not the
// attachment.
void save_attachment(std::string name, std::string bytes, MailApp::Cx& cx) {
  auto weak = cx.weak_entity();
  cx.app.prompt_for_new_path(save_start_folder(), suggested_save_name(name),
                             [weak, bytes = std::make_shared<std::string>(std::move(bytes))](
                                 gui::App& a, gui::NewPathAnswer answer) {
                               // The answer has two layers: an error means the prompt itself
                               // failed and is reported, while a successful answer without a path
                               // ends quietly, with nothing written.
                               if (!answer) {
                                 weak.update(
                                     a, [&](MailApp& m, MailApp::Cx& c) { not_saved(m, answer.error(), c); });
                                 return;
                               }
                               if (!*answer) return;
                               const std::string path = **answer;
                               // The worker captures only the path and the bytes, and leaves the
                               // app's state to the continuation.
                               services::blocking("corvenzo-save", [path, bytes] {
                                 return services::write_atomically(path, *bytes);
                               }).then(a, [weak, path, &a](std::optional<Result<void>> written) {
                                 weak.update(a, [&](MailApp& m, MailApp::Cx& c) {
                                   // An empty optional means the work gave no result at all, which
                                   // is told apart from a write that ran and returned an error.
                                   if (!written)
                                     not_saved(m, base::Error("Il salvataggio si è interrotto"), c);
                                   else if (!*written)
                                     not_saved(m, written->error(), c);
                                   else
                                     saved(m, path, c);
                                 });
                               });
                             });
}

}  // namespace corvenzo::views::reader
