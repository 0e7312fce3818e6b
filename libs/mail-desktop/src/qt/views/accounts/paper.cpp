// The parse cache of signature previews and their drawing on white paper.
#include "corvenzo/views/accounts/paper.hpp"

#include "corvenzo/theme/theme.hpp"
#include "gui/entity.hpp"

namespace corvenzo::views::accounts {

namespace {

// The document's own inner margins at text scale 1 (its top, sides and foot), which the paper takes back.
constexpr float kDocumentTop = 20;
constexpr float kDocumentSide = 24;
constexpr float kDocumentFoot = 32;
constexpr gui::Hsla kInk = gui::hsla(240.f / 360.f, 0.059f, 0.10f, 1.f);

}  // namespace

std::shared_ptr<const html::Document> cached_document(const std::shared_ptr<DocumentSlot>& slot,
                                                      std::string_view html, gui::App& cx,
                                                      std::function<void(gui::App&)> ready) {
  if (slot->document && slot->html == html) {
    // Back to the kept text while a newer one was parsing: that parse is no longer wanted.
    if (slot->parsing) {
      slot->parsing.reset();
      slot->task = gui::Task();
    }
    return slot->document;
  }
  if (slot->parsing != html) {
    slot->parsing = std::string(html);
    ++slot->parses;
    std::weak_ptr<DocumentSlot> weak = slot;
    slot->task = html::Document::parse_in_background(
        cx, std::string(html), {},
        [weak, text = std::string(html), ready = std::move(ready)](gui::App& a, html::Document document) {
          auto kept = weak.lock();
          if (!kept || kept->parsing != text) return;
          kept->html = text;
          kept->document = std::make_shared<const html::Document>(std::move(document));
          kept->parsing.reset();
          kept->task.detach();
          if (ready) ready(a);
        });
  }
  return slot->document;
}

gui::AnyElement paper_html(const html::Document& document, gui::Window& window, gui::App& cx) {
  const theme::Theme& current = cx.global<theme::Theme>();
  const auto draw = [&] { return document.render(true, window, cx, 1.f); };
  gui::AnyElement body = current.dark ? cx.with_global_override<theme::Theme>(
                                            theme::Theme::create(false, current.accent_index), draw)
                                      : draw();
  // Stretched by its column, so the negative side margins widen it by the document's margins.
  return gui::into_any(gui::div()
                           .flex_col()
                           .m_t(-kDocumentTop)
                           .m_x(-kDocumentSide)
                           .m_b(-kDocumentFoot)
                           .text_size(13)
                           .text_color(kInk)
                           .child(std::move(body)));
}

}  // namespace corvenzo::views::accounts
