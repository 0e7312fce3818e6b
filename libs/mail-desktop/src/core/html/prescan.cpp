// The tags are read as the HTML tokenizer reads them (comments, raw text, quoted attribute values that may
// hold ">"), so that what is cut is exactly a tag or an attribute the parser would have made. The nesting is
// followed with a small model of the parser's stack: end tags close up to the nearest open element of their
// name, and the start tags that imply an end (p, li, dd, dt, table parts, option) close what the parser
// would close. The model may count deeper than the parser (it does not follow every rule), never much
// shallower, and every step of it is bounded by the nesting cap.

#include "prescan.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "corvenzo/html/document.hpp"

namespace corvenzo::html {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool among(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

enum NameFlag : uint8_t { kVoid = 1, kRawText = 2, kClosesP = 4, kScopeBoundary = 8, kSpecial = 16 };

// What the parser's rules say of an element name, looked up once per tag instead of comparing it with
// every list in turn.
uint8_t name_flags(std::string_view n) {
  static const std::unordered_map<std::string_view, uint8_t> kFlags = [] {
    std::unordered_map<std::string_view, uint8_t> flags;
    const auto mark = [&](std::initializer_list<std::string_view> names, uint8_t flag) {
      for (std::string_view name : names)
        flags[name] |= flag;
    };
    mark({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input",
          "keygen", "link", "meta", "param", "source", "track", "wbr"},
         kVoid);
    // Elements whose content the tokenizer reads as text up to their own end tag (in HTML content).
    mark({"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"},
         kRawText);
    // A start tag of these closes an open p in button scope.
    mark({"address", "article", "aside",    "blockquote", "center", "details", "dialog",    "dir",
          "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",    "hgroup",
          "main",    "menu",    "nav",      "ol",         "p",      "section", "summary",   "ul",
          "h1",      "h2",      "h3",       "h4",         "h5",     "h6",      "pre",       "listing",
          "form",    "table",   "hr",       "li",         "dd",     "dt",      "plaintext", "xmp"},
         kClosesP);
    mark({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "button"},
         kScopeBoundary);
    // The parser's "special" elements, at which the search for an open li, dd or dt stops (address, div
    // and p aside).
    mark({"applet",    "area",  "article", "aside",    "base",     "basefont", "bgsound",    "blockquote",
          "body",      "br",    "button",  "caption",  "center",   "col",      "colgroup",   "dd",
          "details",   "dir",   "dl",      "dt",       "embed",    "fieldset", "figcaption", "figure",
          "footer",    "form",  "frame",   "frameset", "h1",       "h2",       "h3",         "h4",
          "h5",        "h6",    "head",    "header",   "hgroup",   "hr",       "html",       "iframe",
          "img",       "input", "li",      "link",     "listing",  "main",     "marquee",    "menu",
          "meta",      "nav",   "noembed", "noframes", "noscript", "object",   "ol",         "param",
          "plaintext", "pre",   "script",  "section",  "select",   "source",   "style",      "summary",
          "table",     "tbody", "td",      "template", "textarea", "tfoot",    "th",         "thead",
          "title",     "tr",    "track",   "ul",       "wbr",      "xmp"},
         kSpecial);
    return flags;
  }();
  const auto it = kFlags.find(n);
  return it == kFlags.end() ? 0 : it->second;
}

bool is_void(std::string_view n) {
  return name_flags(n) & kVoid;
}

bool is_raw_text(std::string_view n) {
  return name_flags(n) & kRawText;
}

bool closes_p(std::string_view n) {
  return name_flags(n) & kClosesP;
}

bool is_scope_boundary(std::string_view n) {
  return name_flags(n) & kScopeBoundary;
}

bool is_special(std::string_view n) {
  return name_flags(n) & kSpecial;
}

class Scanner {
 public:
  Scanner(std::string_view html, std::string& out, PrescanCuts& cuts) : s_(html), out_(out), cuts_(cuts) {}

  std::string_view run() {
    while (pos_ < s_.size()) {
      const size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) break;
      pos_ = lt;
      markup();
    }
    if (!cut_) return s_;
    out_.append(s_.substr(copied_));
    return out_;
  }

 private:
  struct Open {
    std::string name;
    bool foreign;   // inside svg or math, where the tokenizer reads no raw text
    bool special;   // stops the search for an open li, dd or dt
    bool boundary;  // stops the search for an open p
  };

  // Drops s_[from, to) from the output, putting `instead` in its place.
  void replace(size_t from, size_t to, std::string_view instead) {
    if (!cut_) {
      out_.clear();
      out_.reserve(s_.size());
      cut_ = true;
    }
    out_.append(s_.substr(copied_, from - copied_));
    out_.append(instead);
    copied_ = to;
  }

  void markup() {
    const size_t start = pos_;
    const std::string_view rest = s_.substr(start);
    if (rest.starts_with("<!--")) {
      // "<!-->" and "<!--->" end at once; otherwise "-->" or "--!>" ends the comment.
      if (rest.substr(4).starts_with(">")) {
        pos_ = start + 5;
      } else if (rest.substr(4).starts_with("->")) {
        pos_ = start + 6;
      } else {
        pos_ = s_.size();
        for (size_t at = s_.find("--", start + 4); at != std::string_view::npos; at = s_.find("--", at + 1)) {
          if (s_.compare(at + 2, 1, ">") == 0) {
            pos_ = at + 3;
            break;
          }
          if (s_.compare(at + 2, 2, "!>") == 0) {
            pos_ = at + 4;
            break;
          }
        }
      }
      return;
    }
    if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
      skip_past('>', start + 2);
      return;
    }
    if (rest.size() >= 2 && rest[1] == '/') {
      if (rest.size() >= 3 && is_letter(rest[2])) {
        end_tag(start);
      } else if (rest.size() >= 3 && rest[2] == '>') {
        pos_ = start + 3;
      } else {
        skip_past('>', start + 2);
      }
      return;
    }
    if (rest.size() >= 2 && is_letter(rest[1])) {
      start_tag(start);
      return;
    }
    pos_ = start + 1;  // a "<" of the text
  }

