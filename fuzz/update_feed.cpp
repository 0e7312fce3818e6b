// Any bytes as an update feed: the reader and the choice of the release must not crash, on either channel;
// the bytes as a version text parse, if at all, to a version whose strict text parses back equal, and the
// order stays consistent with it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvenzo/services/updates.hpp"
#include "corvenzo/updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace services = corvenzo::services;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (bool beta : {false, true}) {
    auto offer = services::newer_release(input, beta, services::kAppVersion);
    if (offer && *offer) {
      const auto& release = **offer;
      // What is offered is newer than this version, and what it carries passed the filters.
      const auto version = services::parse_version(release.version);
      if (!version || services::compare(*version, *services::parse_version(services::kAppVersion)) <= 0)
        std::abort();
      if (release.url && !release.url->starts_with("https://")) std::abort();
      if (release.macos && !corvenzo::updater::allowed_url(release.macos->url)) std::abort();
    }
  }

  if (const auto version = services::parse_version(input)) {
    const std::string text = version->text();
    const auto back = services::parse_semver(text);
    if (!back || *back != *version || services::compare(*back, *version) != 0) std::abort();
    if (!services::same_version(text, input)) std::abort();
  }
  return 0;
}
