/*
 * Ranks tasks and explains the ranking in Italian. TaskPrioritizer::assess works out five factors
 * between 0 and 1 from due date, labels and priority, mails sent to the contact, waiting time and
 * estimated effort, weights them into a score, adjusts it for status and lateness, and derives a
 * tier and up to three reasons. TaskPrioritizer::sorted applies this to a list and orders it. The
 * other functions create tasks, tie them to a source message and map free label text to known
 * labels. The current time is passed in by the caller.
 */
#include "mail_core/tasks.hpp"

#include <algorithm>
#include <cmath>

#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/ids.hpp"

namespace mail_core::tasks {

namespace {

// (a - b) in whole milliseconds, truncated towards zero, as the prioritiser measures spans.
int64_t millis_between(UtcInstant a, UtcInstant b) {
  // The product is formed in 128 bits because nanoseconds overflow 64 bits after roughly 292
  // years. Truncation means that a due time missed by half a millisecond still gives 0 and is not
  // yet overdue.
  __int128 ns = static_cast<__int128>(a.seconds - b.seconds) * 1'000'000'000 +
                (static_cast<int64_t>(a.nanos) - static_cast<int64_t>(b.nanos));
  return static_cast<int64_t>(ns / 1'000'000);
}

double priority_weight(TaskPriority p) {
  switch (p) {
    case TaskPriority::low:
      return 0.15;
    case TaskPriority::normal:
      return 0.45;
    case TaskPriority::high:
      return 0.75;
    case TaskPriority::urgent:
      return 1.0;
  }
  return 0.45;
}

struct Keywords {
  TaskLabel label;
  // Rows with fewer than eight words are filled up with empty views, which loose has to skip.
  std::array<std::string_view, 8> words;
};
constexpr Keywords kKeywords[] = {
    {TaskLabel::Cliente, {"client", "cliente", "clienti", "customer"}},
    {TaskLabel::Preventivo, {"quote", "offerta", "estimate", "preventivo", "preventivi"}},
    {TaskLabel::Pagamento,
     {"fattura", "fatture", "invoice", "payment", "pagamento", "pagamenti", "sollecito",
      "fattura/pagamento"}},
    {TaskLabel::Assistenza, {"ticket", "repair", "support", "supporto", "assistenza", "riparazione"}},
    {TaskLabel::Ordine, {"order", "ordine", "ordini", "acquisto", "purchase"}},
    {TaskLabel::Fornitore, {"vendor", "supplier", "fornitore", "fornitori"}},
    {TaskLabel::Amministrazione, {"admin", "administration", "amministrazione"}},
    {TaskLabel::Appuntamento, {"meeting", "riunione", "appointment", "appuntamento"}},
    {TaskLabel::Interno, {"interno", "internal"}},
    {TaskLabel::Personale, {"personal", "personale"}},
};

// The first address of a "name <address>, ..." text that holds an "@", lower-cased.
std::optional<std::string> first_contact(std::string_view text) {
  // Pieces are cut at commas and semicolons before brackets are looked at. A comma inside a
  // display name is harmless as long as the part before it has no "@": that piece is passed over
  // and the next one holds the address. A piece without brackets is taken whole.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = unicode::trim(text.substr(start, end - start));
    std::string_view address = piece;
    size_t lt = piece.rfind('<');
    size_t gt = piece.rfind('>');
    if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
      address = unicode::trim(piece.substr(lt + 1, gt - lt - 1));
    }
    if (address.find('@') != std::string_view::npos) return unicode::to_lower(address);
    start = end + 1;
  }
  return std::nullopt;
}

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Reason {
  // The weight ranks the reasons against each other and does not enter the score.
  std::string text;
  double weight;
};

}  // namespace

TaskItem TaskItem::new_at(std::string title, std::string createdBy, UtcInstant now) {
  TaskItem t;
  t.id = models::new_id();
  t.title = std::move(title);
  t.createdBy = std::move(createdBy);
  t.createdAt = now;
  t.updatedAt = now;
  // The creation time in seconds, with milliseconds as the fraction, so later tasks get larger
  // values.
  t.sortOrder = static_cast<double>(now.unix_millis()) / 1000.0;
  return t;
}

TaskItem TaskItem::with_source(TaskItem task, const models::MailMessage& message) {
  task.sourceMessageId = message.id;
  task.accountId = message.accountId;
  task.sourceSubject = message.subject;
  task.sourceDate = message.date;
  models::MailAddress from = message.from();
  // The "name <address>" form is the one first_contact takes apart again when the task is
  // assessed.
  if (from.name && !from.name->empty()) {
    task.sourceFrom = *from.name + " <" + from.address + ">";
  } else {
    task.sourceFrom = from.address;
  }
  return task;
}

// The whole trimmed text must equal a keyword: "Clienti" is recognised, "clienti nuovi" is not.
std::optional<TaskLabel> loose(std::string_view text) {
  std::string key = unicode::to_lower(unicode::trim(text));
  for (const auto& k : kKeywords) {
    for (std::string_view w : k.words) {
      // Without the empty check, a blank label would equal the filler entries and come out as the
      // first row, Cliente.
      if (!w.empty() && w == key) return k.label;
    }
  }
  return std::nullopt;
}

