// From HTML text to a document: the bounded parse, the style sheets and their cascade, the block build, the
// nesting check and the notice document that stands in for a body over any bound.

#include "corvenzo/html/document.hpp"

#include <algorithm>

#include "base/siphash.hpp"
#include "corvenzo/html/gumbo_tree.hpp"
#include "prescan.hpp"
#include "scan.hpp"

namespace corvenzo::html {
namespace {

using Outcome = ParseStats::Outcome;

// Guards reads of `v.text`: the node's union holds text only for these kinds, so a comment node is
// left out.
bool is_text(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

// Picks the union member that matches the node's kind, and gives null for kinds that can't hold
// children, which `walk` treats as a leaf.
const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return &n->v.element.children;
  return nullptr;
}

// Calls f on every node below `root` (itself included) in document order, without recursion; stops early
// when f returns false, and then returns false too.
template <class F>
bool walk(const GumboNode* root, F&& f) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (!f(n)) return false;
    // Children go on the stack last to first, so the first child is popped next and document order
    // holds.
    if (const GumboVector* ch = children_of(n))
      for (unsigned i = ch->length; i-- > 0;)
        stack.push_back(static_cast<const GumboNode*>(ch->data[i]));
  }
  return true;
}

size_t skip_white(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    const size_t n = scan::space_at(s, pos);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

// The nesting check: true when the tree stays within the level and weight bounds.
bool nesting_fits(const std::vector<Spaced>& top, uint64_t& weight) {
  // Each entry pairs a block list with the level its blocks start from. The entries point into the
  // tree itself, so the tree must not change during the check.
  std::vector<std::pair<const std::vector<Spaced>*, int>> work{{&top, 0}};
  weight = 0;
  // A block weighs two to the power of its level, so depth costs far more than breadth. A
  // top-level table sits at level 5 and adds 32; a paragraph in one of its cells sits at level 6
  // and adds 64, giving 96. The level is tested before the shift, which bounds the shift count. On
  // failure `weight` holds only the sum reached so far.
  auto add = [&](int level) {
    if (level > kMaxNestingLevel) return false;
    weight += uint64_t{1} << level;
    return weight <= kMaxLayoutWeight;
  };
  while (!work.empty()) {
    const auto [list, level] = work.back();
    work.pop_back();
    for (const Spaced& s : *list) {
      const Block& b = s.block;
      if (const ListBlock* l = b.list()) {
        const int at = level + 4;
        if (!add(at)) return false;
        for (const ListItem& item : l->items)
          work.emplace_back(&item.blocks, at);
      } else if (const TableBlock* t = b.table()) {
        const int at = level + 5;
        if (!add(at)) return false;
        for (const TableRow& row : t->rows)
          for (const TableCell& cell : row.cells)
            work.emplace_back(&cell.blocks, at);
      } else {
        const int at = level + 1;
        if (!add(at)) return false;
        if (const BoxBlock* box = b.boxed()) {
          work.emplace_back(&box->children, at);
        } else if (const FloatRow* row = b.float_row()) {
          work.emplace_back(&row->tables, at);
        } else if (const Para* p = b.para()) {
          // An inline box adds no weight of its own, but its children start one level below the
          // paragraph: under a top-level paragraph at level 1 they start from 2, so a plain child
          // lands on 3.
          for (const Inline& in : p->inlines)
            if (const BoxBlock* ib = in.boxed()) work.emplace_back(&ib->children, level + 2);
        }
      }
    }
  }
  return true;
}

bool ends_link(char32_t c) {
  return c == '"' || c == '<' || c == '>' || base::unicode::is_white_space(c);
}

// Sentence punctuation that may legally sit inside a link but is dropped from its end. An opening
// bracket is not in the set.
bool trails_link(char c) {
  return std::string_view(".,!'):;?]").find(c) != std::string_view::npos;
}

}  // namespace

