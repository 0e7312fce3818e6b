/*
 * Sets out by example which format directives fill understands and what it does with the rest. One
 * table pairs a format and its arguments with the exact text expected, and a second test checks
 * how an argument holds its text. Bad formats and short argument lists give text rather than an
 * error: unknown directives stay visible, absent arguments leave nothing.
 */
#include "corvenzo/i18n/fill.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvenzo::i18n {
namespace {

struct Case {
  const char* name;
  std::string format;
  std::vector<Arg> args;
  std::string expected;
};

TEST(Fill, Examples) {
  // Arguments borrow their text, so this string has to outlive the table that refers to it.
  const std::string subject = "Preventivo nuovo sito";
  // Positions count from 1, with 0 read as 1, and do not move the sequential counter: "%1$@ %@"
  // gives the first argument twice. Length modifiers are dropped even before an unknown letter, so
  // %lx leaves %x. Rounding a tie goes to the even digit: 0.25 is exact in binary and gives 0.2
  // with one decimal.
  const Case cases[] = {
      {"integer", "%lld nuovi messaggi", {3}, "3 nuovi messaggi"},
      {"positional",
       "Leggo %1$lld di %2$lld: %3$@",
       {2, 10, subject},
       "Leggo 2 di 10: Preventivo nuovo sito"},
      {"reordered", "%2$@ prima di %1$@", {"uno", "due"}, "due prima di uno"},
      {"missing sequential", "%@ e %@!", {"solo"}, "solo e !"},
      {"beyond the list", "[%3$@]", {"a", "b"}, "[]"},
      {"no arguments", "[%@]", {}, "[]"},
      {"positional then sequential", "%1$@ %@", {"a", "b"}, "a a"},
      {"sequential then positional", "%@ %@ %1$@", {"a", "b"}, "a b a"},
      {"zero and one are the first", "%0$@ %1$@ %2$@", {"a", "b"}, "a a b"},
      {"a sign is no directive character", "%+2$@", {"a", "b"}, "%+2$@"},
      {"no position before $", "%$@ %.$@", {"a", "b"}, "a a"},
      {"percent pair", "100%% sicuro", {}, "100% sicuro"},
      {"percent and space", "50% fatto", {}, "50% fatto"},
      {"trailing percent", "sconto %", {}, "sconto %"},
      {"lone percent only", "%", {}, "%"},
      {"precision", "%.1f", {2.26}, "2.3"},
      {"precision of a text number", "%.2f", {"3.14159"}, "3.14"},
      {"precision of a word", "%.1f", {"parola"}, "parola"},
      {"no precision", "%f", {2.26}, "2.26"},
      {"width read as precision", "%3f", {1.5}, "1.500"},
      {"positional precision", "%2$.1f %1$@", {"x", 0.25}, "0.2 x"},
      {"precision too large", "%.70000f", {1.5}, "1.5"},
      {"zero precision", "%.0f", {"7.75"}, "8"},
      {"minus is no directive", "%-5d|", {7}, "%-5d|"},
      {"modifiers dropped from unknown", "%lx", {7}, "%x"},
      {"unknown conversion keeps its directive", "%1$x %1$@", {"a"}, "%1$x a"},
      {"directive at the end", "fine %1$", {"a"}, "fine %1$"},
      {"modifier at the end", "fine %ll", {"a"}, "fine %"},
      {"conversions as text", "%d %i %u %s %hd %zu %qd", {1, -2, 3u, "s", 5, 6, 7}, "1 -2 3 s 5 6 7"},
      {"width ignored for text", "%5@|%05d", {"a", 7}, "a|7"},
      {"large integers",
       "%lld %llu",
       {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()},
       "-9223372036854775808 18446744073709551615"},
      {"multibyte after percent", "%é %@", {"a"}, "%é a"},
      {"number display", "%@ %@ %@", {2.5, 3.0, 1e100}, "2.5 3 1e+100"},
      {"unicode kept", "«%@» tolta da %lld messaggi", {"Clienti", 4}, "«Clienti» tolta da 4 messaggi"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill(c.format, c.args), c.expected) << c.name;
}

TEST(Fill, TextArgumentsAreBorrowedNotCopiedIntoTheArgument) {
  std::string owner = "Lisbona";
  Arg a(owner);
  // Comparing addresses and not contents is the point: an equal copy would pass a text comparison.
  EXPECT_EQ(a.text().data(), owner.data());
  Arg n(42);
  Arg copy = n;  // a copied number keeps its own digits
  EXPECT_EQ(copy.text(), "42");
}

}  // namespace
}  // namespace corvenzo::i18n
