#pragma once
// One remote image request of one document: the address as the document builder wrote it and the
// document's pixel budget. Two documents showing the same address are two sources; the same address twice in
// one document is one.

#include <functional>
#include <string>

#include "corvenzo/untrusted_media/untrusted_media.hpp"

namespace corvenzo::html {

struct RemoteSource {
  std::string url;
  untrusted_media::SharedPixelBudget pixel_budget;

  friend bool operator==(const RemoteSource& a, const RemoteSource& b) {
    return a.url == b.url && a.pixel_budget == b.pixel_budget;
  }
};

}  // namespace corvenzo::html

template <>
struct std::hash<corvenzo::html::RemoteSource> {
  size_t operator()(const corvenzo::html::RemoteSource& s) const noexcept {
    const size_t h = std::hash<std::string>()(s.url);
    return h ^ (std::hash<const void*>()(s.pixel_budget.get()) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};
