#pragma once
// Message filters: the criteria by which the mailbox views narrow a message list, their translation into
// SQL conditions over the `message` table, and the named filters that the user keeps.
//
// The SQL text built here is shared with the agent tool server, which builds its queries with the same
// functions, so its exact form is a contract: user text only ever reaches a query as a bound value.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/time.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/message.hpp"

namespace mail_core::filter {

enum class Period { Any, Today, Week, Month, Quarter, Year, OlderThanMonth, OlderThanYear };
enum class ReadState { Any, Unread, Read };

}  // namespace mail_core::filter

template <>
struct base::codec::EnumTraits<mail_core::filter::Period> {
  using E = mail_core::filter::Period;
  static constexpr std::array<std::pair<E, std::string_view>, 8> values{{
      {E::Any, "any"},
      {E::Today, "today"},
      {E::Week, "week"},
      {E::Month, "month"},
      {E::Quarter, "quarter"},
      {E::Year, "year"},
      {E::OlderThanMonth, "olderThanMonth"},
      {E::OlderThanYear, "olderThanYear"},
  }};
};

template <>
struct base::codec::EnumTraits<mail_core::filter::ReadState> {
  using E = mail_core::filter::ReadState;
  static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
      {E::Any, "any"},
      {E::Unread, "unread"},
      {E::Read, "read"},
  }};
};

namespace mail_core::filter {

// The instants that delimit a period: start included, end excluded; absent means unbounded.
struct PeriodBounds {
  std::optional<UtcInstant> start;
  std::optional<UtcInstant> end;
  bool operator==(const PeriodBounds&) const = default;
};

// Rolling windows that end at `now`, except Today, which starts at the local midnight of `now`'s day in
// `zone` (the process's local zone unless given). A local midnight that the clocks skip gives a start one
// day before `now`.
PeriodBounds bounds(Period period, UtcInstant now);
PeriodBounds bounds(Period period, UtcInstant now, const LocalZone& zone);

// A LIKE pattern, for use with ESCAPE '\', that matches any value containing `text`.
std::string like_pattern(std::string_view text);

// Address terms: the pieces between commas and semicolons, trimmed of white space, empty ones dropped.
std::vector<std::string> address_terms(std::string_view text);
// Word terms: the maximal runs of letters and digits; everything else separates them. A term never holds
// a double quotation mark, so it can be quoted into a full-text expression as it is.
std::vector<std::string> word_terms(std::string_view text);
// A full-text expression in which every word term of `text` must begin some indexed word; empty when the
// text has no term.
std::string prefix_match_expression(std::string_view text);

struct MessageFilter {
  std::string from;     // sender terms, separated by commas or semicolons
  std::string to;       // recipient terms (To or Cc), separated by commas or semicolons
  std::string subject;  // one text that the subject must contain
  std::string words;    // words that must all begin an indexed word
  std::string without;  // words none of which may occur as a whole indexed word
  Period period = Period::Any;
  ReadState read = ReadState::Any;
  bool flagged = false;
  bool attachments = false;
  bool unanswered = false;
  std::optional<std::string> label;  // a label id; an empty id is no criterion

  // The number of criteria in force (0 to 11); 0 exactly when the filter's SQL (store/queries.hpp) is empty.
  size_t active_count() const;

  bool operator==(const MessageFilter&) const = default;

  static constexpr std::string_view kTypeName = "MessageFilter";
  static const auto& fields() {
    using codec::field;
    using F = MessageFilter;
    static const auto t = codec::table<F>(
        field("from", &F::from).with_default({}), field("to", &F::to).with_default({}),
        field("subject", &F::subject).with_default({}), field("words", &F::words).with_default({}),
        field("without", &F::without).with_default({}), field("period", &F::period).with_default(Period::Any),
        field("read", &F::read).with_default(ReadState::Any),
        field("flagged", &F::flagged).with_default(false),
        field("attachments", &F::attachments).with_default(false),
        field("unanswered", &F::unanswered).with_default(false), field("label", &F::label));
    return t;
  }
};

struct SavedFilter {
  std::string id;
  std::string name;
  MessageFilter filter;
  std::optional<models::FolderRole> folder;  // the folder role it is tied to, if any
  std::vector<std::string> accounts;         // the accounts it is tied to; empty: none

  // A saved filter with a fresh record id, tied to no folder role and no account.
  static SavedFilter create(std::string name, MessageFilter filter);

  bool operator==(const SavedFilter&) const = default;

  static constexpr std::string_view kTypeName = "SavedFilter";
  static const auto& fields() {
    using codec::field;
    using S = SavedFilter;
    static const auto t =
        codec::table<S>(field("id", &S::id), field("name", &S::name),
                        field("filter", &S::filter).with_default(MessageFilter{}),
                        field("folder", &S::folder), field("accounts", &S::accounts).with_default({}));
    return t;
  }
};

}  // namespace mail_core::filter
