#pragma once
// Tasks (to-dos) and the prioritiser that scores them from 0 to 100, explains the score in at most three
// Italian reasons and puts them in one of four tiers.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/time.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/message.hpp"

namespace mail_core::tasks {

enum class TaskStatus { todo, doing, waiting, done };
enum class TaskPriority { low, normal, high, urgent };

}  // namespace mail_core::tasks

template <>
struct base::codec::EnumTraits<mail_core::tasks::TaskStatus> {
  using E = mail_core::tasks::TaskStatus;
  static constexpr std::array<std::pair<E, std::string_view>, 4> values{
      {{E::todo, "todo"}, {E::doing, "doing"}, {E::waiting, "waiting"}, {E::done, "done"}}};
};
template <>
struct base::codec::EnumTraits<mail_core::tasks::TaskPriority> {
  using E = mail_core::tasks::TaskPriority;
  static constexpr std::array<std::pair<E, std::string_view>, 4> values{
      {{E::low, "low"}, {E::normal, "normal"}, {E::high, "high"}, {E::urgent, "urgent"}}};
};

namespace mail_core::tasks {

inline constexpr std::string_view kCreatedByUser = "Tu";

struct TaskItem {
  std::string id;
  std::string title;
  std::string notes;
  TaskStatus status = TaskStatus::todo;
  TaskPriority priority = TaskPriority::normal;
  std::vector<std::string> labels;
  std::optional<UtcInstant> dueDate;
  std::optional<int64_t> estimatedMinutes;
  std::optional<std::string> sourceMessageId;
  std::optional<std::string> accountId;
  std::optional<std::string> sourceSubject;
  std::optional<std::string> sourceFrom;
  std::optional<UtcInstant> sourceDate;
  std::string createdBy;
  UtcInstant createdAt;
  UtcInstant updatedAt;
  std::optional<UtcInstant> completedAt;
  double sortOrder = 0;

  // A new to-do: fresh id, empty notes, todo, normal, no labels, both stamps `now`, and a sort order of `now`
  // in whole milliseconds, as seconds.
  static TaskItem new_at(std::string title, std::string createdBy, UtcInstant now);
  // The task with its source taken from a message (id, account, subject, date and the sender as display
  // text).
  static TaskItem with_source(TaskItem task, const models::MailMessage& message);

  bool operator==(const TaskItem&) const = default;

  static constexpr std::string_view kTypeName = "TaskItem";
  static const auto& fields() {
    using codec::field;
    using T = TaskItem;
    static const auto t = codec::table<T>(
        field("id", &T::id), field("title", &T::title), field("notes", &T::notes),
        field("status", &T::status), field("priority", &T::priority), field("labels", &T::labels),
        field("dueDate", &T::dueDate), field("estimatedMinutes", &T::estimatedMinutes),
        field("sourceMessageId", &T::sourceMessageId), field("accountId", &T::accountId),
        field("sourceSubject", &T::sourceSubject), field("sourceFrom", &T::sourceFrom),
        field("sourceDate", &T::sourceDate), field("createdBy", &T::createdBy),
        field("createdAt", &T::createdAt), field("updatedAt", &T::updatedAt),
        field("completedAt", &T::completedAt), field("sortOrder", &T::sortOrder));
    return t;
  }
};

enum class TaskLabel {
  Cliente,
  Preventivo,
  Pagamento,
  Assistenza,
  Ordine,
  Fornitore,
  Amministrazione,
  Appuntamento,
  Interno,
  Personale
};

// The known label a free text names (trimmed, lower-cased, compared whole with the keywords), or none.
std::optional<TaskLabel> loose(std::string_view text);
double label_weight(TaskLabel label);
// The title a label reason uses; none for the labels that give no reason.
std::optional<std::string_view> reason_title(TaskLabel label);

struct PriorityContext {
  std::map<std::string, int64_t> sent_counts;  // lower-case address -> mails the user sent to it
  UtcInstant now;
};

struct Factor {
  std::string name;
  double value = 0;
  double weight = 0;
  bool operator==(const Factor&) const = default;
};

enum class Tier { one = 1, two = 2, three = 3, four = 4 };

struct Assessment {
  std::vector<Factor> factors;
  std::vector<std::string> reasons;  // at most three, most telling first
  int64_t score = 0;
  Tier tier = Tier::four;
};

class TaskPrioritizer {
 public:
  // Local calendar dates ("Scade oggi", "Scade domani") are those of `zone`.
  static Assessment assess(const TaskItem& task, const PriorityContext& context, const LocalZone& zone);
  static Assessment assess(const TaskItem& task, const PriorityContext& context) {
    return assess(task, context, local_zone());
  }
  // Every task with its assessment, most pressing first: higher score, then a due date before none and the
  // earlier due date, then the earlier creation; otherwise input order.
  static std::vector<std::pair<TaskItem, Assessment>> sorted(const std::vector<TaskItem>& tasks,
                                                             const PriorityContext& context,
                                                             const LocalZone& zone);
  static std::vector<std::pair<TaskItem, Assessment>> sorted(const std::vector<TaskItem>& tasks,
                                                             const PriorityContext& context) {
    return sorted(tasks, context, local_zone());
  }
};

}  // namespace mail_core::tasks

namespace mail_core::tasks {

// "P2 · Alta": the tier's number and its Italian name, as the tool server and the desktop show it.
std::string tier_label(Tier tier);

}  // namespace mail_core::tasks
