#pragma once
// One of the composer's address rows (To, Cc, Bcc): committed addresses as chips, the text not yet
// committed in a single-line input, and contact suggestions from the archive while the user types.
//
//   auto to = RecipientField::create(store, exclude, i18n::tr(cx, "Nome o indirizzo"), window, cx);
//   cx.subscribe<RecipientsChanged>(to, ...);            // after every change of the chips
//   to.read(cx).all_addresses(cx);                       // chips, then the pending text parsed
//
// Text becomes chips on Enter, on a typed "," or ";" at its end, and when the input loses the focus. The
// address rules themselves (parsing, validity, the text form) are in addresses.hpp.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "corvenzo/views/recipients/addresses.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"
#include "mail_core/store/store.hpp"

namespace gui {
class Window;
}

namespace corvenzo::views::recipients {

// What the field emits after its chips changed; it carries nothing.
struct RecipientsChanged {};

inline constexpr size_t kMaxSuggestions = 10;

class RecipientField;
using FieldCx = gui::Context<RecipientField>;

class RecipientField {
 public:
  // --- Fields, in this order ---
  std::vector<MailAddress> chips;                // committed, in order of entry, no address twice
  std::vector<MailAddress> suggestions;          // for the pending text, at most kMaxSuggestions
  std::vector<gui::Subscription> subscriptions;  // the input's events and its loss of focus
  std::string placeholder;
  std::shared_ptr<mail_core::store::MailStore> store;
  std::set<std::string> exclude;  // lower-cased addresses never suggested
  gui::Entity<input::TextInput> input;
  gui::FocusHandle focus_handle;
  size_t selected = 0;
  bool open = false;
  bool invalid = false;

  // The field with its input (single line, the placeholder as its hint), subscribed to the input's events
  // and to its loss of focus in `window`.
  static gui::Entity<RecipientField> create(std::shared_ptr<mail_core::store::MailStore> store,
                                            std::set<std::string> exclude, std::string placeholder,
                                            gui::Window& window, gui::App& app);

  // The chips followed by every address parsed from the pending text, through dedupe.
  std::vector<MailAddress> all_addresses(const gui::App& app) const;
  // The input's text, trimmed.
  std::string pending(const gui::App& app) const;
  // The highlighted suggestion, or the usable addresses of the pending text, become chips; false when
  // nothing was added (an unusable text is then drawn in the error colour).
  bool commit(FieldCx& cx);
  void add(MailAddress address, FieldCx& cx);
  // Every chip with exactly this address goes.
  void remove(std::string_view address, FieldCx& cx);
  // The chips become the text's parsed addresses (valid or not), the input empties.
  void set_text(std::string_view text, FieldCx& cx);
  // The chips become exactly these addresses (through dedupe), nothing parsed: a display name holding a
  // separator stays one recipient.
  void set_addresses(std::vector<MailAddress> addresses, FieldCx& cx);
  void focus(gui::Window& window) const;
  bool is_focused(const gui::Window& window) const;
  // Placeholder, change event, redraw: how every change of the chips ends.
  void after_change(FieldCx& cx);

  gui::Div render(gui::Window& window, FieldCx& cx);
  gui::Div chip(size_t index, gui::Window& window, FieldCx& cx) const;
  gui::Div suggestion_row(size_t index, gui::Window& window, FieldCx& cx) const;

  // The reactions to the input; public so that the layer's dispatch and tests reach the same code.
  void on_input_event(input::InputEvent event, FieldCx& cx);
  void on_focus_lost(FieldCx& cx);

 private:
  // The text changes the field makes itself, whose change events it must not answer as typing.
  std::shared_ptr<size_t> own_edits_ = std::make_shared<size_t>(0);
  void set_input_text(std::string_view text, FieldCx& cx);
  void refresh_placeholder(FieldCx& cx);
  void suggest(FieldCx& cx);
};

}  // namespace corvenzo::views::recipients
