/*
 * Starts remote image loads on a worker pool and drops them once the document that used them is
 * gone. load gives the sending half to a job and returns the receiving half; a source the pool
 * refuses is noted in the RemoteDocuments global, if there is one. track_remote_assets later
 * removes the refused sources from the assets, so they can be asked for again, and releases those
 * of expired documents.
 */
#include "corvenzo/html/remote_assets.hpp"

namespace corvenzo::html {

gui::PendingLoad<RemoteImage::Output> RemoteImage::load(const Source& source, gui::App& cx) {
  auto [tx, rx] = gui::completion<Output>();
  // An installed pool with null workers does not fall back to the shared one: the load then yields
  // none.
  const auto* installed = cx.try_global<RemoteImagePool>();
  ImageWorkers* pool = installed ? installed->workers.get() : ImageWorkers::shared();
  if (!pool) return std::move(rx);  // no workers: the dropped sender yields none
  auto sender = std::make_shared<gui::CompletionSender<Output>>(std::move(tx));
  ImageJob job{source, [sender] { return sender->has_receiver(); },
               [sender](EncodedImage image) { sender->send(std::move(image)); }};
  if (!pool->offer(std::move(job)))
    // A burst of images must not leave some blank until the mail is opened again: the refusal is not
    // kept, and a later render asks once more.
    if (const auto* docs = cx.try_global<RemoteDocuments>()) docs->state->refused.push_back(source);
  return std::move(rx);
}

void release_remote_source(const RemoteSource& source, gui::App& cx) {
  if (source.pixel_budget) source.pixel_budget->exhaust();
  cx.remove_asset<RemoteImage>(source);
}

void Document::release_remote_assets(gui::App& cx) const {
  for (const RemoteSource& source : remote())
    release_remote_source(source, cx);
}

void Document::track_remote_assets(gui::App& cx) const {
  if (!cx.has_global<RemoteDocuments>()) cx.set_global(RemoteDocuments{});
  RemoteDocuments::State& state = *cx.try_global<RemoteDocuments>()->state;
  for (const RemoteSource& source : std::exchange(state.refused, {}))
    cx.remove_asset<RemoteImage>(source);
  // Entries are keyed by address, which a new document could reuse, so expired ones must go before
  // the contains check below.
  for (auto it = state.entries.begin(); it != state.entries.end();) {
    if (it->second.contents.expired()) {
      for (const RemoteSource& source : it->second.sources)
        release_remote_source(source, cx);
      it = state.entries.erase(it);
    } else {
      ++it;
    }
  }
  if (!remote().empty() && !state.entries.contains(inner_.get()))
    state.entries.emplace(inner_.get(), RemoteDocuments::Entry{inner_, remote()});
}

}  // namespace corvenzo::html
