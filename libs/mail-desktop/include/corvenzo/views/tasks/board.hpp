#pragma once
// The tasks board's decisions that need no window: how a label is presented (kind, title, colour, rank) and
// ordered, the label filter, the three sort orders, the due chip's state and day, the sender a card names,
// and the texts of the status columns and the tiers. Texts are Italian source texts; callers translate them.
//
//   auto shown = tasks::filter_by_labels(app.data().tasks, state.selected_labels);
//   auto pairs = TaskPrioritizer::sorted(shown, context);
//   tasks::order_by(pairs, TaskSort::DueDate);

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "mail_core/tasks.hpp"

namespace corvenzo::views::tasks {

using mail_core::tasks::Assessment;
using mail_core::tasks::TaskItem;
using mail_core::tasks::TaskLabel;
using mail_core::tasks::TaskStatus;
using mail_core::tasks::Tier;
using TaskPair = std::pair<TaskItem, Assessment>;

// ---- Sorting

enum class TaskSort { Priority, DueDate, Recent };
inline constexpr std::array<TaskSort, 3> kSorts{TaskSort::Priority, TaskSort::DueDate, TaskSort::Recent};
// The segment's source text.
std::string_view sort_title(TaskSort sort);
// Reorders the prioritiser's list, keeping its order among equal keys: Priority leaves it; DueDate puts the
// earliest due first and the undated last; Recent puts the newest source date (or creation, without a source)
// first.
void order_by(std::vector<TaskPair>& pairs, TaskSort sort);

// ---- Labels

// How a label text is shown: its known kind (none for a custom label), its colour text and its rank.
struct LabelLook {
  std::optional<TaskLabel> kind;
  std::string_view color;  // "#" and six hexadecimal digits
  int rank = 99;
};
inline constexpr std::string_view kCustomLabelColor = "#8E8E98";
inline constexpr int kCustomLabelRank = 99;
LabelLook label_look(std::string_view label);
// The source text of a known kind's title ("Fattura/Pagamento" for payments).
std::string_view kind_title(TaskLabel kind);
// A custom label's title: the first character of every piece between single spaces upper-cased by the full
// mapping ("ß" gives "SS"), the rest kept, so runs of spaces stay as they are.
std::string capitalize_pieces(std::string_view text);
// The board's label order: rank, then the text's bytes, a prefix before the longer text.
bool label_before(std::string_view a, std::string_view b);
// Every distinct label text on the tasks, in the label order.
std::vector<std::string> labels_in_order(const std::vector<TaskItem>& tasks);
// The tasks carrying at least one label byte-for-byte equal to a member; every task when the set is empty.
std::vector<TaskItem> filter_by_labels(const std::vector<TaskItem>& tasks,
                                       const std::set<std::string>& selected);

// ---- Cards

enum class DueState { Normal, Soon, Overdue };
inline constexpr int64_t kSoonSeconds = 172'800;
// Overdue before now, soon within 48 hours, otherwise normal; a done task is always normal.
DueState due_state(const TaskItem& task, base::UtcInstant now);
// The due day against today, in the zone's calendar.
enum class DueDay { Today, Tomorrow, Yesterday, Other };
DueDay due_day(base::UtcInstant due, base::UtcInstant now, const base::LocalZone& zone);

// The display name of the first address in a sender text (split at "," and ";", each piece a name with an
// address in angle brackets or a bare address); the text itself when no address reads.
std::string source_sender(std::string_view source_from);

// The columns in board order, with their texts and element names.
inline constexpr std::array<TaskStatus, 4> kStatuses{TaskStatus::todo, TaskStatus::doing, TaskStatus::waiting,
                                                     TaskStatus::done};
std::string_view status_title(TaskStatus status);
std::string_view status_empty_text(TaskStatus status);
std::string_view status_name(TaskStatus status);       // "todo"
std::string_view status_menu_name(TaskStatus status);  // "Todo"

// The tier's source name ("Critica" for P1) and how many of its three bars are lit (3 for P1, none for P4).
std::string_view tier_name(Tier tier);
int lit_bars(Tier tier);

}  // namespace corvenzo::views::tasks
