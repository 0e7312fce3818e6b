#pragma once
// What passes between the assistant applications ("agents") and the user: drafts waiting in the archive, the
// agents' activity log, and the access the user grants them (the setting "agent.policy").
//
// The desktop application and the agent tool server both read these records from the same archive, so their
// JSON forms are the interface between the two programs.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/codec.hpp"
#include "base/time.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::models {

enum class DraftStatus { pending, opened, discarded, sent };

}  // namespace mail_core::models

namespace mail_core::agents {

enum class AccessMode { off, timed, always };

}  // namespace mail_core::agents

template <>
struct base::codec::EnumTraits<mail_core::models::DraftStatus> {
  using E = mail_core::models::DraftStatus;
  static constexpr std::array<std::pair<E, std::string_view>, 4> values{{
      {E::pending, "pending"},
      {E::opened, "opened"},
      {E::discarded, "discarded"},
      {E::sent, "sent"},
  }};
};

template <>
struct base::codec::EnumTraits<mail_core::agents::AccessMode> {
  using E = mail_core::agents::AccessMode;
  static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
      {E::off, "off"},
      {E::timed, "timed"},
      {E::always, "always"},
  }};
};

namespace mail_core::models {

// The name under which the composer saves the user's own drafts; every other name is an agent's.
inline constexpr std::string_view kUserDraftAgentName = "Tu";

struct AgentDraft {
  std::string id;
  std::string accountId;
  std::string to;  // addresses separated by commas or semicolons
  std::string cc;  // same form; empty when none
  std::string subject;
  std::string body;  // plain text
  std::optional<std::string> inReplyToMessageId;
  std::string agentName;
  UtcInstant createdAt;
  DraftStatus status = DraftStatus::pending;
  // The composer's formatting runs as JSON text, carried without being looked into.
  std::optional<std::string> bodyFormat;

  bool operator==(const AgentDraft&) const = default;

  static constexpr std::string_view kTypeName = "AgentDraft";
  static const auto& fields() {
    using codec::field;
    using D = AgentDraft;
    static const auto t = codec::table<D>(
        field("id", &D::id), field("accountId", &D::accountId), field("to", &D::to), field("cc", &D::cc),
        field("subject", &D::subject), field("body", &D::body),
        field("inReplyToMessageId", &D::inReplyToMessageId), field("agentName", &D::agentName),
        field("createdAt", &D::createdAt), field("status", &D::status),
        // Drafts written before the column existed end without it, in the array form too.
        field("bodyFormat", &D::bodyFormat).with_default(std::nullopt));
    return t;
  }
};

struct AgentAuditEntry {
  std::optional<int64_t> id;  // the archive's row number; absent until stored
  std::string tool;
  std::string summary;
  bool allowed = false;  // false for a refused or failed call, and for one still running
  UtcInstant at;

  bool operator==(const AgentAuditEntry&) const = default;

  static constexpr std::string_view kTypeName = "AgentAuditEntry";
  static const auto& fields() {
    using codec::field;
    using A = AgentAuditEntry;
    static const auto t =
        codec::table<A>(field("id", &A::id), field("tool", &A::tool), field("summary", &A::summary),
                        field("allowed", &A::allowed), field("at", &A::at));
    return t;
  }
};

}  // namespace mail_core::models

namespace mail_core::agents {

// The access granted to agents. Every key has a default, and the default policy (an empty JSON object, or no
// setting at all) grants nothing.
struct AgentAccessPolicy {
  AccessMode mode = AccessMode::off;
  std::optional<UtcInstant> until;
  // Absent: every account is open; a set: only those accounts (an empty set opens none).
  std::optional<std::set<std::string>> allowedAccountIds;
  bool allowDrafts = true;
  bool allowTasks = true;
  bool allowLabels = true;

  // Whether agents have access at `now`. An expired timed grant is not rewritten; it just stops being in
  // force.
  bool is_in_force(UtcInstant now) const;
  // Whether the account is open to agents (exact comparison of ids).
  bool opens_account(std::string_view accountId) const;

  bool operator==(const AgentAccessPolicy&) const = default;

  static constexpr std::string_view kTypeName = "AgentAccessPolicy";
  static const auto& fields() {
    using codec::field;
    using P = AgentAccessPolicy;
    static const auto t =
        codec::table<P>(field("mode", &P::mode).with_default(AccessMode::off),
                        field("until", &P::until).with_default(std::nullopt),
                        field("allowedAccountIds", &P::allowedAccountIds).with_default(std::nullopt),
                        field("allowDrafts", &P::allowDrafts).with_default(true),
                        field("allowTasks", &P::allowTasks).with_default(true),
                        field("allowLabels", &P::allowLabels).with_default(true));
    return t;
  }
};

}  // namespace mail_core::agents
