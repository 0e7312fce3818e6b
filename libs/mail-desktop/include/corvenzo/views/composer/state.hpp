#pragma once
// What a composition is, apart from its window: its kind, the texts that decide whether it changed
// (`Snapshot`), and `ComposerState`, the copy of a composition that an outbox row keeps and that a composer
// opens again when the user takes a queued message back.
//
//   std::string text = composer::write_state(state);       // compact JSON, all 18 keys in order
//   auto back = composer::read_state(text);                // the same record, or the reader's error
//
// The JSON form is a stored format inside outbox rows: its keys and their order must not change. It is
// written and read by the record codec, never by hand.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "mail_core/models/agents.hpp"

namespace corvenzo::views::composer {

enum class ComposeKind { New, Reply, ReplyAll, Forward, Draft };

}  // namespace corvenzo::views::composer

// The variant names as written, case-sensitive.
template <>
struct base::codec::EnumTraits<corvenzo::views::composer::ComposeKind> {
  using E = corvenzo::views::composer::ComposeKind;
  static constexpr std::array<std::pair<E, std::string_view>, 5> values{{
      {E::New, "New"},
      {E::Reply, "Reply"},
      {E::ReplyAll, "ReplyAll"},
      {E::Forward, "Forward"},
      {E::Draft, "Draft"},
  }};
};

namespace corvenzo::views::composer {

namespace codec = base::codec;
using mail_core::models::AgentDraft;

// The seven texts compared for unsaved changes, byte for byte. Attachments, the display flags, the quoted
// text and the scheduled time are left out on purpose: changing only those is no change of content.
struct Snapshot {
  std::string account_id;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::string format;  // the body's runs JSON, empty when it carries no formatting

  bool operator==(const Snapshot&) const = default;
};

// A composition as an outbox row keeps it. The field names are the JSON keys (snake_case, unlike the
// camelCase records nested inside).
struct ComposerState {
  ComposeKind kind = ComposeKind::New;
  std::string account_id;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> body_format;
  std::string quoted;
  bool show_quoted = false;
  bool include_signature = true;
  bool show_cc = false;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::optional<std::string> original_id;
  std::vector<outbox::QueuedFile> attachments;
  std::optional<AgentDraft> draft;
  std::optional<AgentDraft> opened_draft;

  bool operator==(const ComposerState&) const = default;

  static constexpr std::string_view kTypeName = "ComposerState";
  static const auto& fields() {
    using codec::field;
    using S = ComposerState;
    static const auto t =
        codec::table<S>(field("kind", &S::kind), field("account_id", &S::account_id), field("to", &S::to),
                        field("cc", &S::cc), field("bcc", &S::bcc), field("subject", &S::subject),
                        field("body", &S::body), field("body_format", &S::body_format),
                        field("quoted", &S::quoted), field("show_quoted", &S::show_quoted),
                        field("include_signature", &S::include_signature), field("show_cc", &S::show_cc),
                        field("in_reply_to", &S::in_reply_to), field("references", &S::references),
                        field("original_id", &S::original_id), field("attachments", &S::attachments),
                        field("draft", &S::draft), field("opened_draft", &S::opened_draft));
    return t;
  }
};

// What opens a composer; the empty request gives an empty new message. Every text is optional:
// preparation decides what each means for the kind.
struct ComposeRequest {
  std::optional<std::string> message_id;  // the archive message to answer or forward
  std::optional<std::string> draft_id;    // the AgentDraft to open
  std::optional<std::string> account_id;  // the account to send from
  std::optional<std::string> to;
  std::optional<std::string> subject;
  std::optional<std::string> body;      // plain text
  std::optional<std::string> markdown;  // light Markdown; wins over `body`
  std::optional<std::string> ask;       // the first request for the writing assistant
  std::optional<std::string> state;     // a ComposerState JSON text to restore (an outbox item taken back)
  bool open_assistant = false;
  ComposeKind kind = ComposeKind::New;

  bool operator==(const ComposeRequest&) const = default;

  // A "mailto:" link as a new message: its address part and "to" keys, its subject and its body, read as
  // form data. Never fails: what does not read stays as written or becomes U+FFFD.
  static ComposeRequest from_mailto(std::string_view link);
};

// Compact JSON, every key present, absent values as null.
std::string write_state(const ComposerState& state);
// The object form (any key order, unknown keys skipped, a repeated key and a missing required one refused)
// or the array form of 18 values in key order.
base::Result<ComposerState> read_state(std::string_view text);

}  // namespace corvenzo::views::composer
