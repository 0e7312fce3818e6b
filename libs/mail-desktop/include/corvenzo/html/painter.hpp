#pragma once
// The window state the document painter keeps between frames (Qt target): the link under the pointer, per
// document, so that every run of that link is underlined and a repaint of the same body keeps it.

#include <cstdint>
#include <optional>

#include "gui/element.hpp"

namespace corvenzo::html {

struct HoverState {
  std::optional<uint32_t> link;  // an index into the document's links
  // The text that set it: moving from one text to another, the text left behind reports after the one
  // entered, and must not clear what that one set.
  uint32_t text = 0;
};

// The window key of a document's hover state, by the document's hash.
inline gui::ElementId hover_key(uint64_t document_hash) {
  return gui::ElementId::hashed("html-hover", document_hash);
}

// The window key of a document's selection state.
inline gui::ElementId selection_key(uint64_t document_hash) {
  return gui::ElementId::hashed("html-selection", document_hash);
}

}  // namespace corvenzo::html
