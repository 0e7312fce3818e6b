// Arbitrary bytes as an HTML body, through gumbo and the block builder with no style sheets: every text
// fragment's runs cover its text exactly and end on character boundaries, link ranges ascend inside the
// text, paragraph and marker sizes stay within 10..32, and the flat form holds only one-inline paragraphs
// and rules.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/html/blocks.hpp"
#include "corvenzo/html/gumbo_tree.hpp"

using namespace corvenzo::html;

namespace {

// The builder's depth rule is within reach at this size (170 nested inline blocks take 6 KB, 170 divs 1 KB);
// longer inputs only make the fuzzer pay for more of the same build, and left to itself libFuzzer grows
// them to the longest seed.
constexpr size_t kMaxInput = 6144;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "html_blocks: %s\n", what);
  std::abort();
}

bool is_boundary(const std::string& s, size_t at) {
  return at == 0 || at == s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

void check_frag(const TextFrag& f) {
  size_t at = 0;
  for (const Run& r : f.runs) {
    require(r.len > 0, "empty run");
    at += r.len;
    require(at <= f.text.size(), "runs beyond the text");
    require(is_boundary(f.text, at), "run ends inside a character");
  }
  require(at == f.text.size(), "runs do not cover the text");
  size_t prev = 0;
  for (const LinkRange& l : f.links) {
    require(l.start >= prev && l.start < l.end && l.end <= f.text.size(), "link ranges out of order");
    prev = l.end;
  }
}

void check(const std::vector<Spaced>& blocks);

void check_block(const Block& b) {
  if (const Para* p = b.para()) {
    require(!p->inlines.empty(), "empty paragraph");
    require(p->font_size >= 10 && p->font_size <= 32, "paragraph size");
    for (const Inline& in : p->inlines) {
      if (const TextFrag* t = in.text()) check_frag(*t);
      if (const BoxBlock* box = in.boxed()) check(box->children);
    }
  } else if (const BoxBlock* box = b.boxed()) {
    check(box->children);
  } else if (const ListBlock* l = b.list()) {
    require(l->marker_size >= 10 && l->marker_size <= 32, "marker size");
    for (const ListItem& item : l->items)
      check(item.blocks);
  } else if (const TableBlock* t = b.table()) {
    for (const TableRow& row : t->rows)
      for (const TableCell& cell : row.cells) {
        require(cell.span >= 1 && cell.span <= 20, "span");
        require(cell.column + cell.span <= t->columns.size(), "cell beyond the columns");
        check(cell.blocks);
      }
  } else if (const FloatRow* row = b.float_row()) {
    for (const Spaced& s : row->tables)
      require(s.block.table() != nullptr, "float row holds a non-table");
    check(row->tables);
  }
}

void check(const std::vector<Spaced>& blocks) {
  for (const Spaced& s : blocks)
    check_block(s.block);
}

}  // namespace

// libFuzzer reads its flags after this: unless told otherwise it mutates no more bytes than the target reads.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  static std::string flag = "-max_len=" + std::to_string(kMaxInput);
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size = std::min(size, kMaxInput);
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const ParsedHtml parsed = ParsedHtml::parse(html);
  const DeclarationsMap none;
  Builder builder(none);
  const std::vector<Spaced> blocks = build_blocks(builder, parsed.root());
  check(blocks);

  std::vector<Spaced> flat;
  flatten_layout(blocks, flat);
  for (const Spaced& s : flat) {
    if (s.block.rule()) continue;
    const Para* p = s.block.para();
    require(p && p->inlines.size() == 1 && !p->inlines[0].boxed(), "flat form holds a nested block");
  }
  check(flat);
  return 0;
}
