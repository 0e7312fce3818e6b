#pragma once
// The Qt side of windows and displays (gui/windows.hpp), shared by the on-screen window and the Qt desktop.

#include <optional>
#include <vector>

#include "gui/windows.hpp"

class QPainter;
class QWindow;

namespace gui::qt {

std::vector<DisplayInfo> displays();
std::optional<DisplayId> display_under_pointer();
// What the options ask of a window before it is first shown: its kind, its focus and its display.
void prepare_window(QWindow& window, const WindowOptions& options);
void place_window(QWindow& window, const Bounds& bounds, const WindowOptions& options);
Bounds window_bounds(const QWindow& window);
// The background under a frame: white, or nothing at all for a transparent panel.
void clear_window(QPainter& painter, const QWindow& window, const WindowOptions& options);

}  // namespace gui::qt
