// What MailApp is to the modules that reach back into it: the local model's host, the writing-style job's
// host and body source, and the support summary's input.
#include <cassert>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/reader/reader.hpp"

namespace corvenzo::app {

namespace models = mail_core::models;
namespace style = views::style;

MailApp::Cx MailApp::context(gui::App& app) const {
  auto entity = handle.upgrade();
  assert(entity && "MailApp reached outside its entity's life");
  return Cx(app, *entity);
}

void MailApp::changed(gui::App& app) {
  if (auto entity = handle.upgrade()) app.notify(entity->id());
}

// ---- Local model
// -------------------------------------------------------------------------------------------

void MailApp::push_toast(std::string text, ai::ToastKind kind, gui::App& app) {
  auto cx = context(app);
  push_toast(std::move(text), kind == ai::ToastKind::Error, cx);
}

bool MailApp::model_setup_open() const {
  return sheet && std::holds_alternative<Sheet::AiSetup>(sheet->value);
}

void MailApp::close_sheet(gui::App& app) {
  sheet.reset();
  changed(app);
}

ai::CancelFlag MailApp::take_summary_panel(gui::App& app) {
  auto panel = std::exchange(reader.summary, std::nullopt);
  if (!panel) return nullptr;
  changed(app);
  return panel->cancel;
}

void MailApp::summarize_if_open(const std::string& message_id, gui::App& app) {
  auto cx = context(app);
  views::reader::summarize_if_open(*this, message_id, cx);
}

void MailApp::create_todo_for(const std::string& message_id, gui::App& app) {
  auto cx = context(app);
  views::reader::create_todo_for(*this, message_id, cx);
}

// ---- Writing style
// -----------------------------------------------------------------------------------------

namespace {

// The job's bodies come from the transport, with the shared archive handle the transport works on.
class TransportBodies final : public style::BodySource {
 public:
  TransportBodies(StoreHandle store, TransportHandle transport)
      : store_(std::move(store)), transport_(std::move(transport)) {}
  base::Result<models::MailMessage> fetch_body(const mail_core::store::MailStore&,
                                               const models::MailMessage& message) override {
    return transport_->fetch_body(store_, message);
  }

 private:
  StoreHandle store_;
  TransportHandle transport_;
};

// Lives exactly as long as MailApp, which holds the only strong reference.
class StyleHostOfApp final : public style::StyleHost, public std::enable_shared_from_this<StyleHostOfApp> {
 public:
  // Made at start-up, which fixes the mode for the life of the window.
  explicit StyleHostOfApp(MailApp& app) : app_(app), demo_(app.demo) {}

  style::StyleState& style_state() override { return app_.style_view; }
  bool demo_mode() const override { return demo_; }
  std::vector<models::Account> accounts() const override { return app_.data().accounts; }
  void run_job(gui::App& app, std::string label, style::JobBody job,
               style::JobCompletion completion) override {
    auto cx = app_.context(app);
    app_.run_job<std::optional<style::WritingStyleProfile>>(
        std::move(label),
        [job = std::move(job)](const StoreHandle& store, const TransportHandle& transport) {
          TransportBodies bodies(store, transport);
          return job(*store, bodies);
        },
        [completion = std::move(completion)](MailApp&, style::JobResult result, MailApp::Cx& c) {
          completion(c.app, std::move(result));
        },
        cx);
  }
  void redraw(gui::App& app) override { app_.changed(app); }
  std::weak_ptr<style::StyleHost> weak_host() override { return shared_from_this(); }

 private:
  MailApp& app_;
  const bool demo_;
};

}  // namespace

std::shared_ptr<style::StyleHost> make_style_host(MailApp& app) {
  return std::make_shared<StyleHostOfApp>(app);
}

// ---- Support summary
// ---------------------------------------------------------------------------------------

services::DiagnosticsInput MailApp::diagnostics_input() const {
  const AppData& d = data_;
  return {prefs.language, prefs.syncMinutes, demo,      paths.data_dir,
          last_sync,      d.accounts,        d.folders, sync_errors};
}

}  // namespace corvenzo::app
