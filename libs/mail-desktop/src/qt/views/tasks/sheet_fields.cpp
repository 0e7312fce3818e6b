// What the task sheet's four fields do when they change.
#include "corvenzo/views/tasks/tasks.hpp"

namespace corvenzo::views::tasks {

void on_sheet_field_event(app::MailApp&, SheetField, input::InputEvent, Cx&) {}

}  // namespace corvenzo::views::tasks
