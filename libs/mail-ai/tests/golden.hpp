#pragma once
// Whole prompts kept as files, byte for byte (no final line break is added to them).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "mail_ai/prompt.hpp"

namespace mail_ai::testing {

inline std::string read_golden(const std::string& name) {
  std::ifstream in(std::string(MAIL_AI_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing golden file " << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void expect_golden(const prompt::Prompt& p, const std::string& name) {
  EXPECT_EQ(p.system, read_golden(name + ".system.txt")) << name;
  EXPECT_EQ(p.user, read_golden(name + ".user.txt")) << name;
}

// What the engine accepts: it refuses anything else before generating.
inline void expect_engine_accepts(const prompt::Prompt& p) {
  EXPECT_LE(p.system.size() + p.user.size(), 65536u);
  EXPECT_GE(p.n_ctx, 512u);
  EXPECT_LE(p.n_ctx, 8192u);
  EXPECT_GE(p.max_tokens, 1u);
  EXPECT_LE(p.max_tokens, 2048u);
  EXPECT_GE(p.temperature, 0.0f);
  EXPECT_LE(p.temperature, 2.0f);
  EXPECT_EQ(p.seed, 1129732641u);
}

}  // namespace mail_ai::testing