  void skip_past(char c, size_t from) {
    const size_t at = s_.find(c, from);
    pos_ = at == std::string_view::npos ? s_.size() : at + 1;
  }

  std::string read_name(size_t& at) {
    std::string name;
    while (at < s_.size() && !is_space(s_[at]) && s_[at] != '/' && s_[at] != '>') {
      if (name.size() < 64) name += lower(s_[at]);
      ++at;
    }
    return name;
  }

  // Reads the attributes of the tag whose name ends at `at`, up to and including its ">". Returns false at
  // the end of the text (the tokenizer then makes no tag). `kept_end` is where the last attribute within the
  // cap ends, `self_closing` whether the tag ends with "/>".
  bool attributes(size_t& at, size_t cap, size_t& kept_end, size_t& count, bool& self_closing) {
    kept_end = at;
    count = 0;
    self_closing = false;
    const size_t n = s_.size();
    while (true) {
      while (at < n && is_space(s_[at]))
        ++at;
      if (at >= n) return false;
      if (s_[at] == '>') {
        ++at;
        return true;
      }
      if (s_[at] == '/') {
        ++at;
        if (at < n && s_[at] == '>') {
          self_closing = true;
          ++at;
          return true;
        }
        continue;
      }
      // The name: its first character may be "=".
      ++at;
      while (at < n && !is_space(s_[at]) && s_[at] != '/' && s_[at] != '>' && s_[at] != '=')
        ++at;
      size_t after = at;
      while (after < n && is_space(s_[after]))
        ++after;
      if (after < n && s_[after] == '=') {
        at = after + 1;
        while (at < n && is_space(s_[at]))
          ++at;
        if (at >= n) return false;
        if (s_[at] == '"' || s_[at] == '\'') {
          const size_t close = s_.find(s_[at], at + 1);
          if (close == std::string_view::npos) return false;
          at = close + 1;
        } else {
          while (at < n && !is_space(s_[at]) && s_[at] != '>')
            ++at;
        }
      }
      if (++count <= cap) kept_end = at;
    }
  }

  bool in_foreign() const { return !open_.empty() && open_.back().foreign; }

  // Index of the nearest open element named `name` searching down from the top while `passes` holds for
  // what lies above it; npos when there is none.
  template <class Passes>
  size_t nearest(std::initializer_list<std::string_view> names, Passes passes) const {
    if (std::none_of(names.begin(), names.end(),
                     [&](std::string_view n) { return open_count(std::string(n)) > 0; }))
      return std::string::npos;
    for (size_t i = open_.size(); i-- > 0;) {
      if (among(open_[i].name, names)) return i;
      if (!passes(open_[i])) return std::string::npos;
    }
    return std::string::npos;
  }

  size_t open_count(const std::string& name) const {
    const auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
  }

  void count(const std::string& name, bool opened) {
    if (opened) {
      ++counts_[name];
    } else if (auto it = counts_.find(name); it != counts_.end() && --it->second == 0) {
      counts_.erase(it);
    }
  }

  void pop_to(size_t index) {
    while (open_.size() > index) {
      count(open_.back().name, false);
      open_.pop_back();
    }
  }

  void push(std::string name) {
    const bool foreign = in_foreign() || name == "svg" || name == "math";
    const bool special = is_special(name) && !among(name, {"address", "div", "p"});
    const bool boundary = is_scope_boundary(name);
    count(name, true);
    open_.push_back({std::move(name), foreign, special, boundary});
  }

