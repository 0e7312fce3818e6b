/*
 * Pins down the tool catalogue, the checker for its small schema language and the accessors that
 * handlers use to read arguments. The expectations are exact, so adding a tool, changing whether
 * one writes or reordering the keys of a definition has to be matched here. Values and schemas are
 * written as JSON text and parsed first, which keeps the difference between 20 and 20.0 visible to
 * the checker.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/json.hpp"
#include "mail_core/models/message.hpp"
#include "mail_mcp/catalogue.hpp"
#include "test_support/result.hpp"

using namespace mail_mcp;
namespace json = base::json;

namespace {

Json parse(std::string_view text) {
  return test_support::ok(json::parse(text));
}

}  // namespace

TEST(Catalogue, SixteenDistinctToolsSixOfThemWriting) {
  const Json& tools = definitions();
  ASSERT_EQ(tools.size(), 16u);
  // Names go into sets, so a repeated name would leave fewer than 16 entries although the array
  // still holds 16 tools.
  std::set<std::string> names, writing;
  for (const auto& t : tools) {
    names.insert(t["name"].get<std::string>());
    if (!t["annotations"]["readOnlyHint"].get<bool>()) writing.insert(t["name"].get<std::string>());
    // Every required key is a declared property.
    for (const auto& r : t["inputSchema"]["required"])
      EXPECT_TRUE(t["inputSchema"]["properties"].contains(r.get<std::string>())) << t["name"];
  }
  EXPECT_EQ(names.size(), 16u);
  // The hint in each definition decides which tools land in this set; comparing sets makes their
  // order in the catalogue irrelevant.
  EXPECT_EQ(writing, (std::set<std::string>{"create_draft", "mark_triaged", "create_label", "create_task",
                                            "update_task", "label_messages"}));
  // Compares the written text, so key order counts too. It also shows what a tool gets when
  // nothing more is said: no required keys, no additional properties and a read-only hint.
  EXPECT_EQ(json::write(tool("x", "d", Json::object(), {})),
            R"({"name":"x","description":"d","inputSchema":{"type":"object","properties":{},"required":[],)"
            R"("additionalProperties":false},"annotations":{"readOnlyHint":true,"destructiveHint":false,)"
            R"("openWorldHint":false}})");
}

// Each row says whether a value is accepted by a schema. Integers must be written as integers:
// 20.0 and 1e1 are refused although they are whole, and so is 9223372036854775808, one more than a
// signed 64-bit integer holds. Types outside the subset, such as "number" or a list of types,
// refuse even a value that would fit them.
TEST(Catalogue, ValueChecksOfTheSchemaSubset) {
  struct Case {
    const char* schema;
    const char* value;
    bool ok;
  } cases[] = {
      {R"({"type":"string","minLength":1,"maxLength":3})", R"("abc")", true},
      {R"({"type":"string","minLength":1,"maxLength":3})", R"("abcd")", false},
      {R"({"type":"string","minLength":1,"maxLength":3})", R"("èèè")", true},  // characters, not bytes
      {R"({"type":"string","minLength":1})", R"(" \u3000\t")", false},         // Unicode white space trimmed
      {R"({"type":"string","minLength":1})", R"(" a ")", true},
      {R"({"type":"string","maxLength":3})", R"("  a ")", false},  // white space counts for the maximum
      {R"({"type":"string","maxLength":10})", R"("")", true},
      {R"({"type":"string","minLength":-1})", R"("")", true},  // a bound that is not a count is no bound
      {R"({"type":"string","enum":["a","b"]})", R"("b")", true},
      {R"({"type":"string","enum":["a","b"]})", R"("B")", false},
      {R"({"type":"string"})", "5", false},
      {R"({"type":"integer","minimum":1,"maximum":100})", "100", true},
      {R"({"type":"integer","minimum":1,"maximum":100})", "101", false},
      {R"({"type":"integer","minimum":1,"maximum":100})", "20.0", false},
      {R"({"type":"integer","minimum":1,"maximum":100})", "1e1", false},
      {R"({"type":"integer","minimum":1,"maximum":100})", R"("20")", false},
      {R"({"type":"integer","minimum":-5,"maximum":100})", "-5", true},
      {R"({"type":"integer","minimum":1,"maximum":100})", "9223372036854775808", false},
      {R"({"type":"integer"})", "5", false},  // an integer schema without bounds is a catalogue fault
      {R"({"type":"boolean"})", "false", true},
      {R"({"type":"boolean"})", "0", false},
      {R"({"type":"boolean"})", "null", false},
      {R"({"type":"array","items":{"type":"string"},"minItems":1,"maxItems":2})", R"(["a","b"])", true},
      {R"({"type":"array","items":{"type":"string"},"minItems":1,"maxItems":2})", R"([])", false},
      {R"({"type":"array","items":{"type":"string"},"minItems":1,"maxItems":2})", R"(["a","b","c"])", false},
      {R"({"type":"array","items":{"type":"string"},"minItems":1,"maxItems":2})", R"(["a",1])", false},
      {R"({"type":"array","items":{"type":"string"}})", R"("a")", false},
      {R"({"type":"number"})", "1", false},
      {R"({"type":["string"]})", R"("a")", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_value(parse(c.value), parse(c.schema)).has_value(), c.ok)
        << c.schema << " " << c.value;
}

TEST(Catalogue, ArgumentAccessors) {
  Json args = parse(R"({"query":"fattura","days":7,"limit":5})");
  EXPECT_EQ(string(args, "query"), "fattura");
  // The key exists but holds a number, and the accessor treats that like an absent key instead of
  // converting it.
  EXPECT_EQ(string(args, "limit"), std::nullopt);
  EXPECT_EQ(string(args, "absent"), std::nullopt);
  EXPECT_EQ(required(args, "query"), "fattura");
  // `integer` reads "days" and takes the fallback as its argument: 7 is found here, while a
  // missing key, a fraction or a number beyond 64 bits gives 14.
  EXPECT_EQ(integer(args, 14), 7);
  EXPECT_EQ(integer(parse("{}"), 14), 14);
  EXPECT_EQ(integer(parse(R"({"days":1.5})"), 14), 14);
  EXPECT_EQ(integer(parse(R"({"days":9223372036854775808})"), 14), 14);
  // Enum names match exactly, so "Sent" with a capital is not a folder role.
  EXPECT_EQ(*parse_enum<mail_core::models::FolderRole>("sent"), mail_core::models::FolderRole::sent);
  EXPECT_FALSE(parse_enum<mail_core::models::FolderRole>("Sent"));
}
