// The block tree of small bodies, compared as dumps: tags to blocks, margins, lists, white space, runs,
// tables.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "html_fixture.hpp"

namespace corvenzo::html {
namespace {

using testing::build;
using testing::dump_of;

// Checks the HTML-to-block conversion by turning small bodies into text dumps and comparing them
// with literals held in two case tables, one for general blocks and one for tables, which two
// loops walk through dump_of. Other tests cover what fixed strings cannot: generated nesting built
// on a worker thread, and a parsed tree handed directly to a Builder so that its page background
// or a per-node style map can be checked. The last two tests call list_number and complex without
// parsing. The case tables are constant, and the other tests make their own input, so nothing here
// passes from one test to the next.
struct DumpCase {
  // Only a label: it goes into SCOPED_TRACE and has no effect on the build. Keep it distinct
  // within its table, because it is what tells one failing case from another.
  const char* name;
  // Fragments are enough, since the HTML parser supplies html, head and body and closes open li
  // elements. In the ordered list case start=' 3' with type=i gives "iii.", value=10 moves the
  // count to "x.", and the li after it continues with "xi.".
  const char* html;
  // Compared exactly, including indentation. The raw string starts right after its opening
  // parenthesis and ends with a line break, so an extra blank line fails the case. Numbers in runs
  // and links are UTF-8 byte counts, not characters: "abc", a no-break space and "d" make 3 + 2 +
  // 1 = 6. In the pre case the tab becomes four spaces and one of the final line breaks goes,
  // which gives 17.
  const char* dump;
};

// clang-format off
const DumpCase kBlockCases[] = {
    {"line break between words",
     "<p>one<br>two</p>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "one\ntwo"
    runs [7 w400]
)"},
    {"div around p dissolves with the larger margins",
     "<div style='margin:20px 0 5px'><p>x</p></div>",
     R"(para mt=20 mb=14 size=14 lh=21 left
  text "x"
    runs [1 w400]
)"},
    {"ordered list start, type and value",
     "<ol start=' 3' type=i><li>a<li value=10>b<li>c</ol>",
     R"(list mt=14 mb=14 marker-size=14 marker-lh=21
  item "iii."
    para mt=0 mb=0 size=14 lh=21 left
      text "a"
        runs [1 w400]
  item "x."
    para mt=0 mb=0 size=14 lh=21 left
      text "b"
        runs [1 w400]
  item "xi."
    para mt=0 mb=0 size=14 lh=21 left
      text "c"
        runs [1 w400]
)"},
    {"letters clamp to a",
     "<ol type=a><li value=0>a<li value=-5>b</ol>",
     R"(list mt=14 mb=14 marker-size=14 marker-lh=21
  item "a."
    para mt=0 mb=0 size=14 lh=21 left
      text "a"
        runs [1 w400]
  item "a."
    para mt=0 mb=0 size=14 lh=21 left
      text "b"
        runs [1 w400]
)"},
    {"upper roman clamps at 3999",
     "<ol type=I><li value=4000>a</ol>",
     R"(list mt=14 mb=14 marker-size=14 marker-lh=21
  item "MMMCMXCIX."
    para mt=0 mb=0 size=14 lh=21 left
      text "a"
        runs [1 w400]
)"},
    {"bullets by depth",
     "<ul><li>a<ul><li>b<ul><li>c<ul><li>d</ul></ul></ul></ul>",
     R"(list mt=14 mb=14 marker-size=14 marker-lh=21
  item "•"
    para mt=0 mb=0 size=14 lh=21 left
      text "a"
        runs [1 w400]
    list mt=0 mb=0 marker-size=14 marker-lh=21
      item "◦"
        para mt=0 mb=0 size=14 lh=21 left
          text "b"
            runs [1 w400]
        list mt=0 mb=0 marker-size=14 marker-lh=21
          item "▪"
            para mt=0 mb=0 size=14 lh=21 left
              text "c"
                runs [1 w400]
            list mt=0 mb=0 marker-size=14 marker-lh=21
              item "▪"
                para mt=0 mb=0 size=14 lh=21 left
                  text "d"
                    runs [1 w400]
)"},
    {"list of inline items is a div",
     "<ul><li style='display:inline'>a</li><li>b</li></ul>",
     R"(para mt=0 mb=0 size=14 lh=21 left
  text "a"
    runs [1 w400]
para mt=0 mb=0 size=14 lh=21 left
  text "b"
    runs [1 w400]
)"},
    {"text only list gives nothing",
     "<ul>only text</ul><p>after</p>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "after"
    runs [5 w400]
)"},
    {"list-style none drops markers; other children join the items",
     "<ul style='list-style:none'><p>lead</p><li>a</li><div>tail</div></ul>",
     R"(list mt=14 mb=14 marker-size=14 marker-lh=21 no-markers
  item
    para mt=14 mb=14 size=14 lh=21 left
      text "lead"
        runs [4 w400]
  item
    para mt=0 mb=0 size=14 lh=21 left
      text "a"
        runs [1 w400]
    para mt=0 mb=0 size=14 lh=21 left
      text "tail"
        runs [4 w400]
)"},
    {"hidden and ignored elements",
     "<p hidden>h</p><p style='display:none'>n</p><script>s</script><p>kept</p>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "kept"
    runs [4 w400]
)"},
    {"span at font size 0 drops its text",
     "<p>a<span style='font-size:0'>hidden<b>bold</b></span>b</p>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "ab"
    runs [2 w400]
)"},
    {"inline background becomes the highlight",
     "<p><span style='background:#ff0'>hi</span> <span style='background:#ff0;padding:2px'>box</span></p>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "hi"
    runs [2 w400 hl=#ffff00ff]
  inline-box bg=#ffff00ff pad=2,2,2,2 inline
    para mt=0 mb=0 size=14 lh=21 left
      text "box"
        runs [3 w400]
)"},
    {"inline-block box keeps child margins inside",
     "<div>a<span style='display:inline-block'><div style='margin:5px 0 7px'>in</div></span> b</div>",
     R"(para mt=0 mb=0 size=14 lh=21 left
  text "a"
    runs [1 w400]
  inline-box pad=5,0,7,0 inline
    para mt=0 mb=0 size=14 lh=21 left
      text "in"
        runs [2 w400]
  text " b"
    runs [2 w400]
)"},
    {"rule colours and margins",
     "<hr><hr style='border-top:1px solid #00f;margin:3px 0 auto'><hr style='background:#0f0'><hr style='color:#f00'>",
     R"(rule mt=7 mb=7
rule mt=3 mb=0 color=#0000ffff
rule mt=7 mb=7 color=#00ff00ff
rule mt=7 mb=7 color=#ff0000ff
)"},
    {"blockquote without border gets the bar",
     "<blockquote>q<blockquote>qq</blockquote></blockquote><blockquote style='border-left:2px solid #ccc'>b</blockquote>",
     R"(box mt=14 mb=14 blockquote align=left
  para mt=0 mb=0 size=14 lh=21 left
    text "q"
      runs [1 w400 quoted]
  box mt=14 mb=0 blockquote align=left
    para mt=0 mb=0 size=14 lh=21 left
      text "qq"
        runs [2 w400 quoted]
box mt=14 mb=14 border=0,0,0,2#ccccccff align=left
  para mt=0 mb=0 size=14 lh=21 left
    text "b"
      runs [1 w400 quoted]
)"},
    {"link box",
     "<a href='https://x.example/' style='display:block;padding:4px'>go</a>",
     R"(box mt=0 mb=0 pad=4,4,4,4 align=left link=0
  para mt=0 mb=0 size=14 lh=21 left
    text "go"
      runs [2 w400 u link=0] links 0..2=0
)"},
    {"centered and right boxes",
     "<div style='width:200px;margin:0 auto'>c</div><div style='margin-left:auto'>r</div>",
     R"(box mt=0 mb=0 width=200px align=center
  para mt=0 mb=0 size=14 lh=21 left
    text "c"
      runs [1 w400]
box mt=0 mb=0 align=right
  para mt=0 mb=0 size=14 lh=21 left
    text "r"
      runs [1 w400]
)"},
    {"collapsed and pre white space",
     "<p>  a   b  </p><pre>  a\tb  \r\n  c  \n\n</pre>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "a b"
    runs [3 w400]
para mt=13.02 mb=13.02 size=13.02 lh=19.53 left
  text "  a    b  \n  c  \n"
    runs [17 w400 mono]
)"},
    {"two line breaks after a word, a paragraph of one line break",
     "<p>word<br><br></p><p><br></p>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "word\n"
    runs [5 w400]
para mt=14 mb=14 size=14 lh=21 left
  text " "
    runs [1 w400]
)"},
    {"capitalize across a hyphen; upper case of sharp s keeps runs byte exact",
     "<p style='text-transform:capitalize'>well-known fact</p><p style='text-transform:uppercase'>stra\u00dfe <b>x</b></p><p style='text-transform:lowercase'>\u0130I</p>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "Well-Known Fact"
    runs [15 w400]
para mt=14 mb=14 size=14 lh=21 left
  text "STRASSE X"
    runs [8 w400] [1 w700]
para mt=14 mb=14 size=14 lh=21 left
  text "i̇i"
    runs [4 w400]
)"},
    {"soft hyphen and zero-width space dropped, no-break space kept",
     "<p>a\u00adb\u200bc\u00a0d\ufeff</p>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "abc d"
    runs [6 w400]
)"},
    {"runs and link ranges merge",
     "<p>a<span>b</span> <a href='https://x.example/'>c<span>d</span></a><a href='https://y.example/'>e</a></p>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "ab cde"
    runs [3 w400] [2 w400 u link=0] [1 w400 u link=1] links 3..5=0 5..6=1
)"},
    {"margins collapse through undecorated boxes and into decorated ones",
     "<div style='margin-top:2px'><div><p>x</p></div></div><div style='background:#eee'><div><p>y</p></div></div><div style='padding-top:4px;padding-bottom:1px'><p>z</p></div><div style='border-top:1px solid black;margin-top:20px'><h1>t</h1></div><div style='margin:0'></div>",
     R"(para mt=14 mb=14 size=14 lh=21 left
  text "x"
    runs [1 w400]
box mt=14 mb=14 bg=#eeeeeeff align=left
  para mt=0 mb=0 size=14 lh=21 left
    text "y"
      runs [1 w400]
box mt=0 mb=0 pad=18,0,15,0 align=left
  para mt=0 mb=0 size=14 lh=21 left
    text "z"
      runs [1 w400]
box mt=20 mb=18.76 border=1#000000ff,0,0,0 pad=18.76,0,0,0 align=left
  para mt=0 mb=0 size=28 lh=42 left
    text "t"
      runs [1 w700]
)"},
};

// The cell numbers follow from the text. At size 14 a character counts 8.4 wide, so "a" with 1 px
// padding on both sides is 8.4 + 2 = 10.4. Min uses the longest word and pref the whole line: "a
// much longer line of text here" with padding 4 has min 6 * 8.4 + 8 = 58.4 and pref 31 * 8.4 + 8 =
// 268.4. The column weights fit characters plus horizontal padding over 7: 1 + 2/7 = 1.286 and 31
// + 8/7 = 32.143. Changing a text or padding therefore changes several numbers in its dump.
const DumpCase kTableCases[] = {
    {"colspan 0 and 50",
     "<table><tr><td colspan=0>a</td><td colspan=' +50'>b</td></tr></table>",
     R"(table mt=0 mb=0 cols=[w1.286,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1,w1] spacing=2 fill align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "a"
          runs [1 w400]
    cell col=1 span=20 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "b"
          runs [1 w400]
)"},
    {"border 1 gives cells a 1 px border, border 0 none",
     "<table border=1><tr><td>a</td><td style='border:2px solid red'>b</td></tr></table><table border=0><tr><td>c</td></tr></table>",
     R"(table mt=0 mb=0 cols=[w1.286,w1.286] spacing=2 data border=1,1,1,1 align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle border=1,1,1,1 pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "a"
          runs [1 w400]
    cell col=1 span=1 min=10.4 pref=10.4 valign=middle border=2#ff0000ff,2#ff0000ff,2#ff0000ff,2#ff0000ff pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "b"
          runs [1 w400]
table mt=0 mb=0 cols=[w1.286] spacing=2 fill align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "c"
          runs [1 w400]
)"},
    {"hidden th in a visible row makes a data table",
     "<table><tr><th style='display:none'>h</th><td>a</td></tr></table>",
     R"(table mt=0 mb=0 cols=[w1,w1.286] spacing=2 data align=left
  row
    cell col=1 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "a"
          runs [1 w400]
)"},
    {"th in a hidden row does not",
     "<table><tr style='display:none'><th>h</th></tr><tr><td>a</td></tr></table>",
     R"(table mt=0 mb=0 cols=[w1.286] spacing=2 fill align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "a"
          runs [1 w400]
)"},
    {"floated only for align left or right with a px width",
     "<table align=left width=300><tr><td>l</td></tr></table><p>-</p><table align=center width=300><tr><td>c</td></tr></table><table align=left width='50%'><tr><td>p</td></tr></table>",
     R"(table mt=0 mb=0 cols=[w1.286] spacing=2 floated width=300px align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "l"
          runs [1 w400]
para mt=14 mb=14 size=14 lh=21 left
  text "-"
    runs [1 w400]
table mt=0 mb=0 cols=[w1.286] spacing=2 width=300px align=center
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "c"
          runs [1 w400]
table mt=0 mb=0 cols=[w1.286] spacing=2 width=50% align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "p"
          runs [1 w400]
)"},
    {"three floated tables form one row, none after a paragraph",
     "<table align=left width=300 style='margin-top:4px'><tr><td>1</td></tr></table><table align=left width=300 style='margin-top:9px'><tr><td>2</td></tr></table><table align=right width=200><tr><td>3</td></tr></table><p>p</p><table align=left width=300><tr><td>4</td></tr></table>",
     R"(float-row mt=9 mb=0
  table mt=4 mb=0 cols=[w1.286] spacing=2 floated width=300px align=left
    row
      cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
        para mt=0 mb=0 size=14 lh=21 left
          text "1"
            runs [1 w400]
  table mt=9 mb=0 cols=[w1.286] spacing=2 floated width=300px align=left
    row
      cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
        para mt=0 mb=0 size=14 lh=21 left
          text "2"
            runs [1 w400]
  table mt=0 mb=0 cols=[w1.286] spacing=2 floated width=200px align=right
    row
      cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
        para mt=0 mb=0 size=14 lh=21 left
          text "3"
            runs [1 w400]
para mt=14 mb=14 size=14 lh=21 left
  text "p"
    runs [1 w400]
table mt=0 mb=0 cols=[w1.286] spacing=2 floated width=300px align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "4"
          runs [1 w400]
)"},
    {"cellpadding, cellspacing, declared widths and weights",
     "<table cellpadding='4px' cellspacing=0 width=600><tr><td width=100>short</td><td width='30%'>x</td><td>a much longer line of text here</td></tr><tr><td colspan=3>spanning</td></tr></table>",
     R"(table mt=0 mb=0 cols=[100px,30%,w32.143] spacing=0 width=600px align=left
  row
    cell col=0 span=1 min=50 pref=50 valign=middle width=100px pad=4,4,4,4
      para mt=0 mb=0 size=14 lh=21 left
        text "short"
          runs [5 w400]
    cell col=1 span=1 min=16.4 pref=16.4 valign=middle width=30% pad=4,4,4,4
      para mt=0 mb=0 size=14 lh=21 left
        text "x"
          runs [1 w400]
    cell col=2 span=1 min=58.4 pref=268.4 valign=middle pad=4,4,4,4
      para mt=0 mb=0 size=14 lh=21 left
        text "a much longer line of text here"
          runs [31 w400]
  row
    cell col=0 span=3 min=75.2 pref=75.2 valign=middle pad=4,4,4,4
      para mt=0 mb=0 size=14 lh=21 left
        text "spanning"
          runs [8 w400]
)"},
    {"cell padding takes the content margins; valign from the row",
     "<table><tr valign=top align=center><td style='padding:2px'><p>para</p></td><td valign=bottom>b</td></tr></table>",
     R"(table mt=0 mb=0 cols=[w4.571,w1.286] spacing=2 fill align=left
  row
    cell col=0 span=1 min=37.6 pref=37.6 valign=top pad=16,2,16,2
      box mt=0 mb=0 align=center
        para mt=0 mb=0 size=14 lh=21 center
          text "para"
            runs [4 w400]
    cell col=1 span=1 min=10.4 pref=10.4 valign=bottom pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 center
        text "b"
          runs [1 w400]
)"},
    {"row with a nested table wraps unless a data table",
     "<table><tr><td>a</td><td><table><tr><td>in</td></tr></table></td></tr></table>",
     R"(table mt=0 mb=0 cols=[w1.286,w2.571] spacing=2 fill align=left
  row wraps
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "a"
          runs [1 w400]
    cell col=1 span=1 min=20.8 pref=20.8 valign=middle pad=1,1,1,1
      table mt=0 mb=0 cols=[w2.286] spacing=2 fill align=left
        row
          cell col=0 span=1 min=18.8 pref=18.8 valign=middle pad=1,1,1,1
            para mt=0 mb=0 size=14 lh=21 left
              text "in"
                runs [2 w400]
)"},
    {"sections hidden with their rows; empty row kept with a height",
     "<table><thead style='display:none'><tr><td>h</td></tr></thead><tbody><tr height=20></tr><tr bgcolor=#ff0000><td>b</td></tr></tbody></table>",
     R"(table mt=0 mb=0 cols=[w1.286] spacing=2 fill align=left
  row min-height=20
  row bg=#ff0000ff
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "b"
          runs [1 w400]
)"},
    {"border collapse and spacing",
     "<table style='border-collapse:collapse'><tr><td>a</td></tr></table><table style='border-spacing:5px'><tr><td>b</td></tr></table>",
     R"(table mt=0 mb=0 cols=[w1.286] spacing=0 fill align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "a"
          runs [1 w400]
table mt=0 mb=0 cols=[w1.286] spacing=5 fill align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "b"
          runs [1 w400]
)"},
    {"attribute numbers: trimmed, px in any case, otherwise the defaults",
     "<table cellpadding=' 3PX ' cellspacing=' 4 '><tr><td>a</td></tr></table><table cellpadding='2 px' cellspacing='1e3' border='x'><tr><td>b</td></tr></table>",
     R"(table mt=0 mb=0 cols=[w1.857] spacing=4 fill align=left
  row
    cell col=0 span=1 min=14.4 pref=14.4 valign=middle pad=3,3,3,3
      para mt=0 mb=0 size=14 lh=21 left
        text "a"
          runs [1 w400]
table mt=0 mb=0 cols=[w1.286] spacing=2 fill align=left
  row
    cell col=0 span=1 min=10.4 pref=10.4 valign=middle pad=1,1,1,1
      para mt=0 mb=0 size=14 lh=21 left
        text "b"
          runs [1 w400]
)"},
};
// clang-format on

TEST(HtmlBlocks, ElementsBecomeBlocks) {
  // Margins are the easiest numbers to get wrong when adding a case. An undecorated div with 20
  // and 5 around a p with 14 and 14 leaves one para with the larger of each, 20 and 14. A div with
  // its own padding stays a box and takes the child's margins inside: 4 + 14 = 18 above and 1 + 14
  // = 15 below.
  for (const DumpCase& c : kBlockCases) {
    // The trace lasts until the end of this iteration and adds the case name to a failure message.
    // Without it each failure would point at the same line below with no hint of which case it
    // was.
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one wrong dump does not keep the remaining cases from running.
    EXPECT_EQ(dump_of(c.html), c.dump);
  }
}

// Two results come from limits and grouping rather than from one cell. A colspan of 0 counts as 1
// and a colspan of 50 is cut to 20, so that row has 1 + 20 = 21 columns. Three floated tables in a
// row join in a float-row whose top margin is the largest of theirs, 9 out of 4, 9 and 0, while a
// lone floated table after a paragraph stays a plain table.
TEST(HtmlTables, TablesBecomeRowsAndCells) {
  for (const DumpCase& c : kTableCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump_of(c.html), c.dump);
  }
}

}  // namespace
}  // namespace corvenzo::html

