#pragma once
// The tasks board's state, which MailApp keeps for the life of the window: the label filter and the sort,
// the task sheet's working copy with its four fields, the card menu, the cached priority context, the card
// sizes the drag preview reads, the drag and the last landing.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/input/text_input.hpp"
#include "corvenzo/views/tasks/board.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"
#include "gui/geometry.hpp"
#include "mail_core/tasks.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::views::tasks {

// The fields' placeholders (source texts); the time field's is shown as it is, in every language.
inline constexpr std::string_view kTitlePlaceholder = i18n::source("Cosa c'è da fare?");
inline constexpr std::string_view kNotesPlaceholder = i18n::source("Aggiungi una nota…");
inline constexpr std::string_view kCustomLabelPlaceholder = i18n::source("Etichetta personalizzata");
inline constexpr std::string_view kTimePlaceholder = "18:00";

// The last laid-out size of every card, by task id; shared by the state and the cards that write it.
using CardSizes = std::shared_ptr<std::map<std::string, gui::Size>>;

// The board's tasks, filtered, assessed and in board order, with each column's share and the filter's label
// list: made for one data revision, label filter, sort, local zone and clock minute, and read by every frame
// until one of them changes. The columns point into `pairs`, so it is shared, never copied.
struct BoardOrder {
  uint64_t revision = 0;
  std::set<std::string> selected_labels;
  TaskSort sort = TaskSort::Priority;
  std::string zone;
  int64_t minute = 0;
  std::vector<TaskPair> pairs;
  std::array<std::vector<const TaskPair*>, 4> columns;  // by status
  std::vector<std::string> labels;                      // every label on the tasks, in label order

  BoardOrder() = default;
  BoardOrder(const BoardOrder&) = delete;
  BoardOrder& operator=(const BoardOrder&) = delete;
};

// Which of the sheet's four fields raised an event.
enum class SheetField { Title, Notes, CustomLabel, Time };

struct TasksState {
  std::set<std::string> selected_labels;
  // The task sheet's working copy; the next four mean nothing without it.
  std::optional<mail_core::tasks::TaskItem> editor;
  base::CivilTime editor_day;
  base::CivilTime calendar_month;
  bool editing_existing = false;
  bool has_due = false;
  // The working copy's status when the sheet was prepared: only a change of it stamps the save.
  mail_core::tasks::TaskStatus prepared_status = mail_core::tasks::TaskStatus::todo;
  gui::Entity<input::TextInput> title_input;         // multi-line, one row, 21 points on 28
  gui::Entity<input::TextInput> notes_input;         // multi-line, two rows
  gui::Entity<input::TextInput> custom_label_input;  // single line
  gui::Entity<input::TextInput> time_input;          // single line
  // The open card menu: the task's id and the pointer's window position at the press.
  std::optional<std::pair<std::string, gui::Point>> card_menu;
  uint64_t priority_revision = 0;
  std::optional<mail_core::tasks::PriorityContext> priority_cache;
  std::shared_ptr<const BoardOrder> board_order;
  std::optional<mail_core::tasks::TaskItem> pending_draft;
  CardSizes card_sizes = std::make_shared<std::map<std::string, gui::Size>>();
  std::optional<std::string> dragging;
  std::optional<std::pair<std::string, uint64_t>> landed;
  uint64_t landing_count = 0;
  bool why_open = false;
  TaskSort sort = TaskSort::Priority;
  std::vector<gui::Subscription> subscriptions;
  // Each column's scroll position, read to stand a measured box in for the cards out of view.
  std::array<gui::ScrollHandle, 4> column_scroll;
  // Focused while the card menu is open, so that "escape" reaches the board and closes it.
  gui::FocusHandle menu_focus = gui::FocusHandle::create();

  // Made once, with MailApp; the subscriptions hold `app` weakly.
  static TasksState create(gui::App& cx, gui::WeakEntity<app::MailApp> app);
};

}  // namespace corvenzo::views::tasks
