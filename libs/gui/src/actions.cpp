/*
 * Finds the bindings, and through them the actions, that a keystroke stands for in the current
 * contexts, and builds actions by name from JSON. A context predicate is parsed once into a
 * constant tree when its binding is made, then evaluated against the path of contexts at each
 * lookup. The depth at which it holds ranks the binding, so inner contexts come before outer ones.
 * Bad predicate or keystroke text comes back as an error result, while a duplicate action name
 * aborts the process.
 */
#include "gui/actions.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace gui {

ActionRegistry& ActionRegistry::global() {
  // Filled by static initialisers of other translation units: constructed on first use.
  static ActionRegistry registry;
  return registry;
}

// Names must be unique among the entries; the scan is linear and a repeat stops the program before
// the entry is stored.
void ActionRegistry::add(ActionRegistration r) {
  for (const auto& e : entries_)
    if (e.name == r.name) {
      std::fprintf(stderr, "Action \"%s\" registered twice\n", r.name.c_str());
      std::abort();
    }
  entries_.push_back(std::move(r));
}

base::Result<std::unique_ptr<Action>> ActionRegistry::build(std::string_view name,
                                                            const base::json::Json& value) const {
  if (const ActionRegistration* e = find(name)) return e->build(value);
  return base::fail("No action named \"" + std::string(name) + "\"");
}

bool ActionRegistry::contains(std::string_view name) const {
  return find(name) != nullptr;
}

// Current names are searched across all entries before any alias, so a name in use wins over
// another action's deprecated one. The pointer refers to the registry's own entry; don't keep it
// across a later add.
const ActionRegistration* ActionRegistry::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  for (const auto& e : entries_)
    if (std::find(e.deprecated_aliases.begin(), e.deprecated_aliases.end(), name) !=
        e.deprecated_aliases.end())
      return &e;
  return nullptr;
}

std::vector<std::string> ActionRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    out.push_back(e.name);
  return out;
}

// Splits at spaces only and skips ids already held, including those from earlier calls: "Editor
// Pane Editor" adds two ids.
void KeyContext::add(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ')
      ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ')
      ++j;
    if (j > i && !contains(text.substr(i, j - i))) ids_.emplace_back(text.substr(i, j - i));
    i = j;
  }
}

