#pragma once
// The document of a JSON text that a test writes by hand; a text that does not read fails the test.

#include <gtest/gtest.h>

#include <string_view>

#include "base/json.hpp"

namespace json_fixture {

inline base::json::Json parse(std::string_view text) {
  auto doc = base::json::parse(text);
  EXPECT_TRUE(doc) << text;
  return doc ? *doc : base::json::Json();
}

}  // namespace json_fixture
