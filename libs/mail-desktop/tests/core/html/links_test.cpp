#include "corvenzo/html/links.hpp"

#include <gtest/gtest.h>

namespace corvenzo::html {
namespace {

TEST(LinkTarget, AcceptedFormsAndTheRest) {
  using namespace std::string_literals;
  struct Row {
    // Holding a std::string matters for the row with an embedded NUL: with the s suffix the text
    // keeps the x behind it, whereas a plain literal would end there.
    std::string in;
    std::optional<std::string> want;
  };
  // Prefixes match in any letter case, but the text keeps its own spelling. "tel" without its
  // colon is refused, even after a tab has been removed from it.
  const Row rows[] = {
      {"  HTTPS://Example.COM/Path?q=A  ", "HTTPS://Example.COM/Path?q=A"},
      {"http://example.com", "http://example.com"},
      {"WWW.Example.com/x", "https://WWW.Example.com/x"},
      {"tel:+39 06 1234", "tel:+39 06 1234"},
      {"mailto:anna@example.com", "mailto:anna@example.com"},
      {"MailTo:Anna@Example.com", "MailTo:Anna@Example.com"},
      {"tel:", "tel:"},
      {"www.", "https://www."},
      {"www", {}},
      {"http:/example.com", {}},
      {"https:/example.com", {}},
      {"images/logo.png", {}},
      {"/unsubscribe", {}},
      {"#section-2", {}},
      {"javascript:alert(1)", {}},
      {"ftp://files.example.com/a", {}},
      {"data:text/html,hi", {}},
      {"", {}},
      {" \t\n ", {}},
      {"\u00a0https://example.com\u3000", "https://example.com"},
      // Tabs and line breaks inside are dropped, as a browser drops them.
      {"https://exa\tmple.com", "https://example.com"},
      {"https://example.com/a\r\nb", "https://example.com/ab"},
      {"ht\ntp://example.com", "http://example.com"},
      {"w\tww.example.com", "https://www.example.com"},
      {"t\tel", {}},
      // Any other control character refuses the link.
      {"https://example.com/\0x"s, {}},
      {"https://example.com/\x1b[0m", {}},
      {"https://example.com/\x7f", {}},
      {"https://example.com/\u0085x", {}},
      {"https://example.com/\u009f", {}},
      {"https://example.com/\u00a0x", "https://example.com/\u00a0x"},
      {"https://example.com/caf\u00e9", "https://example.com/caf\u00e9"},
      // Bidirectional embeddings, overrides and isolates would show another address than the one opened.
      {"https://example.com/\u202egnp.exe", {}},
      {"https://\u202aexample.com", {}},
      {"https://example.com/\u202d", {}},
      {"https://example.com/\u2066x\u2069", {}},
      {"https://example.com/\u2067", {}},
      {"https://example.com/\u2068", {}},
      {"https://example.com/\u200f", "https://example.com/\u200f"},  // a mark reorders nothing around it
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(link_target(r.in), r.want);
  }
}

}  // namespace
}  // namespace corvenzo::html
