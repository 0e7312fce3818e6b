/*
 * Gives access to an error's chain of messages, outermost first, and renders it on one line or as
 * a multi-line report.
 */
#include "base/error.hpp"

#include <fmt/format.h>

namespace base {

namespace {
// Serves as the message of an empty chain, so the accessors can return a reference that stays
// valid.
const std::string kEmpty;
}

const std::string& Error::message() const {
  return chain_.empty() ? kEmpty : chain_.front();
}

const std::string& Error::root_cause() const {
  return chain_.empty() ? kEmpty : chain_.back();
}

std::string Error::to_string() const {
  std::string out;
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

std::string render_failure(const Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  const auto& chain = error.chain();
  if (chain.size() > 1) {
    out += "\nCaused by:\n";
    // A single cause is left unnumbered; several are numbered from 0.
    if (chain.size() == 2) {
      out += "    " + chain[1] + "\n";
    } else {
      for (size_t i = 1; i < chain.size(); ++i)
        out += fmt::format("{:>5}: {}\n", i - 1, chain[i]);
    }
  }
  return out;
}

}  // namespace base
