#include "corvenzo/views/composer/open_window.hpp"

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"

namespace corvenzo::views::composer {

base::Result<void> open_window(app::MailApp& app, const ComposeRequest&, gui::Context<app::MailApp>& cx) {
  std::string text = i18n::tr(cx.app, "Impossibile aprire il compositore");
  app.push_toast(text, true, cx);
  return base::fail(std::move(text));
}

}  // namespace corvenzo::views::composer
