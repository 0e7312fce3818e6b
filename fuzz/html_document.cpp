// Arbitrary bytes as an HTML mail body through the whole document step, alone or after a fixed style sheet
// that exercises every selector form: no crash, no bound ever passed, and a notice document exactly when a
// bound was hit. The first byte chooses the variant, so each input costs one parse.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/html/document.hpp"

using namespace corvenzo::html;

namespace {

// Every bound is still within reach at this size: 2.5 KB of unclosed formatting elements and paragraphs
// clone past the parse's node-allocation cap (2 KB only to the node limit), and a style element of a few
// hundred bytes over such a tree passes the cascade budgets. Longer inputs only make the fuzzer pay for
// more of the same parse.
constexpr size_t kMaxInput = 2560;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "html_document: %s\n", what);
  std::abort();
}

constexpr std::string_view kSheet =
    "<style>"
    "body{background:#fff} p{color:#333;margin:0 0 8px} .a{font-weight:bold} #b{color:red}"
    "div p + p{margin-top:4px} ul>li:first-child{font-style:italic} td:nth-child(2n+1){padding:4px}"
    "table tr:nth-last-of-type(odd) td{background:#eee} [href^=https]{color:blue} a[title~=x]{color:green}"
    "span:not(.a):empty{display:none} :root{color:black} h1 ~ p{font-size:15px} * *{line-height:1.4}"
    "@media (max-width:600px){p{color:red}} a:hover{color:red}"
    "</style>";

void check(std::string_view html) {
  ParseStats st;
  const Document d = Document::parse_with(html, {}, st);
  require(st.arena_bytes <= kMaxParseArenaBytes, "arena over its cap");
  // The step that passes a bound is the last one taken.
  require(st.compound_tests <= kMaxCompoundTests + 1, "matching went on past its budget");
  require(st.rules <= kMaxRules, "too many rules");
  const bool notice = st.outcome != ParseStats::Outcome::Parsed;
  if (notice) {
    require(d.hash() == hash_of(kNoticeText), "notice with another hash");
  } else {
    require(st.nodes <= kMaxNodes, "node limit passed");
    require(st.style_bytes <= kMaxStyleBytes, "style bytes passed");
    require(st.applied <= kMaxAppliedDeclarations, "applied declarations passed");
    require(st.cost <= kMaxCascadeCost, "cascade cost passed");
    require(st.compound_tests <= kMaxCompoundTests, "matching budget passed");
    require(d.hash() == hash_of(html), "hash of another text");
  }
  for (const Spaced& s : d.blocks())
    if (const Para* p = s.block.para()) require(!p->inlines.empty(), "empty paragraph");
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
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // Odd first bytes take the body alone; '<', white space and so every seed take it after the sheet.
  if (size > 0 && data[0] % 2 == 1) {
    check(body);
    return 0;
  }
  std::string styled(kSheet);
  styled.append(body);
  check(styled);
  return 0;
}
