#pragma once
// Actions, key contexts and the keymap.
//
// An action is a named, data-less command ("corvenzo::SyncNow"). Declaring one registers it, before main
// runs, in the process-wide registry, so that it can also be built from its name:
//
//   GUI_ACTION(SyncNow, "corvenzo::SyncNow");   // declares struct SyncNow in scope
//
// Bindings map a keystroke to an action under a context predicate ("MailApp && !TextInput"). A predicate
// is tested against the key contexts of the whole focus path; among the bindings that match, the one whose
// deepest referenced context lies deepest in the path wins, and among equals the one bound last.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "gui/input.hpp"

namespace gui {

class Action {
 public:
  virtual ~Action() = default;
  virtual std::string_view name() const = 0;
  virtual std::type_index type() const = 0;
  virtual std::unique_ptr<Action> boxed_clone() const = 0;
  bool partial_eq(const Action& o) const { return type() == o.type(); }
};

// A data-less action; Derived must have `static constexpr std::string_view kName`.
template <class Derived>
class UnitAction : public Action {
 public:
  std::string_view name() const override { return Derived::kName; }
  std::type_index type() const override { return std::type_index(typeid(Derived)); }
  std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Derived>(); }
};

struct ActionRegistration {
  std::string name;
  std::type_index type{typeid(void)};
  // Builds the action from a JSON value; a unit action ignores the value.
  std::function<std::unique_ptr<Action>(const base::json::Json&)> build;
  // What the action's JSON value must look like (a JSON schema), for actions that take one.
  std::optional<base::json::Json> json_schema{};
  // Older names that still build the action, for key maps written before it was renamed.
  std::vector<std::string> deprecated_aliases{};
  // Shown to whoever still binds the action (a key map written for an older release).
  std::optional<std::string> deprecation_message{};
  std::optional<std::string> documentation{};
};

class ActionRegistry {
 public:
  static ActionRegistry& global();
  // A second registration under a name already taken is a programming error: it stops the program (at
  // load, for the static registrations), since one of the two actions could never be built by name.
  void add(ActionRegistration r);
  base::Result<std::unique_ptr<Action>> build(std::string_view name,
                                              const base::json::Json& value = {}) const;
  bool contains(std::string_view name) const;
  // By its name or one of its deprecated aliases.
  const ActionRegistration* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<ActionRegistration> entries_;
};

namespace detail {
template <class A>
struct RegisterAction {
  RegisterAction() {
    ActionRegistry::global().add({std::string(A::kName), std::type_index(typeid(A)),
                                  [](const base::json::Json&) { return std::make_unique<A>(); }});
  }
};
}  // namespace detail

// Declares a unit action type and registers it when the program loads.
#define GUI_ACTION(Type, Name)                      \
  struct Type : ::gui::UnitAction<Type> {           \
    static constexpr std::string_view kName = Name; \
  };                                                \
  [[maybe_unused]] inline const ::gui::detail::RegisterAction<Type> gui_register_##Type {}

// The contexts an element sets for its subtree: identifiers such as "MailApp" or "TextInput".
class KeyContext {
 public:
  KeyContext() = default;
  KeyContext(const char* s) { add(s); }    // NOLINT: written as text in views
  KeyContext(std::string s) { add(s); }    // NOLINT
  void add(std::string_view identifiers);  // one or more, separated by spaces
  bool contains(std::string_view id) const;
  bool empty() const { return ids_.empty(); }
  const std::vector<std::string>& identifiers() const { return ids_; }

 private:
  std::vector<std::string> ids_;
};

// "A", "!A", "A && B", "A || B", parentheses.
class ContextPredicate {
 public:
  static base::Result<ContextPredicate> parse(std::string_view text);
  // The depth (0 = root) of the deepest context that made the predicate true, or none when it is false.
  // A negation that holds over the whole path counts as depth 0.
  std::optional<size_t> depth_in(const std::vector<KeyContext>& path) const;
  const std::string& text() const { return text_; }

  struct Node;

 private:
  std::shared_ptr<const Node> root_;
  std::string text_;
};

struct KeyBinding {
  Keystroke keystroke;
  std::shared_ptr<const Action> action;
  std::optional<ContextPredicate> predicate;  // none: everywhere

  template <class A>
  static base::Result<KeyBinding> create(std::string_view keys, A action,
                                         std::optional<std::string_view> context = std::nullopt) {
    return create_boxed(keys, std::make_shared<A>(std::move(action)), context);
  }
  static base::Result<KeyBinding> create_boxed(std::string_view keys, std::shared_ptr<const Action> action,
                                               std::optional<std::string_view> context);
};

class Keymap {
 public:
  void add(std::vector<KeyBinding> bindings);
  void clear() { bindings_.clear(); }
  size_t size() const { return bindings_.size(); }
  const std::vector<KeyBinding>& bindings() const { return bindings_; }
  // The bindings for the keystroke that hold on the path, best first.
  std::vector<const KeyBinding*> bindings_for(const Keystroke& k, const std::vector<KeyContext>& path) const;
  // The keystrokes bound to an action of this type (for menus), the most recently bound first.
  std::vector<Keystroke> bindings_for_action(std::type_index action) const;

 private:
  std::vector<KeyBinding> bindings_;
};

}  // namespace gui