double label_weight(TaskLabel label) {
  switch (label) {
    case TaskLabel::Cliente:
      return 0.65;
    case TaskLabel::Preventivo:
      return 0.75;
    case TaskLabel::Pagamento:
      return 0.85;
    case TaskLabel::Assistenza:
      return 0.70;
    case TaskLabel::Ordine:
      return 0.55;
    case TaskLabel::Fornitore:
      return 0.40;
    case TaskLabel::Amministrazione:
      return 0.45;
    case TaskLabel::Appuntamento:
      return 0.60;
    case TaskLabel::Interno:
      return 0.30;
    case TaskLabel::Personale:
      return 0.25;
  }
  return 0.40;
}

// Labels without a title still raise the importance; they are just not named among the reasons.
std::optional<std::string_view> reason_title(TaskLabel label) {
  switch (label) {
    case TaskLabel::Cliente:
      return "Cliente";
    case TaskLabel::Preventivo:
      return "Preventivo";
    case TaskLabel::Pagamento:
      return "Fattura/Pagamento";
    case TaskLabel::Assistenza:
      return "Assistenza";
    case TaskLabel::Appuntamento:
      return "Appuntamento";
    default:
      return std::nullopt;
  }
}

Assessment TaskPrioritizer::assess(const TaskItem& task, const PriorityContext& ctx, const LocalZone& zone) {
  std::vector<Reason> reasons;

  // 1. Urgency.
  double urgency = 0.15;
  bool overdue = false;
  int64_t days_overdue = 0;
  if (task.dueDate) {
    double hours = static_cast<double>(millis_between(*task.dueDate, ctx.now)) / 3'600'000.0;
    if (hours < 0) {
      urgency = 1.0;
      overdue = true;
      // Started days count in full: 30 hours late is 1.25 days, rounded up to "Scaduto da 2
      // giorni", while 5 hours late gives 1 and plain "Scaduto".
      days_overdue = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(hours / -24.0)));
      reasons.push_back(
          {days_overdue >= 2 ? "Scaduto da " + std::to_string(days_overdue) + " giorni" : "Scaduto", 44});
    } else {
      // Urgency is 1.0 at the due time, 0.5 at 36 hours before it and a third at 72. From 204
      // hours on it rests at 0.15, the value of a task without a due date.
      urgency = std::max(1.0 / (hours / 36.0 + 1.0), 0.15);
      CivilTime due = zone.to_local(*task.dueDate);
      CivilTime today = zone.to_local(ctx.now);
      // Today and tomorrow are calendar days in the given zone, not spans of hours: at 23:00, a
      // task due at 01:00 is due tomorrow.
      int64_t due_day = days_from_civil(due.year, due.month, due.day);
      int64_t this_day = days_from_civil(today.year, today.month, today.day);
      std::string text;
      if (due_day == this_day) {
        text = "Scade oggi";
      } else if (due_day == this_day + 1) {
        text = "Scade domani";
      } else {
        text = "Scade il " + std::to_string(due.day) + " " + kMonths[due.month - 1];
      }
      reasons.push_back({std::move(text), 34 * urgency});
    }
  }

  // 2. Importance.
  std::optional<TaskLabel> label;
  for (const auto& text : task.labels) {
    auto l = loose(text);
    // Texts that are not recognised are ignored. The heaviest label wins, and of two equally heavy
    // ones the later.
    if (l && (!label || label_weight(*l) >= label_weight(*label))) label = l;
  }
  double lw = label ? label_weight(*label) : 0.40;
  // A high priority task labelled Pagamento gets 0.4 * 0.85 + 0.6 * 0.75 = 0.79.
  double importance = 0.4 * lw + 0.6 * priority_weight(task.priority);
  // These weights are the points each part adds to the score: 30 * 0.6 * 0.75 = 13.5 for high, 30
  // * 0.6 = 18 for urgent, and 30 * 0.4 = 12 times the label weight. Change them together with the
  // formula.
  if (task.priority == TaskPriority::high) reasons.push_back({"Priorità alta", 13.5});
  if (task.priority == TaskPriority::urgent) reasons.push_back({"Priorità urgente", 18});
  if (label) {
    if (auto title = reason_title(*label)) reasons.push_back({"Etichetta " + std::string(*title), 12 * lw});
  }

  // 3. Relationship.
  double relationship = 0;
  if (task.sourceFrom) {
    if (auto contact = first_contact(*task.sourceFrom)) {
      int64_t n = 0;
      // The contact is in lower case, so the keys of sent_counts must be too. A negative count is
      // treated as zero, which keeps the logarithm defined.
      if (auto it = ctx.sent_counts.find(*contact); it != ctx.sent_counts.end())
        n = std::max<int64_t>(0, it->second);
      // Grows quickly at first and levels off: 3 mails give log2(4) / 5 = 0.4, and 31 or more give
      // 1.0.
      relationship = std::min(std::log2(static_cast<double>(n) + 1), 5.0) / 5.0;
      if (n >= 3) {
        reasons.push_back({"Contatto abituale (" + std::to_string(n) + " email inviate)", 14 * relationship});
      }
    }
  }

  // 4. Waiting.
  double waiting = 0;
  // A task that waits for others earns nothing for its age. Otherwise age runs from the source
  // mail's date, or from creation without one, and is full after seven days; a date in the future
  // counts as zero.
  if (task.status != TaskStatus::waiting) {
    UtcInstant ref = task.sourceDate ? *task.sourceDate : task.createdAt;
    double days = std::max(0.0, static_cast<double>(millis_between(ctx.now, ref)) / 86'400'000.0);
    waiting = std::min(days / 7.0, 1.0);
    if (days >= 2) {
      reasons.push_back(
          {"Aspetta da " + std::to_string(static_cast<int64_t>(days)) + " giorni", 12 * waiting});
    }
  }

  // 5. Speed.
  double speed = 0;
  if (task.estimatedMinutes) {
    int64_t m = *task.estimatedMinutes;
    if (m <= 10) {
      speed = 1.0;
      reasons.push_back({"Veloce: circa " + std::to_string(m) + " min", 10});
    } else if (m <= 30) {
      speed = 0.5;
    }
  }

  // 6-8. Score.
  double s = 34 * urgency + 30 * importance + 14 * relationship + 12 * waiting + 10 * speed;
  // The five weights add up to 100, so the sum stays within that before the status and lateness
  // adjustments.
  switch (task.status) {
    case TaskStatus::todo:
      break;
    case TaskStatus::doing:
      s += 6;
      reasons.push_back({"Già in corso", 6});
      break;
    case TaskStatus::waiting:
      s *= 0.45;
      reasons.push_back({"In attesa di altri", 0});
      break;
    case TaskStatus::done:
      s = 0;
      break;
  }
  // Added after the status step, so the waiting factor of 0.45 does not shrink it. One day late
  // adds 13, three days 19, and four or more the maximum of 20.
  if (overdue) s += std::min(3.0 * static_cast<double>(days_overdue) + 10.0, 20.0);

  Assessment a;
  a.score = static_cast<int64_t>(std::round(std::clamp(s, 0.0, 100.0)));
  // Done is tested before the score bands, so a finished task is in the lowest tier whatever its
  // score.
  if (task.status == TaskStatus::done) {
    a.tier = Tier::four;
  } else if (a.score >= 65) {
    a.tier = Tier::one;
  } else if (a.score >= 45) {
    a.tier = Tier::two;
  } else if (a.score >= 28) {
    a.tier = Tier::three;
  } else {
    a.tier = Tier::four;
  }
  // The shares repeat the weights of the score formula divided by 100 and have to be changed along
  // with it.
  a.factors = {{"Urgenza", urgency, 0.34},
               {"Importanza", importance, 0.30},
               {"Relazione", relationship, 0.14},
               {"Attesa", waiting, 0.12},
               {"Rapidità", speed, 0.10}};
  // Equal weights keep the order in which the reasons were added. "In attesa di altri" has weight
  // 0 and sorts last, so it shows only when fewer than three other reasons exist.
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const Reason& x, const Reason& y) { return x.weight > y.weight; });
  for (size_t i = 0; i < reasons.size() && i < 3; ++i)
    a.reasons.push_back(reasons[i].text);
  return a;
}

