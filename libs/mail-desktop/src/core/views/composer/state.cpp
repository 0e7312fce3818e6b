/*
 * Converts a ComposerState to text and back through codec; reading returns a Result, so failure
 * reaches the caller.
 */
#include "corvenzo/views/composer/state.hpp"

namespace corvenzo::views::composer {

std::string write_state(const ComposerState& state) {
  return codec::to_text(state);
}

base::Result<ComposerState> read_state(std::string_view text) {
  return codec::from_text<ComposerState>(text);
}

}  // namespace corvenzo::views::composer