// Turns plain text into one paragraph block, line by line. Link targets are appended to the
// caller's `links`, and the runs refer to them by index, so the block is only meaningful together
// with that same vector.
Spaced plain_text_block(std::string_view text, std::vector<std::string>& links) {
  ParaBuf buf;
  bool first = true;
  while (true) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    RunStyle style;
    const std::string_view lead = scan::trim(line);
    // A line whose first visible character is `>` is treated as quoted and muted, links included,
    // since the link style is copied from this one.
    style.tone = !lead.empty() && lead.front() == '>' ? Tone::Muted : Tone::Normal;
    // The break goes before each line but the first, so text that ends in a newline still gets a
    // last, empty line.
    if (!first) buf.newline(style);
    first = false;
    size_t pos = 0;
    while (pos < line.size()) {
      const std::string_view rest = line.substr(pos);
      const size_t at = split_urls(rest);
      if (at == std::string_view::npos) {
        buf.push_text(rest, style, true, TextTransform::None, 14);
        break;
      }
      buf.push_text(rest.substr(0, at), style, true, TextTransform::None, 14);
      // `at` and `end` are offsets into `rest`, not into `line`. The scan moves by whole code
      // points so that wide white space also ends the link.
      size_t end = at;
      while (end < rest.size()) {
        size_t next = end;
        if (ends_link(base::unicode::decode_next(rest, next))) break;
        end = next;
      }
      // Several marks can go in turn: a link followed by `).` loses both characters.
      while (end > at && trails_link(rest[end - 1]))
        --end;
      if (end == at) {
        size_t next = at;
        base::unicode::decode_next(rest, next);
        buf.push_text(rest.substr(at, next - at), style, true, TextTransform::None, 14);
        pos += next;
        continue;
      }
      RunStyle link = style;
      // The index is taken before the append, so it equals the position of the entry added next.
      link.link = static_cast<uint32_t>(links.size());
      links.emplace_back(rest.substr(at, end - at));
      buf.push_text(rest.substr(at, end - at), link, true, TextTransform::None, 14);
      // Moves only past the trimmed link, so the punctuation taken off its end is read again as
      // ordinary text in the next round.
      pos += end;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  Para p;
  if (auto frag = buf.take_frag(true)) p.inlines.push_back(Inline{std::move(*frag)});
  p.font_size = 14;
  p.line_height = 22.4f;
  return Spaced{Block{std::move(p)}, 0, 0};
}

namespace {

Inner notice_inner() {
  Inner inner;
  inner.blocks.push_back(plain_text_block(kNoticeText, inner.links));
  // The hash covers the notice text, not the input that was refused, so refused inputs all share
  // one hash.
  inner.hash = hash_of(kNoticeText);
  return inner;
}

}  // namespace

// The closing 0xff byte can't occur in valid UTF-8, so it marks the end of the text, and empty
// text still hashes one byte. Dropping it would change every hash.
uint64_t hash_of(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text);
  bytes.push_back('\xff');
  return base::siphash13(bytes);
}

// Both searches are needed because neither prefix contains the other. A missing one gives `npos`,
// the largest value, so the minimum is the earlier hit, or `npos` when there is none. The match is
// case-sensitive.
size_t split_urls(std::string_view line) {
  const size_t https = line.find("https://");
  const size_t http = line.find("http://");
  return std::min(https, http);
}

uint32_t specificity(std::string_view selector) {
  uint32_t n = 0;
  bool type_may_start = true;
  for (const char c : selector) {
    if (c == '#') {
      n += 100;
      type_may_start = false;
    } else if (c == '.' || c == ':' || c == '[') {
      n += 10;
      // Keeps the letters of the name that follows from being counted as a type; only a space or
      // combinator allows one again.
      type_may_start = false;
    } else if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && type_may_start) {
      n += 1;
      type_may_start = false;
    } else if (c == ' ' || c == '+' || c == '>' || c == '~') {
      type_may_start = true;
    } else {
      type_may_start = false;
    }
  }
  return n;
}

std::string clean_style_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("/*", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    pos = close + 2;
  }
  auto remove_all = [](const std::string& s, std::string_view what) {
    std::string kept;
    kept.reserve(s.size());
    size_t r = 0;
    for (size_t at; (at = s.find(what, r)) != std::string::npos; r = at + what.size())
      kept.append(s, r, at - r);
    kept.append(s, r);
    return kept;
  };
  // Only the HTML comment marks go; the rules between them stay. This runs after the CSS comments
  // are cut, so marks inside those are already gone.
  return remove_all(remove_all(out, "<!--"), "-->");
}

