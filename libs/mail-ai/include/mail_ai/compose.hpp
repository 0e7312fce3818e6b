#pragma once
// Requests to the local model for the composer's writing assistant (drafting, refining, rewriting, picking
// facts out of a request) and the readers of its answers. Labels, questions and choices are Italian source
// texts: the assistant translates them. Every function is pure.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail_ai/prompt.hpp"

namespace mail_ai::compose {

using prompt::Prompt;

// One fact a kind of e-mail needs.
struct Slot {
  std::string_view key;  // lower-case ASCII, the name the model and the details list use
  std::string_view question;
  std::span<const std::string_view> choices;  // one-click answers, possibly none
  bool required = false;                      // the question cannot be skipped
  bool append_choice = false;                 // a picked choice is appended to the typed text
};

// The kind of e-mail to write. The numeric value of each kind is its position in this order and is part of
// the interface (the assistant stores and compares it).
class Brief {
 public:
  enum Kind : uint8_t { Offer = 0, Reminder = 1, Meeting = 2, Reply = 3, Free = 4 };

  constexpr Brief(Kind kind) : kind_(kind) {}
  constexpr operator Kind() const { return kind_; }
  constexpr uint8_t value() const { return kind_; }

  static constexpr std::array<Kind, 5> all() { return {Offer, Reminder, Meeting, Reply, Free}; }

  // What to write, in English, for the drafting prompt.
  std::string_view description() const;
  // The Italian chip label.
  std::string_view label() const;
  // The facts this kind needs, in the order they are asked.
  std::span<const Slot> slots() const;

  // The kind the user's words point to: Offer, Reminder or Meeting, tested in that order; never Reply or
  // Free.
  static std::optional<Brief> detect(std::string_view text);

 private:
  Kind kind_;
};

// A ready-made change to a selected passage; the order is the numeric value.
class Rewrite {
 public:
  enum Kind : uint8_t { Shorter = 0, Formal = 1, Friendly = 2, Fix = 3, English = 4 };

  constexpr Rewrite(Kind kind) : kind_(kind) {}
  constexpr operator Kind() const { return kind_; }
  constexpr uint8_t value() const { return kind_; }

  static constexpr std::array<Kind, 5> all() { return {Shorter, Formal, Friendly, Fix, English}; }

  std::string_view label() const;        // Italian chip label
  std::string_view instruction() const;  // English instruction for the model

 private:
  Kind kind_;
};

// The preferences that shape a draft; the numeric values are those the preferences store.
enum class Length : uint8_t { Short = 0, Balanced = 1, Detailed = 2 };
enum class Creativity : uint8_t { Precise = 0, Balanced = 1, Creative = 2 };

// The message being answered.
struct Original {
  std::string from;  // "Name <address>", or the bare address
  std::string subject;
  std::string body;  // the authored part, as plain text
};

// What the prompts know about the message being written; built just before each request.
struct Context {
  std::string sender;     // who the user writes as
  std::string recipient;  // the To field as one text
  std::string subject;
  std::string instructions;  // the user's standing instructions
  std::string interface_language = "it";
  std::optional<Original> original;
  std::optional<std::string> style_guide;
  std::optional<std::string> language;  // the chosen writing language code, when one is chosen
  Length length = Length::Balanced;
  Creativity creativity = Creativity::Balanced;

  // The sender, recipient, subject and original as the prompts present them; empty when none is known.
  std::string facts() const;
};

// (slot key, value) pairs read from the model or gathered by the assistant.
using Facts = std::vector<std::pair<std::string, std::string>>;

// The system text shared by drafting and refining.
std::string writer_system(const Context& context, bool ask_subject);

Prompt draft(const Context& context, Brief brief, std::string_view request, std::string_view details);
Prompt refine(const Context& context, std::string_view draft, std::string_view change);
Prompt rewrite(const Context& context, std::string_view passage, std::string_view instruction);
// Asks the model which of the brief's facts the request states.
Prompt extract(const Context& context, Brief brief, std::string_view request);

// The brief's facts in the model's answer to `extract`, in the order of the answer, first occurrence of a
// key winning; values clipped to 500 characters.
Facts parse_extracted(Brief brief, std::string_view answer);
// The facts as the list lines of a drafting request ("- key: value\n"), in the brief's slot order.
std::string details(Brief brief, std::span<const std::pair<std::string, std::string>> values);

struct SubjectAndBody {
  std::optional<std::string> subject;  // at most 200 characters plus "…"
  std::string body;
};
// Separates a leading "Subject:" (or "Oggetto:") line of a drafted e-mail from its body.
SubjectAndBody split_subject(std::string_view text);

}  // namespace mail_ai::compose
