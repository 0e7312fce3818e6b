// Parsing a mail body off the UI thread: a large body and its inline images take long enough to freeze the
// window, and the document is immutable once made, so it is built on the background executor and only
// handed over on the main thread.

#include "corvenzo/html/document.hpp"
#include "gui/entity.hpp"
#include "gui/executor.hpp"

namespace corvenzo::html {

gui::Task Document::parse_in_background(gui::App& app, std::string html, InlineImages images,
                                        std::function<void(gui::App&, Document)> done) {
  return app.background_spawn<Document>(
      gui::Priority::Medium,
      [html = std::move(html), images = std::move(images)] { return Document::parse_with(html, images); },
      std::move(done));
}

}  // namespace corvenzo::html
