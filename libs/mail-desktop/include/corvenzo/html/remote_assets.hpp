#pragma once
// Remote images as assets of the UI framework (Qt target): each distinct source of a document is loaded
// once through the image workers, cached under its source, and dropped again when its document goes.

#include <memory>
#include <unordered_map>
#include <vector>

#include "corvenzo/html/document.hpp"
#include "corvenzo/html/remote_images.hpp"
#include "gui/asset.hpp"

namespace corvenzo::html {

struct RemoteImage {
  using Source = RemoteSource;
  using Output = EncodedImage;  // null: nothing to show
  // Never blocks: the job is queued, or refused at once when the queue is full.
  static gui::PendingLoad<Output> load(const Source& source, gui::App& cx);
};

// The pool that remote-image loads use instead of the process's own (tests install one of their own).
struct RemoteImagePool {
  std::shared_ptr<ImageWorkers> workers;
};

// The documents whose remote images are cached, by the address of their contents; and the loads that a
// full queue refused, which are dropped from the cache before the next render so that it asks again.
struct RemoteDocuments {
  struct Entry {
    std::weak_ptr<const Inner> contents;
    std::vector<RemoteSource> sources;
  };
  struct State {
    std::unordered_map<const Inner*, Entry> entries;
    std::vector<RemoteSource> refused;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

// Budget to 0 (its queued jobs are dropped, its running transfer stops) and the asset removed.
void release_remote_source(const RemoteSource& source, gui::App& cx);

}  // namespace corvenzo::html
