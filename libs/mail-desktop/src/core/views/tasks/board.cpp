/*
 * Holds the task board's rules for sorting, labels, due dates, senders and column texts, without
 * drawing anything. label_look is the base of the label code: it maps a label to a known kind,
 * colour and rank, and both label_before and labels_in_order sort by that rank. Several tables are
 * indexed by an enum's underlying value, so their rows must stay in the enum's order. No function
 * keeps state between calls; filtering and ordering work on the lists passed in.
 */
#include "corvenzo/views/tasks/board.hpp"

#include <algorithm>
#include <limits>

#include "base/unicode.hpp"
#include "corvenzo/i18n/catalog.hpp"

namespace corvenzo::views::tasks {

using i18n::source;

std::string_view sort_title(TaskSort sort) {
  switch (sort) {
    case TaskSort::Priority:
      return source("Priorità");
    case TaskSort::DueDate:
      return source("Scadenza");
    case TaskSort::Recent:
      return source("Recenti");
  }
  return {};
}

void order_by(std::vector<TaskPair>& pairs, TaskSort sort) {
  // Priority has no branch: the pairs keep the order they arrived in. The other sorts are stable,
  // so that order also breaks their ties.
  if (sort == TaskSort::DueDate) {
    // The largest moment stands for a missing due date, which puts undated tasks last.
    constexpr base::UtcInstant kLast{std::numeric_limits<int64_t>::max(), 999'999'999};
    std::stable_sort(pairs.begin(), pairs.end(), [&](const TaskPair& a, const TaskPair& b) {
      return a.first.dueDate.value_or(kLast) < b.first.dueDate.value_or(kLast);
    });
  } else if (sort == TaskSort::Recent) {
    // Newest first, hence the swapped operands in the comparison. A task without a source date is
    // placed by when it was created.
    const auto key = [](const TaskItem& t) { return t.sourceDate.value_or(t.createdAt); };
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const TaskPair& a, const TaskPair& b) { return key(b.first) < key(a.first); });
  }
}

namespace {

struct Kind {
  std::string_view title;
  std::string_view color;
};
// In the order of TaskLabel; the rank is the index.
constexpr std::array<Kind, 10> kKinds{{
    {source("Cliente"), "#4C6FFF"},
    {source("Preventivo"), "#34A181"},
    {source("Fattura/Pagamento"), "#E5484D"},
    {source("Assistenza"), "#F2994A"},
    {source("Ordine"), "#0EA5B7"},
    {source("Fornitore"), "#8E6E53"},
    {source("Amministrazione"), "#6B7280"},
    {source("Appuntamento"), "#B15CF0"},
    {source("Interno"), "#64748B"},
    {source("Personale"), "#D6409F"},
}};

// Bytes a UTF-8 sequence that starts with this byte takes; a stray byte counts as one.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  // Also catches 0xF8 and above, which start no valid sequence and count as one byte.
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// Labels that match no known kind all share one colour and one rank, so among themselves they are
// told apart only by their text.
LabelLook label_look(std::string_view label) {
  const auto kind = mail_core::tasks::loose(label);
  if (!kind) return {std::nullopt, kCustomLabelColor, kCustomLabelRank};
  const auto index = static_cast<size_t>(*kind);
  return {kind, kKinds[index].color, static_cast<int>(index)};
}

std::string_view kind_title(TaskLabel kind) {
  // There is no range check, so each TaskLabel value needs its row in kKinds.
  return kKinds[static_cast<size_t>(kind)].title;
}

std::string capitalize_pieces(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  size_t start = 0;
  while (true) {
    // Without another space, find gives npos; the min turns that into the end of the text, which
    // ends the loop after this piece. Empty pieces still write their space, so "a  b" becomes "A
    // B" with both spaces kept.
    const size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      // Upper-casing needs the whole first character, not its first byte: "è" takes two. The min
      // keeps a sequence cut off at the end of the piece within bounds.
      const size_t first = std::min(sequence_length(static_cast<unsigned char>(piece[0])), piece.size());
      out += base::unicode::to_upper(piece.substr(0, first));
      out += piece.substr(first);
    }
    if (end == text.size()) break;
    out += ' ';
    start = end + 1;
  }
  return out;
}

bool label_before(std::string_view a, std::string_view b) {
  const int ra = label_look(a).rank, rb = label_look(b).rank;
  if (ra != rb) return ra < rb;
  return a < b;  // bytes, then length: a prefix sorts first
}

std::vector<std::string> labels_in_order(const std::vector<TaskItem>& tasks) {
  // The set removes duplicates and yields the labels in byte order. The stable sort by rank below
  // keeps that order within a rank, so the result agrees with label_before while each rank is
  // looked up only once.
  std::set<std::string> distinct;
  for (const auto& t : tasks)
    distinct.insert(t.labels.begin(), t.labels.end());
  std::vector<std::pair<int, std::string>> ranked;
  ranked.reserve(distinct.size());
  for (const auto& l : distinct)
    ranked.emplace_back(label_look(l).rank, l);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(ranked.size());
  for (auto& [rank, label] : ranked)
    out.push_back(std::move(label));
  return out;
}

