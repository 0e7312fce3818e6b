#pragma once
// Parses an HTML text with gumbo and builds its block tree with a given (usually empty) style-sheet map.

#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/html/blocks.hpp"
#include "corvenzo/html/dump.hpp"
#include "corvenzo/html/gumbo_tree.hpp"

namespace corvenzo::html::testing {

inline std::vector<Spaced> build(std::string_view html, const DeclarationsMap& declarations = {}) {
  const ParsedHtml parsed = ParsedHtml::parse(html);
  Builder builder(declarations);
  return build_blocks(builder, parsed.root());
}

inline std::string dump_of(std::string_view html) {
  return dump_blocks(build(html));
}

}  // namespace corvenzo::html::testing
