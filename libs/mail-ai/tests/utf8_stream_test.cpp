/*
 * Feeds byte pieces to a Utf8Stream and checks the text each push releases and the bytes held back
 * at the end.
 */
#include "mail_ai/utf8_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mail_ai::engine {
namespace {

TEST(Utf8Stream, Pieces) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    // One entry per push: F0 9F alone gives an empty string, then 98 80 releases all four bytes.
    std::vector<std::string> out;
    // An unfinished E2 82 stays pending after valid text, but becomes one U+FFFD when its piece
    // also holds an invalid byte.
    std::string left;
  } cases[] = {
      {"ascii", {"ab", "c"}, {"ab", "c"}, ""},
      {"four bytes over two pieces", {"\xF0\x9F", "\x98\x80"}, {"", "\xF0\x9F\x98\x80"}, ""},
      {"text then a lead byte", {"a\xC3", "\xA8z"}, {"a", "\xC3\xA8z"}, ""},
      {"never valid byte", {"a\xC3", "\xFF"}, {"a", "\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},
      {"invalid with an unfinished tail", {"\x80x\xE2\x82"}, {"\xEF\xBF\xBDx\xEF\xBF\xBD"}, ""},
      {"surrogate", {"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},
      {"unfinished at the end", {"ok\xE2\x82"}, {"ok"}, "\xE2\x82"},
  };
  for (const Case& c : cases) {
    // A new stream per case, so bytes left pending cannot join the next case's input.
    Utf8Stream stream;
    std::vector<std::string> got;
    for (const std::string& p : c.pieces)
      got.push_back(stream.push(p));
    EXPECT_EQ(got, c.out) << c.what;
    EXPECT_EQ(stream.pending(), c.left) << c.what;
  }
}

}  // namespace
}  // namespace mail_ai::engine