  // The ends the parser implies before this start tag.
  void implied_ends(std::string_view name) {
    if (closes_p(name)) {
      if (size_t p = nearest({"p"}, [](const Open& o) { return !o.boundary; }); p != std::string::npos)
        pop_to(p);
    }
    const auto list_walk = [](const Open& o) { return !o.special; };
    if (name == "li") {
      if (size_t at = nearest({"li"}, list_walk); at != std::string::npos) pop_to(at);
    } else if (name == "dd" || name == "dt") {
      if (size_t at = nearest({"dd", "dt"}, list_walk); at != std::string::npos) pop_to(at);
    } else if (name == "td" || name == "th") {
      if (size_t at = nearest({"td", "th", "tr"}, [](const Open& o) { return o.name != "table"; });
          at != std::string::npos)
        pop_to(open_[at].name == "tr" ? at + 1 : at);
    } else if (name == "tr") {
      if (size_t at =
              nearest({"tr", "tbody", "thead", "tfoot"}, [](const Open& o) { return o.name != "table"; });
          at != std::string::npos)
        pop_to(open_[at].name == "tr" ? at : at + 1);
    } else if (name == "tbody" || name == "thead" || name == "tfoot") {
      if (size_t at = nearest({"tbody", "thead", "tfoot"}, [](const Open& o) { return o.name != "table"; });
          at != std::string::npos)
        pop_to(at);
    } else if (name == "option" || name == "optgroup") {
      if (!open_.empty() && open_.back().name == "option") pop_to(open_.size() - 1);
      if (name == "optgroup" && !open_.empty() && open_.back().name == "optgroup") pop_to(open_.size() - 1);
    }
  }

  void start_tag(size_t start) {
    size_t at = start + 1;
    std::string name = read_name(at);
    size_t kept_end = 0, count = 0;
    bool self_closing = false;
    const size_t cap = std::min(kMaxAttributesPerElement, kMaxAttributesPerBody - kept_attributes_);
    if (!attributes(at, cap, kept_end, count, self_closing)) {
      pos_ = s_.size();
      return;
    }
    pos_ = at;
    const bool foreign = in_foreign();
    const bool leaf = is_void(name) || (self_closing && (foreign || name == "svg" || name == "math"));
    if (!leaf) implied_ends(name);
    if (!leaf && open_.size() >= kMaxSourceNesting) {
      replace(start, at, {});
      ++dropped_;
      ++cuts_.tags;
      cuts_.attributes += count;
      return;
    }
    kept_attributes_ += std::min(count, cap);
    if (count > cap) {
      cuts_.attributes += count - cap;
      replace(kept_end, at, self_closing ? "/>" : ">");
    }
    if (name == "plaintext" && !foreign) {
      pos_ = s_.size();
      return;
    }
    if (!foreign && is_raw_text(name)) {
      skip_raw_text(name);
      return;
    }
    if (!leaf) push(std::move(name));
  }

  // Past the end tag that ends the raw text of `name`, or to the end of the body.
  void skip_raw_text(std::string_view name) {
    for (size_t at = pos_;;) {
      const size_t close = s_.find("</", at);
      if (close == std::string_view::npos) {
        pos_ = s_.size();
        return;
      }
      const size_t end = close + 2 + name.size();
      bool same = end <= s_.size();
      for (size_t i = 0; same && i < name.size(); ++i)
        same = lower(s_[close + 2 + i]) == name[i];
      if (same && (end == s_.size() || is_space(s_[end]) || s_[end] == '/' || s_[end] == '>')) {
        pos_ = close;
        end_tag(close);
        return;
      }
      at = close + 2;
    }
  }

  void end_tag(size_t start) {
    size_t at = start + 2;
    const std::string name = read_name(at);
    size_t kept_end = 0, count = 0;
    bool self_closing = false;
    if (!attributes(at, 0, kept_end, count, self_closing)) {
      pos_ = s_.size();
      return;
    }
    pos_ = at;
    if (dropped_ > 0) {
      --dropped_;
      ++cuts_.tags;
      replace(start, at, {});
      return;
    }
    // The parser drops an end tag's attributes only after reading them all; this pass drops them first.
    if (count > 0) replace(kept_end, at, ">");
    // Only a name that is open is looked for, and everything passed on the way is closed: linear overall.
    if (open_count(name) == 0) return;
    for (size_t i = open_.size(); i-- > 0;) {
      if (open_[i].name == name) {
        pop_to(i);
        return;
      }
    }
  }

  std::string_view s_;
  std::string& out_;
  PrescanCuts& cuts_;
  size_t pos_ = 0;
  size_t copied_ = 0;
  bool cut_ = false;
  std::vector<Open> open_;
  std::unordered_map<std::string, size_t> counts_;  // open elements by name
  size_t dropped_ = 0;                              // start tags left out whose end tags are still to come
  size_t kept_attributes_ = 0;                      // attributes kept so far, over the whole body
};

}  // namespace

std::string_view prescan(std::string_view html, std::string& storage, PrescanCuts& cuts) {
  cuts = PrescanCuts{};
  return Scanner(html, storage, cuts).run();
}

}  // namespace corvenzo::html