std::vector<TaskItem> filter_by_labels(const std::vector<TaskItem>& tasks,
                                       const std::set<std::string>& selected) {
  // Nothing selected means no filter. Otherwise one shared label is enough, compared by exact
  // text.
  if (selected.empty()) return tasks;
  std::vector<TaskItem> out;
  for (const auto& t : tasks)
    if (std::any_of(t.labels.begin(), t.labels.end(),
                    [&](const std::string& l) { return selected.contains(l); }))
      out.push_back(t);
  return out;
}

DueState due_state(const TaskItem& task, base::UtcInstant now) {
  // Finished tasks are never flagged, however old their due date.
  if (task.status == TaskStatus::done || !task.dueDate) return DueState::Normal;
  // Strictly earlier: a task due exactly now is not overdue yet.
  if (*task.dueDate < now) return DueState::Overdue;
  if (*task.dueDate < now.plus_seconds(kSoonSeconds)) return DueState::Soon;
  return DueState::Normal;
}

DueDay due_day(base::UtcInstant due, base::UtcInstant now, const base::LocalZone& zone) {
  // Compares local calendar days rather than elapsed hours: at 23:30, something due at 00:30 is
  // already Tomorrow though only an hour away.
  const auto day = [&](base::UtcInstant t) {
    const base::CivilTime c = zone.to_local(t);
    return base::days_from_civil(c.year, c.month, c.day);
  };
  switch (day(due) - day(now)) {
    case 0:
      return DueDay::Today;
    case 1:
      return DueDay::Tomorrow;
    case -1:
      return DueDay::Yesterday;
    default:
      return DueDay::Other;
  }
}

// Gives the display name of the first entry that contains an address. If none does, the whole text
// comes back unchanged.
std::string source_sender(std::string_view source_from) {
  using mail_core::models::MailAddress;
  size_t start = 0;
  while (start <= source_from.size()) {
    const size_t end = std::min(source_from.find_first_of(",;", start), source_from.size());
    const std::string_view piece = base::unicode::trim(source_from.substr(start, end - start));
    const size_t open = piece.find('<');
    // A "<" with no ">" after it is not treated as a name and address pair; the whole piece is
    // then tested as an address.
    const size_t close = open == std::string_view::npos ? std::string_view::npos : piece.find('>', open);
    MailAddress address;
    if (close != std::string_view::npos) {
      std::string name(base::unicode::trim(piece.substr(0, open)));
      // The size test keeps a lone quote from counting as both ends, where size() - 2 would wrap
      // around. A name of just two quotes becomes empty and is not set.
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
      if (!name.empty()) address.name = std::move(name);
      address.address = std::string(base::unicode::trim(piece.substr(open + 1, close - open - 1)));
    } else {
      address.address = std::string(piece);
    }
    // A piece without "@" names no address (a display text alone, or half of a quoted name).
    if (address.address.find('@') != std::string::npos) return address.display_name();
    start = end + 1;
  }
  return std::string(source_from);
}

std::string_view status_title(TaskStatus status) {
  switch (status) {
    case TaskStatus::todo:
      return source("Da fare");
    case TaskStatus::doing:
      return source("In corso");
    case TaskStatus::waiting:
      return source("In attesa");
    case TaskStatus::done:
      return source("Fatto");
  }
  return {};
}

std::string_view status_empty_text(TaskStatus status) {
  switch (status) {
    case TaskStatus::todo:
      return source("Niente da fare");
    case TaskStatus::doing:
      return source("Trascina qui ciò su cui stai lavorando");
    case TaskStatus::waiting:
      return source("In attesa di risposta da altri");
    case TaskStatus::done:
      return source("I completati restano qui 14 giorni");
  }
  return {};
}

std::string_view status_name(TaskStatus status) {
  // Indexed by the status value, so the order must follow TaskStatus. Unlike status_title, these
  // names do not pass through source.
  static constexpr std::array<std::string_view, 4> kNames{"todo", "doing", "waiting", "done"};
  return kNames[static_cast<size_t>(status)];
}

std::string_view status_menu_name(TaskStatus status) {
  static constexpr std::array<std::string_view, 4> kNames{"Todo", "Doing", "Waiting", "Done"};
  return kNames[static_cast<size_t>(status)];
}

std::string_view tier_name(Tier tier) {
  switch (tier) {
    case Tier::one:
      return source("Critica");
    case Tier::two:
      return source("Alta");
    case Tier::three:
      return source("Media");
    case Tier::four:
      return source("Bassa");
  }
  return {};
}

int lit_bars(Tier tier) {
  // A tier with underlying value n lights 4 - n bars, so renumbering Tier changes the display.
  return 4 - static_cast<int>(tier);
}

}  // namespace corvenzo::views::tasks
