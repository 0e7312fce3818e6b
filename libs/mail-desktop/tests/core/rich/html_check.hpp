#pragma once
// Parses the HTML of an outgoing rich text with gumbo and checks that it holds only the elements and
// attributes the conversion may write, and that its text, line by line, is the source text's lines without
// their list markers. Shared by the unit tests and the fuzz target.

#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/rich/runs.hpp"

namespace rich_check {

namespace detail {

inline std::string_view tag_name(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  return "?unknown";
}

struct Walker {
  std::string problem;
  std::vector<std::string> lines;

  void fail(std::string what) {
    if (problem.empty()) problem = std::move(what);
  }

  bool check_attributes(const GumboElement& e) {
    const std::string_view tag = tag_name(e);
    const size_t n = e.attributes.length;
    if (tag == "ul" || tag == "ol") {
      const auto* a = n == 1 ? static_cast<const GumboAttribute*>(e.attributes.data[0]) : nullptr;
      if (!a || std::string_view(a->name) != "style" ||
          std::string_view(a->value) != "margin:0;padding-left:24px") {
        fail("list without its fixed style");
        return false;
      }
      return true;
    }
    if (tag == "a") {
      const auto* a = n == 1 ? static_cast<const GumboAttribute*>(e.attributes.data[0]) : nullptr;
      if (!a || std::string_view(a->name) != "href") {
        fail("anchor without exactly one href");
        return false;
      }
      auto safe = corvenzo::rich::safe_link(a->value);
      if (!safe || *safe != a->value) {
        fail("href that safe_link does not accept as is: " + std::string(a->value));
        return false;
      }
      return true;
    }
    if (n != 0) {
      fail("attribute on " + std::string(tag));
      return false;
    }
    return true;
  }

  // Text of inline content (text, a, b, i, u, s).
  void inline_text(const GumboNode* node, std::string& out) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out += node->v.text.text;
        return;
      case GUMBO_NODE_ELEMENT: {
        const auto& e = node->v.element;
        const std::string_view tag = tag_name(e);
        if (tag != "a" && tag != "b" && tag != "i" && tag != "u" && tag != "s") {
          fail("element <" + std::string(tag) + "> inside inline content");
          return;
        }
        if (!check_attributes(e)) return;
        for (unsigned k = 0; k < e.children.length; ++k)
          inline_text(static_cast<const GumboNode*>(e.children.data[k]), out);
        return;
      }
      default:
        fail("unexpected node kind");
        return;
    }
  }

  // A stretch of plain text between two breaks or lists is a line when it has text or touches a break (an
  // empty line written next to lists only leaves no trace).
  void walk_div(const GumboElement& div) {
    std::string cur;
    bool br_left = false;
    auto close_slot = [&](bool br_right) {
      if (!cur.empty() || br_left || br_right) lines.push_back(cur);
      cur.clear();
    };
    for (unsigned k = 0; k < div.children.length; ++k) {
      const auto* node = static_cast<const GumboNode*>(div.children.data[k]);
      if (node->type == GUMBO_NODE_ELEMENT) {
        const auto& e = node->v.element;
        const std::string_view tag = tag_name(e);
        if (tag == "br") {
          if (!check_attributes(e)) return;
          close_slot(true);
          br_left = true;
          continue;
        }
        if (tag == "ul" || tag == "ol") {
          if (!check_attributes(e)) return;
          close_slot(false);
          br_left = false;
          for (unsigned j = 0; j < e.children.length; ++j) {
            const auto* li = static_cast<const GumboNode*>(e.children.data[j]);
            if (li->type != GUMBO_NODE_ELEMENT || li->v.element.tag != GUMBO_TAG_LI) {
              fail("list holding something else than items");
              return;
            }
            if (!check_attributes(li->v.element)) return;
            std::string text;
            for (unsigned m = 0; m < li->v.element.children.length; ++m)
              inline_text(static_cast<const GumboNode*>(li->v.element.children.data[m]), text);
            lines.push_back(std::move(text));
          }
          continue;
        }
      }
      inline_text(node, cur);
    }
    close_slot(false);
  }
};

}  // namespace detail

// gumbo reads control characters other than white space, and noncharacters, as U+FFFD.
inline bool gumbo_replaces(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The lines of `text` as the HTML must show them: list markers removed, an empty line that sits between
// lists or the text's ends and a list left out, and what the HTML parser normalises (a carriage return
// becomes a line feed, NUL is dropped, other controls and noncharacters become U+FFFD) applied. `text` is
// UTF-8.
inline std::vector<std::string> expected_lines(std::string_view text) {
  std::vector<std::string_view> raw;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    raw.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
  }
  std::vector<bool> is_item(raw.size());
  for (size_t k = 0; k < raw.size(); ++k)
    is_item[k] = corvenzo::rich::list_prefix(raw[k]).has_value();
  std::vector<std::string> out;
  for (size_t k = 0; k < raw.size(); ++k) {
    std::string_view line = raw[k];
    if (is_item[k]) line.remove_prefix(corvenzo::rich::list_prefix(line)->len);
    std::string norm;
    for (size_t pos = 0; pos < line.size();) {
      const char32_t c = base::unicode::decode_next(line, pos);
      if (c == 0) continue;
      if (c == '\r') {
        norm.push_back('\n');
      } else if (gumbo_replaces(c)) {
        base::unicode::append_utf8(norm, base::unicode::kReplacement);
      } else {
        base::unicode::append_utf8(norm, c);
      }
    }
    if (!is_item[k] && norm.empty() && (k == 0 || is_item[k - 1]) && (k + 1 == raw.size() || is_item[k + 1]))
      continue;
    out.push_back(std::move(norm));
  }
  return out;
}

// "" when `html` (written for `text`) passes, else what is wrong.
inline std::string check_html(std::string_view html, std::string_view text) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  detail::Walker w;
  const GumboNode* root = output->root;
  const GumboNode* body = nullptr;
  for (unsigned k = 0; k < root->v.element.children.length; ++k) {
    const auto* n = static_cast<const GumboNode*>(root->v.element.children.data[k]);
    if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_BODY) body = n;
  }
  const GumboNode* div = nullptr;
  if (body && body->v.element.children.length == 1) {
    const auto* n = static_cast<const GumboNode*>(body->v.element.children.data[0]);
    if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_DIV) div = n;
  }
  if (!div) {
    w.fail("the body is not one div");
  } else if (w.check_attributes(div->v.element)) {
    w.walk_div(div->v.element);
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  if (!w.problem.empty()) return w.problem;
  const auto want = expected_lines(text);
  if (w.lines != want) {
    std::string msg =
        "lines differ: got " + std::to_string(w.lines.size()) + ", want " + std::to_string(want.size());
    for (size_t k = 0; k < std::max(w.lines.size(), want.size()); ++k) {
      const std::string got = k < w.lines.size() ? w.lines[k] : "<none>";
      const std::string exp = k < want.size() ? want[k] : "<none>";
      if (got != exp) {
        msg += "; first at " + std::to_string(k) + ": got \"" + got + "\", want \"" + exp + "\"";
        break;
      }
    }
    return msg;
  }
  return {};
}

}  // namespace rich_check