// Appends to `rules`, so the cap counts the rules of earlier sheets too. Text that breaks off
// before a closing brace ends the parse, and the rules found so far are kept.
void parse_rules(std::string_view text, std::vector<StyleRule>& rules) {
  size_t pos = 0;
  while (rules.size() < kMaxRules) {
    pos = skip_white(text, pos);
    const size_t open = text.find('{', pos);
    if (open == std::string_view::npos) return;
    const std::string_view prelude = scan::trim(text.substr(pos, open - pos));
    if (!prelude.empty() && prelude.front() == '@') {
      // A semicolon before the brace means a statement such as `@import`, with the next rule's
      // selector behind it. Parsing resumes just after the semicolon; the pointer difference
      // restores the offset that trimming shifted.
      if (const size_t semi = prelude.find(';'); semi != std::string_view::npos) {
        pos = static_cast<size_t>(prelude.data() - text.data()) + semi + 1;
        continue;
      }
      // An at-rule with a block is skipped whole by counting braces, so rules inside `@media`
      // never apply.
      int depth = 0;
      size_t i = open;
      for (; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) break;
      }
      if (i >= text.size()) return;
      pos = i + 1;
      continue;
    }
    const size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) return;
    const std::string_view block = text.substr(open + 1, close - open - 1);
    // Moved on before the checks below, so each `continue` goes to the next rule.
    pos = close + 1;
    if (block.size() > kMaxDeclarationBlock) continue;
    std::vector<Declaration> declarations;
    // Running up to and including the size picks up a last declaration with no semicolon: for
    // `color:red`, `semi` is clamped to 9 and `at` becomes 10, which ends the loop.
    for (size_t at = 0; at <= block.size();) {
      const size_t semi = std::min(block.find(';', at), block.size());
      if (auto d = parse_declaration(block.substr(at, semi - at))) declarations.push_back(std::move(*d));
      at = semi + 1;
    }
    if (declarations.empty()) continue;
    // Each selector of a comma list becomes its own rule with its own specificity and a copy of
    // the declarations. An unusable one is dropped alone: `a, a:hover` still yields the rule for
    // `a`.
    for (size_t at = 0; at <= prelude.size() && rules.size() < kMaxRules;) {
      const size_t comma = std::min(prelude.find(',', at), prelude.size());
      const std::string_view piece = scan::trim(prelude.substr(at, comma - at));
      at = comma + 1;
      if (piece.empty() || piece.size() > kMaxSelector) continue;
      if (piece.find("::") != std::string_view::npos) continue;
      bool state = false;
      for (std::string_view p : {":hover", ":active", ":focus", ":visited"})
        state = state || piece.find(p) != std::string_view::npos;
      if (state) continue;
      auto selector = Selector::compile(piece);
      if (!selector) continue;
      rules.push_back(StyleRule{std::move(*selector), specificity(piece), declarations});
    }
  }
}

Document Document::plain() {
  // Built on the first call and reused after that.
  static const Document notice(std::make_shared<const Inner>(notice_inner()));
  return notice;
}

Document Document::parse_with(std::string_view html, const InlineImages& images) {
  ParseStats stats;
  return parse_with(html, images, stats);
}

