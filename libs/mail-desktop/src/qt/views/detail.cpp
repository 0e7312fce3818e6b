#include "corvenzo/views/detail.hpp"

#include <type_traits>
#include <variant>

#include "corvenzo/views/agents/agents.hpp"
#include "corvenzo/views/home/home.hpp"
#include "corvenzo/views/mailbox/page.hpp"
#include "corvenzo/views/outbox/outbox.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "corvenzo/views/style/page.hpp"
#include "corvenzo/views/tasks/tasks.hpp"

namespace corvenzo::views {

using app::Selection;
using mailbox::MailboxSource;
using Kind = DetailPage::Kind;

DetailPage detail_page(const Selection& selection, std::string query) {
  if (const auto* settings = std::get_if<Selection::Settings>(&selection.value))
    return {Kind::Settings, std::nullopt, settings->section};
  if (!query.empty()) return {Kind::Mailbox, MailboxSource::search(std::move(query))};
  return std::visit(
      [](const auto& s) -> DetailPage {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Selection::Home>)
          return {Kind::Home};
        else if constexpr (std::is_same_v<T, Selection::Tasks>)
          return {Kind::Tasks};
        else if constexpr (std::is_same_v<T, Selection::Mailbox>)
          return {Kind::Mailbox, MailboxSource::mailbox(s.view.number())};
        else if constexpr (std::is_same_v<T, Selection::Account>)
          return {Kind::Mailbox, MailboxSource::account(s.id)};
        else if constexpr (std::is_same_v<T, Selection::Folder>)
          return {Kind::Mailbox, MailboxSource::folder(s.id)};
        else if constexpr (std::is_same_v<T, Selection::Filter>)
          return {Kind::Mailbox, MailboxSource::filter(s.id)};
        else if constexpr (std::is_same_v<T, Selection::Label>)
          return {Kind::Mailbox, MailboxSource::label(s.id)};
        else if constexpr (std::is_same_v<T, Selection::Style>)
          return {Kind::Style};
        else if constexpr (std::is_same_v<T, Selection::Agents>)
          return {Kind::Agents};
        else if constexpr (std::is_same_v<T, Selection::Outbox>)
          return {Kind::Outbox};
        else
          return {Kind::Settings, std::nullopt, s.section};
      },
      selection.value);
}

gui::AnyElement detail(app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx) {
  DetailPage page = detail_page(app.selection, app.search_query(cx.app));
  // Each page fills the card: the mailbox page lays its panes side by side, the others stack.
  auto frame = gui::div().size_full().overflow_hidden();
  switch (page.kind) {
    case Kind::Home:
      return gui::into_any(std::move(frame).flex_col().child(home::render(app, window, cx)));
    case Kind::Tasks:
      return gui::into_any(std::move(frame).flex_col().child(tasks::render(app, window, cx)));
    case Kind::Mailbox:
      return gui::into_any(
          std::move(frame).flex_row().child(mailbox::render(app, std::move(*page.source), window, cx)));
    case Kind::Style:
      return gui::into_any(std::move(frame).flex_col().child(style::render(app, window, cx)));
    case Kind::Agents:
      return gui::into_any(std::move(frame).flex_col().child(agents::render(app, window, cx)));
    case Kind::Outbox:
      return gui::into_any(std::move(frame).flex_col().child(outbox::render(app, window, cx)));
    case Kind::Settings:
      break;
  }
  return gui::into_any(std::move(frame).flex_col().child(settings::render(app, page.section, window, cx)));
}

}  // namespace corvenzo::views
