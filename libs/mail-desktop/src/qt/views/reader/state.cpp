/*
 * Clears what the reader holds for the open message, so that document assets and a running summary
 * do not outlive it.
 */
#include "corvenzo/views/reader/state.hpp"

#include <algorithm>
#include <utility>

namespace corvenzo::views::reader {

void ReaderState::release_document(gui::App& cx) {
  if (!document) return;
  auto taken = std::exchange(document, std::nullopt);
  taken->document.release_remote_assets(cx);
}

std::optional<SummaryPanel> ReaderState::take_summary() {
  auto panel = std::exchange(summary, std::nullopt);
  // Tells work sharing this flag to stop, even if the caller discards the panel.
  if (panel && panel->cancel) panel->cancel->store(true);
  return panel;
}

void ReaderState::on_messages_removed(const std::vector<std::string>& ids, gui::App& cx) {
  if (!open_id || ids.empty()) return;
  if (std::find(ids.begin(), ids.end(), *open_id) == ids.end()) return;
  open_id.reset();
  release_document(cx);
  plain.reset();
  // Leaves a waiting mark-read timer without effect.
  ++generation;
  take_summary();
}

}  // namespace corvenzo::views::reader
