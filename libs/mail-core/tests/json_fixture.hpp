#pragma once
// The document of a JSON text that a test writes by hand; a text that does not read fails the test.

#include <gtest/gtest.h>

#include <string_view>

#include "mail_core/json.hpp"

namespace json_fixture {

inline mail_core::json::Json parse(std::string_view text) {
  auto doc = mail_core::json::parse(text);
  EXPECT_TRUE(doc) << text;
  return doc ? *doc : mail_core::json::Json();
}

}  // namespace json_fixture
