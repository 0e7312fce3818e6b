#pragma once
// Selectors over a parsed mail body. The accepted forms are those of Selectors level 3 that make sense for
// a static document: type and "*", "#id", ".class", the attribute tests, the four combinators, the
// structural pseudo-classes, ":root", ":empty" and ":not()" of one simple selector. Everything else (user
// action and link states, pseudo-elements, namespaces) fails to compile.
//
// Matching runs right to left over an index of the document's elements and remembers, per compound and
// element, what it found, so no selector costs more than one test per compound and element; `Matcher`
// counts those tests so a document can be held to a budget.

#include <gumbo.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenzo::html {

struct AttrTest {
  enum class Op : uint8_t { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
  std::string name;  // ASCII lower case
  Op op = Op::Exists;
  std::string value;
};

// One simple selector other than the type selector.
struct SimpleTest {
  enum class Kind : uint8_t {
    Type,       // only inside ":not()"
    Universal,  // only inside ":not()"
    Id,
    Class,
    Attribute,
    Nth,  // the structural pseudo-classes
    Root,
    Empty,
  };
  Kind kind = Kind::Id;
  bool negated = false;
  // Nth: which siblings count and from which end; :first-child is 0n+1 from the start.
  bool of_type = false, from_end = false;
  // :only-child and :only-of-type: first and last at once.
  bool only = false;
  int64_t a = 0, b = 1;
  std::string name;  // tag, id or class
  AttrTest attr;
};

enum class Combinator : uint8_t { Descendant, Child, Adjacent, Sibling };

struct Compound {
  std::string tag;  // ASCII lower case; empty for "*" or none
  std::vector<SimpleTest> tests;
  Combinator left = Combinator::Descendant;  // how it meets the compound before it
};

class Selector {
 public:
  // Nothing when the text is not a selector of the accepted forms (a selector list is not one).
  static std::optional<Selector> compile(std::string_view text);
  const std::vector<Compound>& compounds() const { return compounds_; }

 private:
  std::vector<Compound> compounds_;  // left to right
};

// The elements of a parsed tree in document order, with what selectors look at.
class ElementIndex {
 public:
  struct Element {
    const GumboNode* node = nullptr;
    int32_t parent = -1;                            // -1: the parent is the document
    int32_t previous = -1;                          // the previous element sibling
    uint32_t position = 1, siblings = 1;            // 1-based among the parent's element children
    uint32_t type_position = 1, type_siblings = 1;  // the same among those of the same tag
    bool empty = true;                              // no element and no text children
    std::string_view tag;
    std::string_view id;
    uint32_t classes_begin = 0, classes_end = 0;
  };

  // `quirks`: class and id names match ASCII case-insensitively.
  ElementIndex(const GumboNode* document, bool quirks);

  const std::vector<Element>& elements() const { return elements_; }
  bool quirks() const { return quirks_; }
  std::string_view class_at(uint32_t i) const { return classes_[i]; }
  // The elements that may match a selector whose rightmost compound has this test or tag, in order;
  // every element for a compound with neither.
  const std::vector<int32_t>& candidates(const Compound& rightmost) const;

 private:
  std::string key(std::string_view name) const;
  std::vector<Element> elements_;
  std::vector<std::string_view> classes_;
  std::deque<std::string> names_;  // lower-cased tags of unknown elements and case-folded keys
  std::unordered_map<std::string, std::vector<int32_t>> by_id_, by_class_, by_tag_;
  std::vector<int32_t> all_;
  std::vector<int32_t> none_;
  bool quirks_ = false;
};

// Matches selectors against one index, counting compound tests.
class Matcher {
 public:
  explicit Matcher(const ElementIndex& index) : index_(&index) {}
  // Whether the selector matches element `e`. Each call with a new selector starts a fresh memo.
  void begin(const Selector& selector);
  bool matches(int32_t e);
  uint64_t steps() const { return steps_; }

 private:
  bool compound_matches(const Compound& c, int32_t e);
  bool test(const SimpleTest& t, const ElementIndex::Element& el) const;
  bool full(size_t i, int32_t e);  // compounds 0..i match with compound i at e
  bool left_of(size_t i, int32_t e);

  const ElementIndex* index_;
  const Selector* selector_ = nullptr;
  uint32_t generation_ = 0;
  // Per compound, per element: generation << 2 | (1 + result); stale entries are unknown.
  std::vector<std::vector<uint32_t>> full_memo_, left_memo_;
  std::vector<std::vector<int32_t>> paths_;  // per compound, the chain walked by `left_of`
  uint64_t steps_ = 0;
};

// Every element of the parsed tree that the selector matches, in document order; `steps` gets the number
// of compound tests spent.
std::vector<const GumboNode*> select_all(const GumboNode* document, bool quirks, const Selector& selector,
                                         uint64_t* steps = nullptr);

}  // namespace corvenzo::html
