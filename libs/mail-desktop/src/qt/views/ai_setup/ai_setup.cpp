/*
 * Builds the sheet that offers the local AI model, with its facts, the state of the download and
 * the buttons that fit that state. Everything is derived from `app.ai.status` at each render:
 * `bar_fraction` decides whether a bar shows, `download_label` names the button and `busy` picks
 * between cancelling and starting. The click handlers reach the app through a weak handle and
 * change it inside its own update. Work waiting for the model sits in `pending_summary` and
 * `pending_todo`; closing with the cross keeps both, while declining or cancelling drops them.
 */
#include "corvenzo/views/ai_setup/ai_setup.hpp"

#include <algorithm>
#include <cmath>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/icon.hpp"

namespace corvenzo::views::ai_setup {

namespace {

using app::MailApp;
using i18n::tr;
using i18n::trf;

// clang-format off
constexpr std::string_view kIntro = i18n::source("Per riassumere le email Corvenzo usa un modello AI che funziona interamente qui, senza cloud.");
constexpr std::string_view kPrivacy = i18n::source("I testi delle email restano sul Mac: non vengono mai inviati a servizi esterni.");
// The placeholder takes the text from `download_size`, so the sentence follows the model in use.
constexpr std::string_view kOnce = i18n::source("Il modello si scarica una volta sola: %@. Poi funziona anche senza connessione.");
// The placeholder takes the whole number from `memory_text_gb`; the unit is part of the sentence.
constexpr std::string_view kGpu = i18n::source("Usa la GPU del Mac: un riassunto richiede pochi secondi. Mentre lavora occupa circa %@ GB di memoria.");
// Shown only while `busy` holds. It stays true because the cross clears neither the download nor
// the pending requests.
constexpr std::string_view kCloseNote = i18n::source("Puoi chiudere questa finestra: il download continua e il riassunto compare appena il modello è pronto.");
// clang-format on

bool busy(const ai::ModelStatus& s) {
  // The integrity check counts as busy too, so the sheet keeps offering Cancel until it ends and
  // does not show the download button during it.
  return std::holds_alternative<ai::status::Downloading>(s) ||
         std::holds_alternative<ai::status::Verifying>(s);
}

// Turns a function on the app into a click handler. The handler outlives the render that made it,
// so it captures a weak handle and a copy of `f`, and gets a fresh app reference and context at
// click time.
template <class F>
ui::button::ClickHandler on_app(const Cx& cx, F f) {
  return [weak = cx.weak_entity(), f](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { f(m, c); });
  };
}

}  // namespace

// Gives the filled part of the bar from 0 to 1, or nothing when no bar should show. Downloading 50
// of 200 bytes gives 0.25; 300 of 200 is held at 1. Verifying shows a full bar, since the bytes
// are all there by then.
std::optional<float> bar_fraction(const ai::ModelStatus& status) {
  if (std::holds_alternative<ai::status::Verifying>(status)) return 1.0f;
  const auto* d = std::get_if<ai::status::Downloading>(&status);
  if (!d) return std::nullopt;
  // A total of 0, as when the size is not known yet, would divide by zero, so small totals divide
  // by 1 instead.
  const double total = d->total < 2 ? 1.0 : static_cast<double>(d->total);
  const double fraction = static_cast<double>(d->done) / total;
  // The upper limit is applied first and the lower one last, so a download that has just begun
  // still shows a sliver of `kMinimumBar`.
  return std::max(kMinimumBar, static_cast<float>(std::min(fraction, 1.0)));
}

// Returns the source text, which the caller must pass through `tr`. A failure wins over everything
// else; a missing model offers to resume only when part of it is already on disk.
std::string_view download_label(const ai::ModelStatus& status) {
  if (std::holds_alternative<ai::status::Failed>(status)) return i18n::source("Riprova");
  if (const auto* missing = std::get_if<ai::status::Missing>(&status); missing && missing->partial > 0)
    return i18n::source("Riprendi il download");
  return i18n::source("Scarica modello");
}

// Rounds up so that the sheet does not understate the need: 2.1 becomes 3, while 4.0 stays 4.
int memory_text_gb(float memory_gb) {
  return static_cast<int>(std::ceil(memory_gb));
}

// Needs `app.ai.model` to be set, as do `model_title` and `render`. The number format follows the
// interface language.
std::string download_size(const MailApp& app, gui::App& cx) {
  return ai::format_size(app.ai.model->size, i18n::language(cx));
}

gui::Div model_title(const MailApp& app, gui::App& cx) {
  const auto& t = cx.global<theme::Theme>();
  return gui::div()
      .flex_col()
      .min_w(0)
      .child(gui::div().truncate().child(app.ai.model->name))
      .child(gui::div()
                 .text_size(13)
                 .text_color(t.text_secondary)
                 .child(download_size(app, cx) + " · " + app.ai.model->license));
}

// One row with an icon and a text. The zero minimum width lets a long text wrap inside the row
// instead of widening it, and the small top padding lines the icon up with the first line.
gui::Div fact(std::string_view icon, std::string text, gui::App& cx) {
  const auto& t = cx.global<theme::Theme>();
  return gui::div()
      .flex_row()
      .items_start()
      .gap(10)
      .child(gui::div().flex_none().p_t(2).child(
          ui::Icon(std::string(icon), 14).with_color(t.text_secondary).render()))
      .child(gui::div().flex_grow().flex_shrink().min_w(0).child(std::move(text)));
}

// The same click handler serves the first download, a resume and a retry; just the label changes
// with the status.
gui::Div download_button(std::string_view id, const MailApp& app, gui::Window& window, Cx& cx) {
  ui::button::Button b(gui::ElementId(std::string(id)), tr(cx.app, download_label(app.ai.status)));
  b.variant = ui::button::Variant::Primary;
  b.size = ui::button::Size::Medium;
  b.leading_icon = "arrow.down.circle";
  return std::move(b)
      .on_click(on_app(cx, [](MailApp& m, Cx& c) { ai::download_button(m, ai::link(c)); }))
      .render(window, cx.app);
}

