// The selector compiler and the right-to-left matcher with its memo.

#include "corvenzo/html/selector.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "corvenzo/html/gumbo_tree.hpp"

namespace corvenzo::html {
namespace {

// Compiles one CSS selector into a list of compounds and finds the elements of a Gumbo tree that
// match it. Reader parses the text left to right and gives up with nullopt at the first thing it
// doesn't support, so a selector compiles whole or not at all. ElementIndex flattens the tree into
// an array in document order, with parent and previous-sibling links and lists by id, class and
// tag. select_all() takes the candidates for the rightmost compound from it, and Matcher checks
// each one leftward through those links. Matcher needs begin() before matches().
bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Folds ASCII letters only, so the bytes of UTF-8 characters pass through unchanged and the locale
// plays no part.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = lower(c);
  return out;
}

using base::ascii::iequals;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A cursor over the selector text. The parsing methods return nullopt on refusal and don't put
// pos_ back, so a caller has to give up as well instead of trying another reading.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool done() const { return pos_ >= s_.size(); }
  // Past the end this gives NUL, which lets callers look ahead without a bounds check. A real NUL
  // in the text looks the same; done() tells the two apart.
  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void skip() { ++pos_; }
  // Tells whether it moved, because selector() reads skipped space as the descendant combinator:
  // "a b" is two compounds, "a.b" is one.
  bool skip_ws() {
    const size_t start = pos_;
    while (!done() && is_ws(s_[pos_]))
      ++pos_;
    return pos_ != start;
  }

  std::optional<std::vector<Compound>> selector();

 private:
  bool starts_name(size_t at) const {
    if (at >= s_.size()) return false;
    // The cast is needed where char is signed; without it the bytes of a UTF-8 letter would be
    // negative and fail the 0x80 test.
    const auto c = static_cast<unsigned char>(s_[at]);
    // A backslash starts a name only if some character other than a line break follows, so
    // name_char() has a byte to read after it.
    if (c == '\\')
      return at + 1 < s_.size() && s_[at + 1] != '\n' && s_[at + 1] != '\r' && s_[at + 1] != '\f';
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
  }
  bool is_name_char(size_t at) const {
    if (starts_name(at)) return true;
    const char c = at < s_.size() ? s_[at] : '\0';
    return c == '-' || (c >= '0' && c <= '9');
  }
  // One leading hyphen is accepted if a name start follows: "-x" is an identifier, "-1" and "--x"
  // are not.
  bool starts_ident() const { return starts_name(pos_) || (peek() == '-' && starts_name(pos_ + 1)); }

