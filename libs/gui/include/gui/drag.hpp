#pragma once
// Drag and drop: what is being dragged, its preview, and files dragged in from other applications.
//
// An element starts a drag of a typed payload (`Div::on_drag<T>`); while it lasts, the preview follows the
// pointer above everything else, elements registered for T restyle themselves while it is over them
// (`drag_over<T>`, `group_drag_over<T>`) and take it when it is released over them (`on_drop<T>`). Files
// dragged in from another application arrive as a drag of `ExternalPaths`.
//
//   div().id("card").on_drag(Dragged{id}, [](Dragged& d, Window&, App&) -> DragPreview {
//     return [d](Window&, App&) { return into_any(preview(d)); };
//   });
//   div().id("column").drag_over<Dragged>([](Style& s) { s.background = soft; })
//        .on_drop<Dragged>([](const Dragged& d, Window&, App&) { move(d); });

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

#include "gui/element.hpp"

class QMimeData;

namespace gui {

// Builds the preview of a drag for each frame while the drag lasts.
using DragPreview = std::function<AnyElement(Window&, App&)>;

// What is being dragged: a payload of some type, started by an element's on_drag or brought in from
// another application.
struct ActiveDrag {
  std::type_index type{typeid(void)};
  std::shared_ptr<const void> payload;
  Point start;        // where the button went down
  Point grab_offset;  // the press less the dragged element's top-left corner
  // Drawn above everything, its top-left corner at the pointer less the grab offset, and never hit tested:
  // the element under the pointer stays hovered. None: nothing is drawn.
  DragPreview preview;
  template <class T>
  const T* get() const {
    return type == std::type_index(typeid(T)) ? static_cast<const T*>(payload.get()) : nullptr;
  }
};

// Files dragged in from another application, in the order it gave them.
struct ExternalPaths {
  std::vector<std::filesystem::path> paths;
  bool operator==(const ExternalPaths&) const = default;
};

// The local files among a drag's URLs, in order; none when it carries no local file (a web address alone).
std::optional<ExternalPaths> external_paths(const QMimeData& data);

}  // namespace gui
