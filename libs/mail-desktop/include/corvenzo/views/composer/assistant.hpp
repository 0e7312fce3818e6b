#pragma once
// The composer's writing assistant: a small conversation beside the message that asks for the facts a kind of
// e-mail needs, has the local model draft, refine or rewrite, and puts the result into the body. The state
// lives in the composer (`Composer::assistant`, absent while the panel is closed); the operations are the
// composer's own (composer.hpp, "The writing assistant"); this header holds the vocabulary they share.
//
//   composer.read(cx).toggle_assistant(window, cx);          // opens beside the message, 360 points wider
//   composer.read(cx).reply("Preparami un preventivo", window, cx);
//
// Main thread only. A request's answer applies only while the assistant that asked is still open and its
// `cancel` is the very flag the request carried, not raised.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvenzo/ai/ai_state.hpp"
#include "corvenzo/input/text_input.hpp"
#include "corvenzo/ui/intelligence.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "mail_ai/compose.hpp"

namespace corvenzo::views::composer::assistant {

using mail_ai::compose::Brief;
using mail_ai::compose::Slot;

struct Message {
  enum class Kind : uint8_t { User, Assistant, Draft };
  Kind kind = Kind::Assistant;
  std::string text;  // a draft's text stays empty until its job ends well
  bool operator==(const Message&) const = default;
};

namespace job {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Draft {
  std::string request;
  std::string details;  // the "- key: value" lines of what is known
  bool operator==(const Draft&) const = default;
};
struct Refine {
  std::string draft;
  std::string change;
  bool operator==(const Refine&) const = default;
};
struct Rewrite {
  std::string instruction;
  bool operator==(const Rewrite&) const = default;
};
}  // namespace job
using Job = std::variant<job::Idle, job::Draft, job::Refine, job::Rewrite>;

// A stretch of the body: its text and where it stood when it was taken.
struct Passage {
  std::string text;
  input::ByteRange range;
};

struct Assistant {
  Job job = job::Idle{};
  std::vector<Message> messages;  // oldest first
  Brief brief = Brief::Free;
  std::string request;
  mail_ai::compose::Facts answers;
  std::vector<Slot> pending;  // in slot-table order
  std::optional<Slot> question;
  std::string output;
  ui::intelligence::Reveal reveal;
  // The body's selection when the assistant opened; the first insertion consumes it.
  std::optional<std::string> selection;
  input::ByteRange selection_range;
  // What a rewrite works on and replaces: the selection, then each rewrite once it is in the body. Kept apart
  // from `selection`, which also decides the insert button's label.
  std::optional<Passage> passage;
  std::optional<std::string> status;
  std::optional<std::string> error;
  gui::Entity<input::TextInput> input;
  gui::Subscription input_events;
  ai::CancelFlag cancel;
  gui::ScrollHandle scroll;
  bool scroll_to_end = false;
  float extra_width = 0;
  bool busy = false;
  bool needs_model = false;
  bool in_style = false;

  // Appends an assistant line and asks the list to show its end.
  void say(std::string text);
  // The latest draft with visible text.
  const Message* latest_draft() const;
  // The greeting is still the only message.
  bool fresh() const { return messages.size() == 1; }
};

// The width the window grows by while the assistant is open.
inline constexpr float kPanelWidth = 360;

// The Italian noun of what a slot holds ("i prodotti"), or its question for a key without one.
std::string_view noun(const Slot& slot);

// The text shown for a model's answer: the subject (when there is one), an empty line, then the body as
// plain text.
std::string preview(std::string_view text);

// The title of the conversation's draft card `number` (from 1): "Bozza", then "Bozza · versione N".
std::string draft_title(int64_t number, const gui::App& cx);

// The CORVENZO_AI_LOG line of one result the assistant received, line feed included.
std::string log_line(const base::expected<mail_ai::engine::Generation, std::string>& outcome);

// Where a rewrite goes into the body: the passage's own range while the body still holds it there, else its
// one occurrence, else the caret (or the body's selection). Never the whole body.
input::ByteRange rewrite_target(std::string_view body, const std::optional<Passage>& passage,
                                input::ByteRange caret);

}  // namespace corvenzo::views::composer::assistant