bool KeyContext::contains(std::string_view id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

// One step of a parsed predicate. Identifier uses only the text, Not only a, And and Or both
// children; unused children are null. Nodes are const, so trees can share them without copying.
struct ContextPredicate::Node {
  enum class Kind { Identifier, Not, And, Or } kind;
  std::string identifier;
  std::shared_ptr<const Node> a, b;
};

namespace {

using Node = ContextPredicate::Node;
using NodePtr = std::shared_ptr<const Node>;

// Recursive descent, one method per precedence level: parse_or calls parse_and, which calls
// parse_unary. "a || b && !c" therefore becomes Or(a, And(b, Not(c))). The text is held as a view
// and must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}
  // The whole text must be consumed: "a b" parses a, then fails on the leftover "b".
  base::Result<NodePtr> parse_all() {
    auto n = parse_or();
    if (!n) return n;
    skip();
    if (pos_ != s_.size()) return error("unexpected \"" + std::string(s_.substr(pos_, 1)) + "\"");
    return n;
  }

 private:
  base::unexpected<base::Error> error(std::string what) {
    return base::fail("Invalid context predicate \"" + std::string(s_) + "\": " + what);
  }
  void skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
      ++pos_;
  }
  // Advances only on a match, apart from leading whitespace. pos_ never passes the end, which
  // substr requires; at the end it yields an empty view and no token matches.
  bool eat(std::string_view tok) {
    skip();
    if (s_.substr(pos_, tok.size()) == tok) {
      pos_ += tok.size();
      return true;
    }
    return false;
  }
  base::Result<NodePtr> parse_or() {
    auto left = parse_and();
    if (!left) return left;
    while (eat("||")) {
      auto right = parse_and();
      if (!right) return right;
      left = std::make_shared<const Node>(Node{Node::Kind::Or, {}, *left, *right});
    }
    return left;
  }
  base::Result<NodePtr> parse_and() {
    auto left = parse_unary();
    if (!left) return left;
    while (eat("&&")) {
      auto right = parse_unary();
      if (!right) return right;
      left = std::make_shared<const Node>(Node{Node::Kind::And, {}, *left, *right});
    }
    return left;
  }
  // Negation applies to the next unary alone, so "!a && b" negates just a; brackets go back to
  // parse_or for a full expression.
  base::Result<NodePtr> parse_unary() {
    if (eat("!")) {
      auto inner = parse_unary();
      if (!inner) return inner;
      return std::make_shared<const Node>(Node{Node::Kind::Not, {}, *inner, nullptr});
    }
    if (eat("(")) {
      auto inner = parse_or();
      if (!inner) return inner;
      if (!eat(")")) return error("missing \")\"");
      return inner;
    }
    skip();
    const size_t start = pos_;
    while (pos_ < s_.size() &&
           (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' || s_[pos_] == '-'))
      ++pos_;
    // An identifier needs at least one character, so empty text, or an operator with nothing after
    // it, ends here as "unexpected end".
    if (pos_ == start)
      return error(pos_ < s_.size() ? "unexpected \"" + std::string(s_.substr(pos_, 1)) + "\""
                                    : "unexpected end");
    return std::make_shared<const Node>(
        Node{Node::Kind::Identifier, std::string(s_.substr(start, pos_ - start)), nullptr, nullptr});
  }
  std::string_view s_;
  size_t pos_ = 0;
};

// -1 = false; otherwise the depth of the deepest context that satisfied a positive identifier (0 when only
// negations held).
long eval(const Node& n, const std::vector<KeyContext>& path) {
  switch (n.kind) {
    case Node::Kind::Identifier:
      // Walks from the last context, the deepest, to the first. The decrement sits in the test
      // because d is unsigned: size 3 visits 2, 1, 0 and an empty path visits nothing.
      for (size_t d = path.size(); d-- > 0;)
        if (path[d].contains(n.identifier)) return static_cast<long>(d);
      return -1;
    case Node::Kind::Not:
      return eval(*n.a, path) < 0 ? 0 : -1;
    case Node::Kind::And: {
      const long a = eval(*n.a, path);
      if (a < 0) return -1;
      const long b = eval(*n.b, path);
      // Both sides must hold and the deeper one counts: a at depth 0 and b at depth 2 give 2.
      return b < 0 ? -1 : std::max(a, b);
    }
    case Node::Kind::Or:
      return std::max(eval(*n.a, path), eval(*n.b, path));
  }
  return -1;
}

}  // namespace

base::Result<ContextPredicate> ContextPredicate::parse(std::string_view text) {
  auto root = Parser(text).parse_all();
  if (!root) return base::unexpected(root.error());
  ContextPredicate p;
  p.root_ = std::move(*root);
  p.text_ = std::string(text);
  return p;
}

// Turns eval's -1 into an empty optional; root_ must be set, which parse does only on success.
std::optional<size_t> ContextPredicate::depth_in(const std::vector<KeyContext>& path) const {
  const long d = eval(*root_, path);
  if (d < 0) return std::nullopt;
  return static_cast<size_t>(d);
}

base::Result<KeyBinding> KeyBinding::create_boxed(std::string_view keys, std::shared_ptr<const Action> action,
                                                  std::optional<std::string_view> context) {
  auto k = Keystroke::parse(keys);
  if (!k) return base::unexpected(k.error());
  KeyBinding b{std::move(*k), std::move(action), std::nullopt};
  // A missing or empty context leaves the predicate unset, so the binding holds everywhere. A
  // context of spaces alone is still parsed, and fails.
  if (context && !context->empty()) {
    auto p = ContextPredicate::parse(*context);
    if (!p) return base::unexpected(p.error());
    b.predicate = std::move(*p);
  }
  return b;
}

void Keymap::add(std::vector<KeyBinding> bindings) {
  for (auto& b : bindings)
    bindings_.push_back(std::move(b));
}

// Returns the matching bindings, best first. The pointers refer to the keymap's own elements, so
// use them before more bindings are added.
std::vector<const KeyBinding*> Keymap::bindings_for(const Keystroke& k,
                                                    const std::vector<KeyContext>& path) const {
  struct Hit {
    const KeyBinding* binding;
    long depth;
    size_t order;
  };
  std::vector<Hit> hits;
  for (size_t i = 0; i < bindings_.size(); ++i) {
    const auto& b = bindings_[i];
    if (!b.keystroke.matches(k)) continue;
    long depth = -1;  // a binding without a context holds everywhere, below every context
    if (b.predicate) {
      auto d = b.predicate->depth_in(path);
      if (!d) continue;
      depth = static_cast<long>(*d);
    }
    hits.push_back({&b, depth, i});
  }
  // Deeper first, then later added first. The order index settles ties, since std::sort is not
  // stable: binding 0 without context and bindings 1 and 2 at depth 2 come out as 2, 1, 0.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.depth != b.depth ? a.depth > b.depth : a.order > b.order;
  });
  std::vector<const KeyBinding*> out;
  for (auto& h : hits)
    out.push_back(h.binding);
  return out;
}

// Latest binding first, whatever its context. Only the action's type is compared, so bindings
// whose actions differ just in their data all count; each action must be non-null.
std::vector<Keystroke> Keymap::bindings_for_action(std::type_index action) const {
  std::vector<Keystroke> out;
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
    if (it->action->type() == action) out.push_back(it->keystroke);
  return out;
}

}  // namespace gui