namespace corvenzo::html {
namespace {

// Returns a body with the given number of nested divs around the text "deep", followed by a
// paragraph "sibling" outside them. The markup is put together in flat loops, so a large count
// costs no stack here and the depth is felt only by the code under test.
std::string nested_divs(size_t levels) {
  std::string html = "<body>";
  for (size_t i = 0; i < levels; ++i)
    html += "<div>";
  // Bare text in the innermost div, so it shows up in the dump only if that div was built.
  html += "deep";
  // The closing tags must match the opening ones in number. With too few, the paragraph below
  // would be parsed inside a div that is still open and would no longer test a shallow element.
  for (size_t i = 0; i < levels; ++i)
    html += "</div>";
  // The paragraph is a child of body, so it sits at depth 2 whatever the number of levels.
  return html + "<p>sibling</p></body>";
}

// The builder runs off the UI thread, on a thread with the default stack size.
TEST(HtmlBlocks, DepthLimitDropsTheDeepElementOnly) {
  // Declared outside the thread because the worker fills them and the test thread reads them after
  // the join.
  std::string at_limit, beyond;
  // The lambda captures by reference, which holds only because the worker is joined before these
  // strings go out of scope.
  std::thread worker([&] {
    // html is depth 0 and body 1, so the innermost of n divs sits at depth n + 1.
    at_limit = dump_of(nested_divs(159));
    // By the same count, 159 divs put the text's div at depth 160, which is kept, and 160 divs put
    // it at 161, which is dropped. The two calls pin the limit from both sides, so a change of the
    // limit has to change both numbers.
    beyond = dump_of(nested_divs(160));
  });
  // The join must come before the checks, since it makes the worker's writes visible here. It must
  // also be reached on every path: destroying a std::thread that is still joinable ends the
  // process, so put no ASSERT between the start of the thread and this line.
  worker.join();
  // The search includes the quotation marks that the dump puts around text, so it matches a whole
  // text item and not a part of a longer one.
  EXPECT_NE(at_limit.find("\"deep\""), std::string::npos);
  EXPECT_EQ(beyond.find("\"deep\""), std::string::npos);
  // Shows that the rest of the body survived. Without this check an empty dump would pass the one
  // above.
  EXPECT_NE(beyond.find("\"sibling\""), std::string::npos);
}

// Thousands of levels: the parse is freed without walking the tree, and the builder stops at its limit.
TEST(HtmlBlocks, VeryDeepBodiesBuildOnADefaultThread) {
  std::string dump;
  // A recursion without a limit would use stack for each of the 5000 levels, and a thread's
  // default stack can be smaller than the main thread's. An overflow would bring down the whole
  // test program instead of failing one expectation.
  std::thread worker([&] { dump = dump_of(nested_divs(5000)); });
  worker.join();
  // The text's div is at depth 5001, far past the last depth that is kept, so its absence is
  // expected.
  EXPECT_EQ(dump.find("\"deep\""), std::string::npos);
  EXPECT_NE(dump.find("\"sibling\""), std::string::npos);
}

// Both html and body set a background, and the value from body, the inner of the two, must be the
// one that remains.
TEST(HtmlBlocks, PageBackgroundFromTheLastRoot) {
  // An empty map, so the colours can come only from the style attribute and bgcolor in the markup.
  const DeclarationsMap none;
  const ParsedHtml parsed =
      ParsedHtml::parse("<html style='background:#ffffff'><body bgcolor='#102030'><p>x</p></body></html>");
  Builder builder(none);
  // The returned blocks are not needed. The call matters for what it leaves in the builder, so it
  // has to come before page_background is read.
  build_blocks(builder, parsed.root());
  // ASSERT, because the next check dereferences the value and must not run when there is none.
  ASSERT_TRUE(builder.page_background);
  // Hex 10, 20 and 30 are 16, 32 and 48, each divided by 255 as a float, with alpha 1. The outer
  // parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*builder.page_background, (Rgba{16 / 255.f, 32 / 255.f, 48 / 255.f, 1}));
}

// Declarations reach the builder through a map keyed by node, so this test fills the map by hand
// and needs no style sheet text. The id in the markup plays no part in the lookup.
TEST(HtmlBlocks, StyleSheetDeclarationsApply) {
  const ParsedHtml parsed = ParsedHtml::parse("<p id=a>x</p><p>y</p>");
  // Child 1 of html is body, because the parser adds a head as child 0 even though the markup has
  // none. The child array holds untyped pointers, hence the cast.
  const GumboNode* body = static_cast<const GumboNode*>(parsed.root()->v.element.children.data[1]);
  // The first paragraph is child 0 because the markup has no text before it.
  const GumboNode* first = static_cast<const GumboNode*>(body->v.element.children.data[0]);
  DeclarationsMap sheet;
  // The key is a node address from this one parse, so the parse result has to stay alive and the
  // map cannot be used with another. Only margin-top and font-weight are given.
  sheet[first] = {{"margin-top", "3px"}, {"font-weight", "bold"}};
  Builder builder(sheet);
  // The first paragraph changes just where it was told to: mt goes from 14 to 3 and w400 to w700,
  // while mb stays 14. The second has no entry in the map and keeps the defaults.
  EXPECT_EQ(dump_blocks(build_blocks(builder, parsed.root())),
            "para mt=3 mb=14 size=14 lh=21 left\n"
            "  text \"x\"\n"
            "    runs [1 w700]\n"
            "para mt=14 mb=14 size=14 lh=21 left\n"
            "  text \"y\"\n"
            "    runs [1 w400]\n");
}

// Letters count in base 26 without a zero: 26 is z, 27 is AA, 702 = 26 * 26 + 26 is zz and 703
// starts the three-letter names. Letters and roman numerals raise values below 1 to 1, and roman
// numerals also stop at 3999, so 4000 gives MMMCMXCIX. Decimal numbers are not clamped, as -7
// shows.
TEST(HtmlBlocks, ListNumbers) {
  const struct {
    // Signed, since a value attribute may be zero or negative.
    int64_t n;
    // The case of the type decides the case of the result, and a type must match as a whole: "ii"
    // is not taken as roman and falls back to decimal, giving 12.
    const char* type;
    // Without the full stop that follows the number in the item markers of the dumps.
    const char* text;
  } cases[] = {{1, "a", "a"},    {26, "a", "z"},         {27, "A", "AA"}, {28, "A", "AB"},
               {0, "a", "a"},    {-5, "a", "a"},         {3, "i", "iii"}, {4000, "I", "MMMCMXCIX"},
               {0, "i", "i"},    {1994, "I", "MCMXCIV"}, {-7, "1", "-7"}, {12, "ii", "12"},
               {702, "a", "zz"}, {703, "a", "aaa"}};
  for (const auto& c : cases)
    EXPECT_EQ(list_number(c.n, c.type), c.text) << c.n << " " << c.type;
}

// A table or a float row makes a block complex by its mere kind, an image by its declared width,
// and a box or paragraph by what it contains. The test covers these kinds first and then the
// nesting.
TEST(HtmlBlocks, ComplexContent) {
  // Makes a paragraph whose only content is a missing image, so the width alone decides the
  // result. HtmlImage is filled by position with the width third, so a field added before it would
  // shift the value.
  auto image_para = [](std::optional<Length> width) {
    Para p;
    p.inlines.push_back(Inline{HtmlImage{std::nullopt, std::nullopt, width, "", ImgMissing{}}});
    return Block{std::move(p)};
  };
  // The pixel threshold includes 120 itself, and the next line shows that 119 falls below it.
  EXPECT_TRUE(complex(image_para(Length::px(120))));
  EXPECT_FALSE(complex(image_para(Length::px(119))));
  // A percentage counts even when its number is small: 10 percent is complex although 10 is far
  // below the pixel threshold.
  EXPECT_TRUE(complex(image_para(Length::percent(10))));
  // An image that declares no width does not count as wide.
  EXPECT_FALSE(complex(image_para(std::nullopt)));
  // The table has no rows, which shows that its kind is enough. The same holds for the empty float
  // row below.
  EXPECT_TRUE(complex(Block{std::make_unique<TableBlock>()}));
  EXPECT_TRUE(complex(Block{FloatRow{}}));
  // An empty list, like a rule, is not complex by its kind.
  EXPECT_FALSE(complex(Block{ListBlock{}}));
  EXPECT_FALSE(complex(Block{Rule{}}));

  auto box = std::make_unique<BoxBlock>();
  // The box adds nothing complex of its own, so a true result must come from looking into its
  // children.
  box->children.push_back(Spaced{image_para(Length::percent(50))});
  // The box is owned by a unique_ptr and can only be moved into the block, so it must have its
  // children before this line and is empty after it.
  EXPECT_TRUE(complex(Block{std::move(box)}));
  // The second nesting goes through inline content: a paragraph holds an inline box, which holds a
  // table. A check that looked only at images among the inlines would miss it.
  auto inline_box = std::make_unique<BoxBlock>();
  inline_box->children.push_back(Spaced{Block{std::make_unique<TableBlock>()}});
  Para p;
  p.inlines.push_back(Inline{std::move(inline_box)});
  EXPECT_TRUE(complex(Block{std::move(p)}));
}

}  // namespace
}  // namespace corvenzo::html
