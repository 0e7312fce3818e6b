#pragma once
// A gumbo parse whose memory lives in one arena, freed in a single step: gumbo's own tree destructor
// recurses once per nesting level, which a hostile body can make arbitrarily deep. Also the element view
// that the style step reads gumbo elements through.

#include <gumbo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvenzo/html/css.hpp"

namespace corvenzo::html {

class ParsedHtml {
 public:
  // Parses with gumbo's defaults and no error list.
  static ParsedHtml parse(std::string_view html);
  // The same, but the parse is abandoned once its memory would pass `max_bytes` or it has made more than
  // `max_node_allocations` allocations of a node's size (every node is one; a few strings may be too):
  // nothing then, and what the parse had taken is freed at once.
  static std::optional<ParsedHtml> parse_capped(std::string_view html, size_t max_bytes,
                                                size_t max_node_allocations);

  ParsedHtml(ParsedHtml&&) noexcept;
  ParsedHtml& operator=(ParsedHtml&&) noexcept;
  ~ParsedHtml();

  const GumboNode* document() const;
  const GumboNode* root() const;  // the `html` element
  bool quirks() const;            // the document is in quirks mode (limited quirks is not)
  size_t arena_bytes() const;     // what the parse took from the allocator
  size_t node_allocations() const;

 private:
  struct Arena;
  ParsedHtml();
  std::unique_ptr<Arena> arena_;
  GumboOutput* output_ = nullptr;
};

// The lower-case tag name of an element; for a tag gumbo does not know, taken from the source into `buf`.
std::string_view element_tag(const GumboNode* node, std::string& buf);

class GumboElementView final : public ElementView {
 public:
  explicit GumboElementView(const GumboNode* node) : node_(node) {}
  std::optional<std::string_view> attribute(std::string_view name) const override;
  void visit_attributes(std::span<const std::string_view> names, AttributeVisitor& visit) const override;
  const void* node() const override { return node_; }

 private:
  const GumboNode* node_;
};

}  // namespace corvenzo::html