Document Document::parse_with(std::string_view html, const InlineImages& images, ParseStats& stats) {
  stats = ParseStats{};
  // The one exit for a broken bound: the caller still gets a usable document, and the reason is in
  // `stats.outcome`. The other counters keep what was reached by then.
  auto notice = [&](Outcome why) {
    stats.outcome = why;
    return plain();
  };
  if (html.size() > kMaxHtmlBytes) return notice(Outcome::HtmlBytes);
  std::string cut_storage;
  PrescanCuts cuts;
  const std::string_view markup = prescan(html, cut_storage, cuts);
  stats.attributes_cut = cuts.attributes;
  stats.tags_cut = cuts.tags;
  std::optional<ParsedHtml> parsed =
      ParsedHtml::parse_capped(markup, kMaxParseArenaBytes, kMaxNodeAllocations);
  if (!parsed) return notice(Outcome::ParseAbandoned);
  stats.arena_bytes = parsed->arena_bytes();
  stats.node_allocations = parsed->node_allocations();

  std::vector<const GumboNode*> styles;
  const bool counted = walk(parsed->document(), [&](const GumboNode* n) {
    // Counted before the comparison, so exactly `kMaxNodes` nodes still pass.
    if (++stats.nodes > kMaxNodes) return false;
    if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_STYLE) styles.push_back(n);
    return true;
  });
  if (!counted) return notice(Outcome::Nodes);

  // Only the order of the style sheets changes what the cascade gives; the parser may move a `style`
  // element (into the head, out of a table), so its start tag's place in the source sets the order.
  std::stable_sort(styles.begin(), styles.end(), [](const GumboNode* a, const GumboNode* b) {
    return a->v.element.start_pos.offset < b->v.element.start_pos.offset;
  });
  std::vector<StyleRule> rules;
  std::string joined;
  for (const GumboNode* style : styles) {
    // Too many rules only cuts the cascade short, while too many style bytes, counted before
    // comments are removed, gives up the whole body.
    if (rules.size() >= kMaxRules) break;
    joined.clear();
    walk(style, [&](const GumboNode* n) {
      if (is_text(n)) joined.append(n->v.text.text);
      return true;
    });
    stats.style_bytes += joined.size();
    if (stats.style_bytes > kMaxStyleBytes) return notice(Outcome::StyleBytes);
    parse_rules(clean_style_text(joined), rules);
  }
  stats.rules = rules.size();
  // Must be stable: rules of equal specificity keep their source order. With `p`, `.x`, `p` in the
  // source, both `p` rules come first in their order, then `.x`.
  std::stable_sort(rules.begin(), rules.end(),
                   [](const StyleRule& a, const StyleRule& b) { return a.specificity < b.specificity; });

  DeclarationsMap declarations;
  if (!rules.empty()) {
    const ElementIndex index(parsed->document(), parsed->quirks());
    Matcher matcher(index);
    for (const StyleRule& rule : rules) {
      // The charge for one matching element: name and value bytes plus 48 per declaration.
      // `color:red` costs 5 + 3 + 48 = 56, so 1000 matches add 56000.
      uint64_t cost = 0;
      for (const Declaration& d : rule.declarations)
        cost += d.name.size() + d.value.size() + 48;
      matcher.begin(rule.selector);
      for (const int32_t e : index.candidates(rule.selector.compounds().back())) {
        const bool hit = matcher.matches(e);
        // Read before the hit is looked at, so failed matches count towards the bound too.
        stats.compound_tests = matcher.steps();
        if (stats.compound_tests > kMaxCompoundTests) return notice(Outcome::CompoundTests);
        if (!hit) continue;
        // Both bounds are tested before the list grows, so the copy that would break one is never
        // made.
        stats.cost += cost;
        if (stats.cost > kMaxCascadeCost) return notice(Outcome::Cost);
        stats.applied += rule.declarations.size();
        if (stats.applied > kMaxAppliedDeclarations) return notice(Outcome::AppliedDeclarations);
        auto& list = declarations[index.elements()[static_cast<size_t>(e)].node];
        // Rules arrive from lowest to highest specificity, so a node's list ends with its
        // strongest declarations. The map is keyed by node pointer and needs the parsed tree alive
        // until the blocks are built.
        list.insert(list.end(), rule.declarations.begin(), rule.declarations.end());
      }
    }
  }

  Builder builder(declarations);
  builder.inline_images = images;
  auto inner = std::make_shared<Inner>();
  inner->blocks = build_blocks(builder, parsed->root());
  // Known only once the build has run; the blocks made so far are thrown away.
  if (builder.too_deep) return notice(Outcome::Depth);
  if (!inner->blocks.empty()) {
    inner->blocks.front().margin_top = 0;
    inner->blocks.back().margin_bottom = 0;
  }
  // Unlike the other bounds, this one keeps the content and gives up its layout. `layout_weight`
  // stays as measured before the flattening.
  if (!nesting_fits(inner->blocks, stats.layout_weight)) {
    stats.flattened = true;
    std::vector<Spaced> flat;
    flatten_layout(inner->blocks, flat);
    inner->blocks = std::move(flat);
  }
  // Taken over the input as given, not the prescanned markup, so cuts made there don't alter it.
  inner->hash = hash_of(html);
  inner->links = std::move(builder.links);
  inner->page_background = builder.page_background;
  inner->has_remote = builder.has_remote;
  for (const auto& [text, src] : builder.image_sources)
    if (const auto* remote = std::get_if<ImgRemote>(&src)) inner->remote.push_back(remote->source);
  return Document(std::move(inner));
}

}  // namespace corvenzo::html
