// Arbitrary bytes as an HTML mail body through the whole document step, once alone and once after a fixed
// style sheet that exercises every selector form: no crash, no bound ever passed, and a notice document
// exactly when a bound was hit.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvenzo/html/document.hpp"

using namespace corvenzo::html;

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every bound is reached by small bodies too (cloned formatting elements, a sheet over many elements);
  // past a few KB the fuzzer would only be paying for gumbo's own speed.
  size = std::min<size_t>(size, 4096);
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  check(html);
  std::string styled(kSheet);
  styled.append(html);
  check(styled);
  return 0;
}
