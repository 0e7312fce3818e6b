#pragma once
// A signature as it looks on a message: one parsed HTML text kept between frames and parsed again off the
// main thread only when the text changed, and the white-paper drawing of a parsed document under the light
// theme. The signature cards, the signature sheet's preview and the composer share both.
//
//   auto doc = accounts::cached_document(slot, html, cx, [weak](gui::App& a) { /* redraw the owner */ });
//   if (doc) box.child(accounts::paper_html(*doc, window, cx));

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvenzo/html/document.hpp"
#include "gui/elements.hpp"
#include "gui/executor.hpp"

namespace corvenzo::views::accounts {

// One entry of parse cache: the text the kept document was parsed from, and the parse of a newer text while
// it runs. The kept document stays drawn until the newer one arrives, so typing never blanks the preview.
struct DocumentSlot {
  std::string html;
  std::shared_ptr<const html::Document> document;
  // The text being parsed; its result is dropped when the text asked for has changed again by then.
  std::optional<std::string> parsing;
  gui::Task task;
  // Parses started for this slot (how often the text had to be parsed).
  size_t parses = 0;
};

// The document to draw for `html` now: the slot's own when it was parsed from exactly this text, else the
// one it still holds (none before the first parse), while `html` is parsed on the background executor. When
// that parse arrives for the text still asked for, it replaces the slot's document and `ready` runs on the
// main thread so that the owner draws again. A parse of a text no longer asked for is dropped.
std::shared_ptr<const html::Document> cached_document(const std::shared_ptr<DocumentSlot>& slot,
                                                      std::string_view html, gui::App& cx,
                                                      std::function<void(gui::App&)> ready);

// The document at text scale 1 with remote images, 13-point text in a fixed near-black, under a light theme
// with the current accent while it is built (the theme's readers are not told and no frame is asked for);
// the document's own margins are taken back so that it sits flush in the caller's white box.
gui::AnyElement paper_html(const html::Document& document, gui::Window& window, gui::App& cx);

}  // namespace corvenzo::views::accounts