  // One character of a name, escapes decoded.
  void name_char(std::string& out) {
    if (s_[pos_] != '\\') {
      out.push_back(s_[pos_++]);
      return;
    }
    ++pos_;
    if (is_hex(peek())) {
      uint32_t cp = 0;
      // At most six digits are read, so the value fits in 32 bits. "\31 0" gives 0x31, the
      // character "1"; the space is then dropped and "0" is the next character of the same name.
      for (int i = 0; i < 6 && is_hex(peek()); ++i) {
        const char c = s_[pos_++];
        cp = cp * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : lower(c) - 'a' + 10);
      }
      // One white-space character after the digits belongs to the escape and is swallowed, with CR
      // LF counting as one.
      if (peek() == '\r' && peek(1) == '\n')
        pos_ += 2;
      else if (is_ws(peek()))
        ++pos_;
      // Zero, surrogates and values past the Unicode range become U+FFFD, so such an escape
      // doesn't refuse the selector.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
      base::unicode::append_utf8(out, cp);
      return;
    }
    // Any other character stands for itself; a multi-byte one is copied whole.
    const size_t start = pos_;
    base::unicode::decode_next(s_, pos_);
    out.append(s_.substr(start, pos_ - start));
  }

  std::optional<std::string> ident() {
    if (!starts_ident()) return std::nullopt;
    std::string out;
    if (peek() == '-') out.push_back(s_[pos_++]);
    while (!done() && is_name_char(pos_))
      name_char(out);
    return out;
  }
  // Used after "#", where a digit or hyphen may come first: "#1a" is accepted, while ".1a" goes
  // through ident() and is refused.
  std::optional<std::string> name() {
    if (!is_name_char(pos_)) return std::nullopt;
    std::string out;
    while (!done() && is_name_char(pos_))
      name_char(out);
    return out;
  }
  // Expects pos_ on the opening quote, and only the same quote character ends the string. A raw
  // line break or the end of the text before that gives nullopt.
  std::optional<std::string> string() {
    const char quote = s_[pos_++];
    std::string out;
    while (!done()) {
      const char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return out;
      }
      if (c == '\n' || c == '\r' || c == '\f') return std::nullopt;
      if (c == '\\') {
        const char next = peek(1);
        // NUL is what peek() gives when the backslash is the last byte, so name_char() below isn't
        // called with nothing to decode.
        if (next == '\0') return std::nullopt;
        // An escaped line break continues the string on the next line and adds nothing to the
        // value.
        if (next == '\n' || next == '\f') {
          pos_ += 2;
          continue;
        }
        if (next == '\r') {
          pos_ += peek(2) == '\n' ? 3 : 2;
          continue;
        }
        name_char(out);
        continue;
      }
      out.push_back(c);
      ++pos_;
    }
    return std::nullopt;
  }

  // Expects pos_ on the "[". The attribute name is lowercased but the value keeps its case. An
  // unquoted value has to be an identifier, so [a=1] is refused and [a="1"] accepted; so is
  // anything other than "]" after the value.
  std::optional<AttrTest> attribute() {
    skip();  // "["
    skip_ws();
    AttrTest t;
    auto n = ident();
    if (!n) return std::nullopt;
    t.name = lowered(*n);
    skip_ws();
    const char c = peek();
    if (c == ']') {
      skip();
      return t;
    }
    if (c == '=') {
      t.op = AttrTest::Op::Equals;
      skip();
    } else {
      // The remaining operators are two characters ending in "=", so the switch only has to tell
      // the first one apart.
      if (peek(1) != '=') return std::nullopt;
      switch (c) {
        case '~':
          t.op = AttrTest::Op::Includes;
          break;
        case '|':
          t.op = AttrTest::Op::DashMatch;
          break;
        case '^':
          t.op = AttrTest::Op::Prefix;
          break;
        case '$':
          t.op = AttrTest::Op::Suffix;
          break;
        case '*':
          t.op = AttrTest::Op::Substring;
          break;
        default:
          return std::nullopt;
      }
      pos_ += 2;
    }
    skip_ws();
    std::optional<std::string> v = (peek() == '"' || peek() == '\'') ? string() : ident();
    if (!v) return std::nullopt;
    t.value = std::move(*v);
    skip_ws();
    if (peek() != ']') return std::nullopt;
    skip();
    return t;
  }

  // The argument of a functional pseudo-class, up to its ")".
  std::optional<std::string_view> argument() {
    const size_t start = pos_;
    // Stops at the first ")" without regard to nesting or quotes, neither of which occurs in the
    // forms nth() accepts.
    while (!done() && s_[pos_] != ')')
      ++pos_;
    if (done()) return std::nullopt;
    const std::string_view arg = s_.substr(start, pos_ - start);
    skip();
    return arg;
  }

  // Turns the text into the pair {a, b} of an+b: "2n+1" gives {2, 1}, "-n+3" gives {-1, 3}, "n"
  // gives {1, 0} and "5" gives {0, 5}. Space is allowed at both ends and around the second sign,
  // but not after the first, so "+ 5" is refused.
  static std::optional<std::pair<int64_t, int64_t>> nth(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && is_ws(text[b]))
      ++b;
    while (e > b && is_ws(text[e - 1]))
      --e;
    const std::string t = lowered(text.substr(b, e - b));
    if (t == "odd") return std::pair<int64_t, int64_t>{2, 1};
    if (t == "even") return std::pair<int64_t, int64_t>{2, 0};
    size_t i = 0;
    auto number = [&](int64_t& out) {
      const size_t from = i;
      out = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // A tenth digit stops the reading, which keeps the values far from overflow. In the first
        // number the leftover digit then fails the test for "n"; in the second the false result
        // refuses the text.
        if (i - from >= 9) return false;
        out = out * 10 + (t[i] - '0');
        ++i;
      }
      return i > from;
    };
    int64_t sign = 1;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) sign = t[i++] == '-' ? -1 : 1;
    int64_t first = 0;
    const bool has_digits = number(first);
    if (i == t.size()) {
      // Empty text or a lone sign ends up here.
      if (!has_digits) return std::nullopt;
      return std::pair<int64_t, int64_t>{0, sign * first};
    }
    if (t[i] != 'n') return std::nullopt;
    ++i;
    // Without digits "n" counts as 1n, so "-n" gives a = -1.
    const int64_t a = sign * (has_digits ? first : 1);
    while (i < t.size() && is_ws(t[i]))
      ++i;
    if (i == t.size()) return std::pair<int64_t, int64_t>{a, 0};
    if (t[i] != '+' && t[i] != '-') return std::nullopt;
    const int64_t bsign = t[i++] == '-' ? -1 : 1;
    while (i < t.size() && is_ws(t[i]))
      ++i;
    int64_t bv = 0;
    if (!number(bv) || i != t.size()) return std::nullopt;
    return std::pair<int64_t, int64_t>{a, bsign * bv};
  }

  // One simple selector after its type part: "#", ".", "[" or ":"; `inside_not` refuses a nested ":not".
  std::optional<SimpleTest> simple(bool inside_not) {
    SimpleTest t;
    const char c = peek();
    if (c == '#') {
      skip();
      auto n = name();
      if (!n) return std::nullopt;
      t.kind = SimpleTest::Kind::Id;
      t.name = std::move(*n);
      return t;
    }
    if (c == '.') {
      skip();
      auto n = ident();
      if (!n) return std::nullopt;
      t.kind = SimpleTest::Kind::Class;
      t.name = std::move(*n);
      return t;
    }
    if (c == '[') {
      auto a = attribute();
      if (!a) return std::nullopt;
      t.kind = SimpleTest::Kind::Attribute;
      t.attr = std::move(*a);
      return t;
    }
    if (c != ':') return std::nullopt;
    skip();
    // A second colon is no identifier, so pseudo-elements such as "::before" are refused here.
    auto n = ident();
    if (!n) return std::nullopt;
    const std::string pseudo = lowered(*n);
    if (peek() == '(') {
      skip();
      // ":not" takes a single simple selector, which is itself returned with the negated flag set.
      // In ":not(.a.b)" the inner call reads ".a", the next character isn't ")", and the selector
      // is refused.
      if (pseudo == "not") {
        if (inside_not) return std::nullopt;
        skip_ws();
        SimpleTest inner;
        if (peek() == '*' || starts_ident()) {
          if (peek() == '*') {
            skip();
            inner.kind = SimpleTest::Kind::Universal;
          } else {
            // Type and Universal tests arise only inside ":not"; outside it compound() keeps the
            // type in its tag. ident() can be dereferenced because starts_ident() has just held.
            inner.kind = SimpleTest::Kind::Type;
            inner.name = lowered(*ident());
          }
          if (peek() == '|') return std::nullopt;
        } else {
          auto s = simple(true);
          if (!s) return std::nullopt;
          inner = std::move(*s);
        }
        skip_ws();
        if (peek() != ')') return std::nullopt;
        skip();
        inner.negated = true;
        return inner;
      }
      const bool last = pseudo == "nth-last-child" || pseudo == "nth-last-of-type";
      const bool type = pseudo == "nth-of-type" || pseudo == "nth-last-of-type";
      // Apart from ":not", only the four nth forms may have parentheses.
      if (!last && !type && pseudo != "nth-child") return std::nullopt;
      auto arg = argument();
      if (!arg) return std::nullopt;
      auto ab = nth(*arg);
      if (!ab) return std::nullopt;
      t.kind = SimpleTest::Kind::Nth;
      t.from_end = last;
      t.of_type = type;
      t.a = ab->first;
      t.b = ab->second;
      return t;
    }
    // The plain structural pseudo-classes are 0n+1 from one end, or both ends at once for "only".
    struct Plain {
      std::string_view name;
      SimpleTest::Kind kind;
      bool of_type, from_end, only;
    };
    static constexpr Plain kPlain[] = {
        {"first-child", SimpleTest::Kind::Nth, false, false, false},
        {"last-child", SimpleTest::Kind::Nth, false, true, false},
        {"only-child", SimpleTest::Kind::Nth, false, false, true},
        {"first-of-type", SimpleTest::Kind::Nth, true, false, false},
        {"last-of-type", SimpleTest::Kind::Nth, true, true, false},
        {"only-of-type", SimpleTest::Kind::Nth, true, false, true},
        {"root", SimpleTest::Kind::Root, false, false, false},
        {"empty", SimpleTest::Kind::Empty, false, false, false},
    };
    for (const Plain& p : kPlain) {
      if (pseudo != p.name) continue;
      t.kind = p.kind;
      t.of_type = p.of_type;
      t.from_end = p.from_end;
      t.only = p.only;
      // Set for each table entry, though Matcher::test() reads the pair only for Nth tests without
      // the "only" flag.
      t.a = 0;
      t.b = 1;
      return t;
    }
    // An unknown pseudo-class such as ":hover" refuses the whole selector, so it can't match more
    // than was asked for.
    return std::nullopt;
  }

  // Reads an optional type or "*", then simple tests up to white space, a combinator or the end.
  // "*" leaves the tag empty, which compound_matches() takes as no condition; the flag `any` tells
  // it from a compound with nothing in it, as at the start of "> p", which is refused.
  std::optional<Compound> compound() {
    Compound c;
    bool any = false;
    if (peek() == '*') {
      skip();
      any = true;
    } else if (starts_ident()) {
      c.tag = lowered(*ident());
      any = true;
    }
    if (peek() == '|') return std::nullopt;  // namespaces
    while (!done()) {
      const char ch = peek();
      if (is_ws(ch) || ch == '>' || ch == '+' || ch == '~') break;
      // A comma isn't among the stop characters above, so it lands here and a selector list is
      // refused.
      auto t = simple(false);
      if (!t) return std::nullopt;
      c.tests.push_back(std::move(*t));
      any = true;
    }
    if (!any) return std::nullopt;
    return c;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Stores the compounds left to right, each with the combinator that stands before it: in "a > b
// c", b gets Child and c gets Descendant. On success there is at least one compound, which
// matches() and select_all() rely on.
std::optional<std::vector<Compound>> Reader::selector() {
  std::vector<Compound> out;
  skip_ws();
  // The first compound gets this value too, but full() stops at index 0 and doesn't read it.
  Combinator next = Combinator::Descendant;
  while (true) {
    auto c = compound();
    if (!c) return std::nullopt;
    c->left = next;
    out.push_back(std::move(*c));
    const bool ws = skip_ws();
    if (done()) break;
    const char ch = peek();
    if (ch == '>' || ch == '+' || ch == '~') {
      next = ch == '>' ? Combinator::Child : ch == '+' ? Combinator::Adjacent : Combinator::Sibling;
      skip();
      skip_ws();
      // Space at the end is accepted, a combinator at the end isn't, as nothing stands to its
      // right.
      if (done()) return std::nullopt;
    } else if (ws) {
      next = Combinator::Descendant;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Tells whether p = a*n + b for some n >= 0. With a = 2, b = 1, position 3 gives d = 2 and n = 1,
// a match. With a = -1, b = 3, position 2 gives n = 1 and matches, while position 4 gives n = -1
// and doesn't. The case a = 0 is split off because it would divide by zero.
bool nth_matches(int64_t a, int64_t b, int64_t p) {
  if (a == 0) return p == b;
  const int64_t d = p - b;
  return d % a == 0 && d / a >= 0;
}

// Null for nodes without children, such as text and comments. Template nodes keep theirs in the
// element part of the union.
const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return &n->v.element.children;
  return nullptr;
}

bool is_element(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

}  // namespace

std::optional<Selector> Selector::compile(std::string_view text) {
  Reader r(text);
  auto compounds = r.selector();
  if (!compounds) return std::nullopt;
  Selector s;
  s.compounds_ = std::move(*compounds);
  return s;
}

// ---- The element index ----------------------------------------------------------------------------------

std::string ElementIndex::key(std::string_view name) const {
  // Quirks mode compares ids and classes without ASCII case, so the lists and the lookups have to
  // fold their keys the same way.
  return quirks_ ? lowered(name) : std::string(name);
}

// Walks the tree with an explicit stack, so deep nesting costs heap and not call stack. A parent
// gets a smaller index than its descendants. Elements keep pointers into the parse tree, which
// therefore has to outlive the index.
ElementIndex::ElementIndex(const GumboNode* document, bool quirks) : quirks_(quirks) {
  struct Pending {
    const GumboNode* node;
    int32_t parent;
    // All four are counted from 1 and known only when the whole child list has been seen, so they
    // are worked out at push time and carried along.
    uint32_t position, siblings, type_position, type_siblings;
    std::string_view tag;
  };
  std::vector<Pending> stack;
  std::vector<int32_t> last_child;  // per element: its latest element child seen
  // The same for elements with no parent element, whose parent is -1.
  int32_t last_top = -1;
  // Working storage shared by the calls of push_children; each call clears it and is done with it
  // before the next one.
  std::vector<std::pair<const GumboNode*, std::string_view>> kids;
  std::unordered_map<std::string_view, std::pair<uint32_t, uint32_t>> types;
  std::string buf;

  // Pushes the element children of `node` (in reverse, so they are visited in order) and tells whether it
  // has any content for ":empty".
  auto push_children = [&](const GumboNode* node, int32_t parent) {
    const GumboVector* ch = children_of(node);
    bool content = false;
    kids.clear();
    for (unsigned i = 0; ch && i < ch->length; ++i) {
      const auto* c = static_cast<const GumboNode*>(ch->data[i]);
      if (is_element(c)) {
        std::string_view tag = element_tag(c, buf);
        // The name of a tag Gumbo doesn't know may lie in buf, which is passed again for the next
        // child, so a copy goes into names_. Elements keep views of it, so the entries there must
        // not move.
        if (c->v.element.tag == GUMBO_TAG_UNKNOWN) tag = names_.emplace_back(tag);
        kids.emplace_back(c, tag);
        content = true;
      } else if (c->type != GUMBO_NODE_COMMENT) {
        // Text counts as content even if it is only white space; comments alone leave an element
        // empty.
        content = true;
      }
    }
    const auto count = static_cast<uint32_t>(kids.size());
    std::vector<uint32_t> type_pos(kids.size(), 1);
    // Counting up numbers each child within its tag and leaves the totals in the map: p, div, p
    // gives positions 1, 1, 2 and totals 2, 1, 2. For an only child both are 1, so the map is
    // skipped.
    if (count > 1) {
      types.clear();
      for (size_t i = 0; i < kids.size(); ++i)
        type_pos[i] = ++types[kids[i].second].first;
    }
    for (size_t i = kids.size(); i-- > 0;) {
      const uint32_t tsibs = count > 1 ? types[kids[i].second].first : 1;
      stack.push_back(
          {kids[i].first, parent, static_cast<uint32_t>(i + 1), count, type_pos[i], tsibs, kids[i].second});
    }
    return content;
  };

  push_children(document, -1);
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const auto me = static_cast<int32_t>(elements_.size());
    Element el;
    el.node = p.node;
    el.parent = p.parent;
    // Holds the index of the nearest earlier element sibling, or -1. The reference must be
    // finished with before last_child grows below, since push_back may move the vector.
    int32_t& last = p.parent < 0 ? last_top : last_child[static_cast<size_t>(p.parent)];
    el.previous = last;
    last = me;
    el.position = p.position;
    el.siblings = p.siblings;
    el.type_position = p.type_position;
    el.type_siblings = p.type_siblings;
    el.tag = p.tag;
    const GumboVector& attrs = p.node->v.element.attributes;
    // Each element owns the half-open range [classes_begin, classes_end) of the shared classes_
    // list; without a class attribute the range stays empty.
    el.classes_begin = el.classes_end = static_cast<uint32_t>(classes_.size());
    if (const GumboAttribute* id = gumbo_get_attribute(&attrs, "id")) el.id = id->value;
    if (const GumboAttribute* cls = gumbo_get_attribute(&attrs, "class")) {
      const std::string_view v = cls->value;
      size_t i = 0;
      while (i < v.size()) {
        while (i < v.size() && is_ws(v[i]))
          ++i;
        const size_t start = i;
        while (i < v.size() && !is_ws(v[i]))
          ++i;
        if (i > start) classes_.push_back(v.substr(start, i - start));
      }
      el.classes_end = static_cast<uint32_t>(classes_.size());
    }
    elements_.push_back(el);
    // The entry for `me` has to exist before the first child is popped and looks up its parent
    // here.
    last_child.push_back(-1);
    elements_.back().empty = !push_children(p.node, me);
  }

  all_.resize(elements_.size());
  // Going in index order keeps each list ascending, so select_all() returns its results in
  // document order.
  for (size_t i = 0; i < elements_.size(); ++i) {
    const Element& el = elements_[i];
    const auto idx = static_cast<int32_t>(i);
    all_[i] = idx;
    by_tag_[std::string(el.tag)].push_back(idx);
    if (!el.id.empty()) by_id_[key(el.id)].push_back(idx);
    for (uint32_t c = el.classes_begin; c < el.classes_end; ++c) {
      auto& list = by_class_[key(classes_[c])];
      // A class repeated on one element, as in "a a", or "A a" in quirks mode, would otherwise
      // list it twice and select it twice.
      if (list.empty() || list.back() != idx) list.push_back(idx);
    }
  }
}

// Returns the list for an id if the compound has one, else for a class, else for the tag, else all
// elements. The list may hold elements that fail the other tests, so the caller still has to match
// each one.
const std::vector<int32_t>& ElementIndex::candidates(const Compound& rightmost) const {
  auto find = [&](const auto& map, const std::string& k) -> const std::vector<int32_t>& {
    auto it = map.find(k);
    return it == map.end() ? none_ : it->second;
  };
  // A negated test names elements to leave out, so its list can't serve as the candidates.
  for (const SimpleTest& t : rightmost.tests)
    if (t.kind == SimpleTest::Kind::Id && !t.negated) return find(by_id_, key(t.name));
  for (const SimpleTest& t : rightmost.tests)
    if (t.kind == SimpleTest::Kind::Class && !t.negated) return find(by_class_, key(t.name));
  if (!rightmost.tag.empty()) return find(by_tag_, rightmost.tag);
  return all_;
}

// ---- Matching -----------------------------------------------------------------------------------------

void Matcher::begin(const Selector& selector) {
  // Keeps only a pointer, so the selector must live as long as matches() is called for it.
  selector_ = &selector;
  // Makes the memo entries of earlier selectors unknown at once, without clearing the vectors.
  ++generation_;
  const size_t k = selector.compounds().size();
  if (full_memo_.size() < k) full_memo_.resize(k);
  if (left_memo_.size() < k) left_memo_.resize(k);
  if (paths_.size() < k) paths_.resize(k);
}

// Starts at the rightmost compound; full() then works towards compound 0.
bool Matcher::matches(int32_t e) {
  return full(selector_->compounds().size() - 1, e);
}

bool Matcher::test(const SimpleTest& t, const ElementIndex::Element& el) const {
  const bool quirks = index_->quirks();
  bool r = false;
  switch (t.kind) {
    case SimpleTest::Kind::Universal:
      r = true;
      break;
    case SimpleTest::Kind::Type:
      r = el.tag == t.name;
      break;
    case SimpleTest::Kind::Id:
      // In quirks mode this has to ignore case just as key() does, or candidates found under a
      // folded key would be dropped again.
      r = quirks ? iequals(el.id, t.name) : el.id == t.name;
      break;
    case SimpleTest::Kind::Class:
      for (uint32_t c = el.classes_begin; c < el.classes_end && !r; ++c)
        r = quirks ? iequals(index_->class_at(c), t.name) : index_->class_at(c) == t.name;
      break;
    case SimpleTest::Kind::Attribute: {
      const GumboAttribute* a = gumbo_get_attribute(&el.node->v.element.attributes, t.attr.name.c_str());
      // An element without the attribute leaves r false, which the last line turns into a match
      // for ":not([href])".
      if (!a) break;
      const std::string_view v = a->value;
      const std::string& want = t.attr.value;
      switch (t.attr.op) {
        case AttrTest::Op::Exists:
          r = true;
          break;
        case AttrTest::Op::Equals:
          r = v == want;
          break;
        case AttrTest::Op::Includes:
          // An empty value or one with white space can't equal a single word of the list, so it
          // matches nothing.
          if (want.empty() || std::any_of(want.begin(), want.end(), is_ws)) break;
          for (size_t i = 0; i < v.size() && !r;) {
            while (i < v.size() && is_ws(v[i]))
              ++i;
            const size_t start = i;
            while (i < v.size() && !is_ws(v[i]))
              ++i;
            r = i > start && v.substr(start, i - start) == want;
          }
          break;
        case AttrTest::Op::DashMatch:
          // Matches the whole value or a prefix followed by a hyphen: "en" matches "en" and
          // "en-US" but not "english".
          r = v == want || (v.size() > want.size() && v.starts_with(want) && v[want.size()] == '-');
          break;
        case AttrTest::Op::Prefix:
          r = !want.empty() && v.starts_with(want);
          break;
        case AttrTest::Op::Suffix:
          r = !want.empty() && v.ends_with(want);
          break;
        case AttrTest::Op::Substring:
          r = !want.empty() && v.find(want) != std::string_view::npos;
          break;
      }
      break;
    }
    case SimpleTest::Kind::Nth: {
      const uint32_t pos = t.of_type ? el.type_position : el.position;
      const uint32_t count = t.of_type ? el.type_siblings : el.siblings;
      // "only" needs no position, just a sibling count of 1. Counted from the end, position 2 of 5
      // becomes 5 - 2 + 1 = 4.
      if (t.only)
        r = count == 1;
      else
        r = nth_matches(t.a, t.b, t.from_end ? int64_t{count} - pos + 1 : int64_t{pos});
      break;
    }
    case SimpleTest::Kind::Root:
      r = el.parent < 0;
      break;
    case SimpleTest::Kind::Empty:
      r = el.empty;
      break;
  }
  // Negation is applied once here, so the cases above work out the plain test and must not return
  // early.
  return r != t.negated;
}

bool Matcher::compound_matches(const Compound& c, int32_t e) {
  // Counts the compounds actually tried; answers from the memo add nothing. The count isn't reset
  // by begin().
  ++steps_;
  const ElementIndex::Element& el = index_->elements()[static_cast<size_t>(e)];
  if (!c.tag.empty() && el.tag != c.tag) return false;
  for (const SimpleTest& t : c.tests)
    if (!test(t, el)) return false;
  return true;
}

namespace {

// A memo entry of the current generation: 1 false, 2 true; anything else unknown.
int memo_get(const std::vector<uint32_t>& m, int32_t e, uint32_t gen) {
  // A zeroed entry has low bits 0 and so reads as unknown in whatever generation.
  const uint32_t v = m[static_cast<size_t>(e)];
  return (v >> 2) == gen ? static_cast<int>(v & 3) : 0;
}
void memo_set(std::vector<uint32_t>& m, int32_t e, uint32_t gen, bool r) {
  // The generation sits above two answer bits: generation 5 with true is stored as 22, which reads
  // back as 5 and 2, and in generation 6 no longer counts.
  m[static_cast<size_t>(e)] = (gen << 2) | (r ? 2u : 1u);
}

}  // namespace

// Tells whether e matches compound i and everything to its left can be satisfied from there. It
// calls left_of(), which calls back with i - 1, so the recursion is as deep as the selector is
// long, whatever the depth of the tree. With the memo, a pair of compound and element is tried at
// most once per selector.
bool Matcher::full(size_t i, int32_t e) {
  std::vector<uint32_t>& memo = full_memo_[i];
  // Allocated at first use, so compounds that are never reached cost no memory.
  if (memo.empty()) memo.resize(index_->elements().size());
  if (const int known = memo_get(memo, e, generation_)) return known == 2;
  const Compound& c = selector_->compounds()[i];
  const bool r = compound_matches(c, e) && (i == 0 || left_of(i, e));
  memo_set(memo, e, generation_, r);
  return r;
}

// Whether compounds 0..i-1 match where compound i's combinator looks from e. The descendant and sibling
// chains are walked without recursion, and every element passed on the way learns the answer.
bool Matcher::left_of(size_t i, int32_t e) {
  const auto& els = index_->elements();
  const Combinator comb = selector_->compounds()[i].left;
  // One step in the combinator's direction: to the parent, or to the previous element sibling. -1
  // ends the walk.
  auto next = [&](int32_t x) {
    const auto& el = els[static_cast<size_t>(x)];
    return comb == Combinator::Child || comb == Combinator::Descendant ? el.parent : el.previous;
  };
  // These two look at exactly one element, so there is no chain to walk and full()'s own memo is
  // enough.
  if (comb == Combinator::Child || comb == Combinator::Adjacent) {
    const int32_t y = next(e);
    return y >= 0 && full(i - 1, y);
  }
  std::vector<uint32_t>& memo = left_memo_[i];
  if (memo.empty()) memo.resize(els.size());
  // One buffer per compound, because full(i - 1, ...) below may enter left_of() again and would
  // overwrite a shared one.
  std::vector<int32_t>& path = paths_[i];
  path.clear();
  bool result = false;
  // For "div p" with p in a section in a div, the walk starts at p, finds that section fails, goes
  // on from section and finds the div. Both p and section then store true, so another p in that
  // section is answered at once.
  for (int32_t x = e;;) {
    if (const int known = memo_get(memo, x, generation_)) {
      result = known == 2;
      break;
    }
    path.push_back(x);
    const int32_t y = next(x);
    if (y < 0) break;
    if (full(i - 1, y)) {
      result = true;
      break;
    }
    x = y;
  }
  // One answer fits the whole path: each element passed on the way had failed compound i - 1, so
  // those below it depend on the same elements further on.
  for (int32_t x : path)
    memo_set(memo, x, generation_, result);
  return result;
}

// Builds a new index on each call. The steps pointer may be null.
std::vector<const GumboNode*> select_all(const GumboNode* document, bool quirks, const Selector& selector,
                                         uint64_t* steps) {
  const ElementIndex index(document, quirks);
  Matcher m(index);
  m.begin(selector);
  std::vector<const GumboNode*> out;
  for (int32_t e : index.candidates(selector.compounds().back()))
    if (m.matches(e)) out.push_back(index.elements()[static_cast<size_t>(e)].node);
  if (steps) *steps = m.steps();
  return out;
}

}  // namespace corvenzo::html
