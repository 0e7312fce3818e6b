#pragma once
// Site icons of mail domains for the whole application: one global of the UI framework, read by every draw
// of a sender, recipient or account mark, filled from the icon files of the cache folder and, for the
// domains the user corresponds with, by lookups on the domains' web sites (at most four at once, each on a
// thread of its own). A lookup that finds nothing keeps the domain from being looked up again for seven
// days. Main thread only.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QImage>

#include "corvenzo/favicon/discovery.hpp"
#include "gui/entity.hpp"

namespace corvenzo::favicon {

// What a lookup runs; the real one is `fetch`. Tests give their own.
using FetchFn = std::function<std::optional<std::vector<uint8_t>>(
    std::string_view domain, const std::vector<std::string>& hosts, const Lookup& lookup)>;

struct Hooks {
  FetchFn fetch;                     // none: `fetch` with the real agent
  std::function<int64_t()> utc_now;  // seconds since the epoch; none: the system clock
  std::chrono::milliseconds lookup_time{20'000};
};

struct Favicons {
  // An icon of the memory cache: the file's PNG bytes, decoded on the first ask. No bytes: the domain has no
  // icon for the rest of the run.
  struct Entry {
    std::optional<std::string> png;
    bool decoded = false;
    std::shared_ptr<const QImage> image;
  };

  std::filesystem::path dir;
  std::deque<std::string> queue;
  std::set<std::string> trusted;
  // Probed with the rows' own text, without a copy.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> images;
  Misses misses;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> pending;
  bool offline = false;
  bool network_allowed = false;
  bool demo = false;
  Hooks hooks;
  // Expires with the global, so that a completion arriving after the application ended does nothing.
  std::shared_ptr<gui::App*> self;

  static std::filesystem::path file(const std::filesystem::path& dir, std::string_view domain) {
    return icon_file(dir, domain);
  }
  void save_misses() const;
};

// Creates the cache folder "Favicons" in the data folder, reads the misses and installs the global. Offline
// in demo mode and when CORVENZO_OFFLINE is "1".
void init(const std::filesystem::path& data_dir, bool demo, bool network_allowed, gui::App& app,
          Hooks hooks = {});

// The cached site icon of the domain, or none (not cached yet, not a domain, or no cache installed). Never
// waits for the network; may read one file.
std::optional<std::shared_ptr<const QImage>> image(std::string_view domain, gui::App& app);

// The correspondents' domains: they and their subdomains may be looked up.
void set_trusted(std::set<std::string> domains, gui::App& app);
// Whether any valid domain may be looked up ("remoteImages" is "always").
void set_network_allowed(bool allowed, gui::App& app);
// Forgets every icon and miss, cancels the lookups and empties the cache folder.
void clear_all(gui::App& app);

}  // namespace corvenzo::favicon