std::vector<std::pair<TaskItem, Assessment>> TaskPrioritizer::sorted(const std::vector<TaskItem>& tasks,
                                                                     const PriorityContext& ctx,
                                                                     const LocalZone& zone) {
  std::vector<std::pair<TaskItem, Assessment>> out;
  out.reserve(tasks.size());
  // Each task is assessed once before sorting, so the comparison works on fixed scores.
  for (const auto& t : tasks)
    out.emplace_back(t, assess(t, ctx, zone));
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    if (x.second.score != y.second.score) return x.second.score > y.second.score;
    const auto& dx = x.first.dueDate;
    const auto& dy = y.first.dueDate;
    // At equal scores, tasks with a due date come before those without, then the earlier date,
    // then the older task. Full ties keep their input order.
    if (dx.has_value() != dy.has_value()) return dx.has_value();
    if (dx && *dx != *dy) return *dx < *dy;
    return x.first.createdAt < y.first.createdAt;
  });
  return out;
}

}  // namespace mail_core::tasks

namespace mail_core::tasks {

std::string tier_label(Tier tier) {
  std::string_view name;
  switch (tier) {
    case Tier::one:
      name = "Critica";
      break;
    case Tier::two:
      name = "Alta";
      break;
    case Tier::three:
      name = "Media";
      break;
    case Tier::four:
      name = "Bassa";
      break;
  }
  // The digit is the enumerator's own number, so renumbering Tier would change the visible label.
  return "P" + std::to_string(static_cast<int>(tier)) + " · " + std::string(name);
}

}  // namespace mail_core::tasks