// Returns nothing unless a download or a check is under way, so the caller can leave the whole
// block out.
std::optional<gui::Div> progress(const MailApp& app, gui::App& cx) {
  const auto fraction = bar_fraction(app.ai.status);
  if (!fraction) return std::nullopt;
  const auto& t = cx.global<theme::Theme>();
  // This text is right for verifying, the one other state that gets past the test above; a running
  // download replaces it with the amounts.
  std::string text = tr(cx, "Controllo l'integrità del file…");
  if (const auto* d = std::get_if<ai::status::Downloading>(&app.ai.status)) {
    const std::string language = i18n::language(cx);
    text = trf(cx, "%@ di %@", {ai::format_size(d->done, language), ai::format_size(d->total, language)});
  }
  return gui::div()
      .flex_col()
      .gap(6)
      .child(
          gui::div()
              .w_full()
              .h(6)
              .rounded(9999)
              .bg(gui::solid(t.fill))
              .child(gui::div().h_full().w(gui::pct(*fraction * 100)).rounded(9999).bg(gui::solid(t.accent))))
      .child(gui::div()
                 .flex_row()
                 .justify_between()
                 .text_size(12)
                 .text_color(t.text_secondary)
                 .child(tr(cx, "Download del modello in corso"))
                 .child(std::move(text)));
}

// Asks the download to stop by setting the flag it shares with this sheet; the status itself is
// not changed here. The requests waiting for the model are dropped even when nothing is running,
// so they cannot start later by surprise.
void cancel_download(MailApp& app, Cx& cx) {
  if (busy(app.ai.status) && app.ai.download) app.ai.download->store(true);
  app.ai.pending_summary.reset();
  app.ai.pending_todo.reset();
  cx.notify();
}

gui::AnyElement render(MailApp& app, gui::Window& window, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  const auto& model = *app.ai.model;
  // Closes the sheet and nothing more: a running download goes on and the pending requests stay
  // queued for it.
  auto close = ui::button::IconButton{.on_click_handler = on_app(cx,
                                                                 [](MailApp& m, Cx& c) {
                                                                   m.sheet.reset();
                                                                   c.notify();
                                                                 }),
                                      .tooltip = tr(cx.app, "Chiudi"),
                                      .icon = "xmark",
                                      .id = gui::ElementId("ai-setup-close")}
                   .render(cx.app);
  auto header =
      gui::div()
          .flex_row()
          .items_start()
          .gap(12)
          .child(ui::button::icon_tile("text.alignleft", std::nullopt, 40, cx.app))
          .child(gui::div()
                     .flex_col()
                     .flex_grow()
                     .flex_shrink()
                     .min_w(0)
                     .gap(3)
                     .child(gui::div().text_size(17).font_weight(560).child(
                         tr(cx.app, "Riassunti con l'AI sul Mac")))
                     .child(gui::div().text_size(13).text_color(t.text_secondary).child(tr(cx.app, kIntro))))
          .child(std::move(close));
  auto facts =
      gui::div()
          .flex_col()
          .gap(12)
          .p(16)
          .rounded(16)
          .border(1)
          .border_color(t.border)
          .text_size(13)
          .child(fact("lock", tr(cx.app, kPrivacy), cx.app))
          .child(fact("arrow.down.circle", trf(cx.app, kOnce, {download_size(app, cx.app)}), cx.app))
          .child(fact("cpu", trf(cx.app, kGpu, {std::to_string(memory_text_gb(model.memory_gb))}), cx.app))
          .child(
              fact("doc.text", trf(cx.app, "Modello %@ (licenza %@).", {model.name, model.license}), cx.app));
  auto sheet = gui::div().flex_col().gap(16).p(24).child(std::move(header)).child(std::move(facts));
  if (auto bar = progress(app, cx.app)) std::move(sheet).child(std::move(*bar));
  // The failure message sits above the buttons, and since a failed state is not busy, the download
  // button below then reads as a retry.
  if (const auto* failed = std::get_if<ai::status::Failed>(&app.ai.status))
    std::move(sheet).child(gui::div().text_size(13).text_color(t.danger).child(failed->message));
  auto buttons = gui::div().flex_row().justify_end().gap(8);
  if (busy(app.ai.status)) {
    std::move(sheet).child(
        gui::div().text_size(12).text_color(t.text_secondary).child(tr(cx.app, kCloseNote)));
    // Cancelling leaves the sheet open, so the next render can offer the download again.
    ui::button::Button cancel(gui::ElementId("ai-setup-cancel"), tr(cx.app, "Annulla download"));
    std::move(buttons).child(std::move(cancel)
                                 .on_click(on_app(cx, [](MailApp& m, Cx& c) { cancel_download(m, c); }))
                                 .render(window, cx.app));
  } else {
    // Declining also forgets the requests that were waiting for the model, unlike the cross in the
    // header.
    ui::button::Button later(gui::ElementId("ai-setup-later"), tr(cx.app, "Non ora"));
    std::move(buttons)
        .child(std::move(later)
                   .on_click(on_app(cx,
                                    [](MailApp& m, Cx& c) {
                                      m.ai.pending_summary.reset();
                                      m.ai.pending_todo.reset();
                                      m.sheet.reset();
                                      c.notify();
                                    }))
                   .render(window, cx.app))
        .child(download_button("ai-setup-download", app, window, cx));
  }
  std::move(sheet).child(std::move(buttons));
  return gui::into_any(std::move(sheet));
}

}  // namespace corvenzo::views::ai_setup
