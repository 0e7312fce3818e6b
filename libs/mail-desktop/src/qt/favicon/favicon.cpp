/*
 * Supplies domain icons to windows as they draw, looking in memory, then on disk, and finally
 * queueing a download. The pump starts queued downloads on workers, up to a limit; each completion
 * stores its result and pumps again. The state lives in the Favicons global, so init has to run
 * first, and until then the other entry points do nothing. A flag shared between a pending entry
 * and its worker cancels a download when permission is withdrawn or everything is cleared.
 */
#include "corvenzo/favicon/favicon.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>
#include <utility>

#include "corvenzo/services/blocking.hpp"
#include "corvenzo/untrusted_media/untrusted_media.hpp"

namespace corvenzo::favicon {

namespace {

namespace fs = std::filesystem;

constexpr size_t kQueueLimit = 256;
constexpr size_t kMaxPending = 4;

int64_t utc_now(const Favicons& f) {
  if (f.hooks.utc_now) return f.hooks.utc_now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The global, changed without asking any window to redraw: `image` runs while windows draw.
Favicons* quiet(gui::App& app) {
  return const_cast<Favicons*>(app.try_global<Favicons>());
}

// The empty change is deliberate: going through update_global is what asks the windows to redraw,
// which quiet avoids.
void redraw(gui::App& app) {
  app.update_global<Favicons>([](Favicons&, gui::App&) {});
}

bool queued(const Favicons& f, const std::string& d) {
  return std::find(f.queue.begin(), f.queue.end(), d) != f.queue.end();
}

std::shared_ptr<const QImage> decode(const std::string& png) {
  untrusted_media::PixelBudget budget(16'777'216);
  auto rgba = untrusted_media::raster_with_budget(
      std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), budget);
  if (!rgba) return nullptr;
  QImage img(static_cast<int>(rgba->width), static_cast<int>(rgba->height), QImage::Format_RGBA8888);
  if (img.isNull()) return nullptr;
  // Rows are copied one at a time because QImage decides where each of its lines starts. In the
  // source, row 2 of an icon 16 pixels wide starts at byte 2 * 16 * 4 = 128.
  for (uint32_t y = 0; y < rgba->height; ++y) {
    std::memcpy(img.scanLine(static_cast<int>(y)), &rgba->pixels[static_cast<size_t>(y) * rgba->width * 4],
                static_cast<size_t>(rgba->width) * 4);
  }
  return std::make_shared<const QImage>(std::move(img));
}

void pump(gui::App& app);

void complete(gui::App& app, const std::string& d, const std::shared_ptr<std::atomic<bool>>& flag,
              std::optional<std::vector<uint8_t>> png) {
  Favicons* f = quiet(app);
  if (!f) return;
  // Compares the flag's identity, not its value, so a download removes the pending entry only if
  // it is the one that registered it.
  if (auto it = f->pending.find(d); it != f->pending.end() && it->second == flag) f->pending.erase(it);
  // The flag may have been set after the worker's own check, with the file already written, so the
  // file is removed here. No miss is recorded: the domain was cancelled, not found to lack an
  // icon, and may be asked for again.
  if (flag->load()) {
    std::error_code ec;
    fs::remove(Favicons::file(f->dir, d), ec);
    f->images.erase(d);
    redraw(app);
  } else if (!png) {
    // The time of the miss is saved to disk and holds back new attempts in later runs too. The
    // empty entry stops further lookups in this run. No redraw is needed, as nothing new can be
    // shown.
    f->misses[d] = utc_now(*f);
    f->images[d] = Favicons::Entry{};
    f->save_misses();
  } else {
    f->misses.erase(d);
    f->images[d] = Favicons::Entry{std::string(png->begin(), png->end()), false, nullptr};
    redraw(app);
  }
  pump(app);
}

void pump(gui::App& app) {
  Favicons* f = quiet(app);
  if (!f) return;
  for (;;) {
    if (f->offline) {
      f->queue.clear();
      return;
    }
    if (f->pending.size() >= kMaxPending) return;
    if (f->queue.empty()) return;
    std::string d = std::move(f->queue.front());
    f->queue.pop_front();
    // Permission is checked again because trust or the network setting may have changed while the
    // domain waited. A domain whose download target is now another one is dropped as well.
    if (download_target(d, f->trusted, f->network_allowed) != d) continue;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    f->pending[d] = flag;
    std::vector<std::string> hosts = candidate_hosts(d, f->trusted);
    fs::path file = Favicons::file(f->dir, d);
    FetchFn fetch_fn = f->hooks.fetch;
    if (!fetch_fn) {
      fetch_fn = [](std::string_view domain, const std::vector<std::string>& h, const Lookup& l) {
        return fetch(domain, h, l);
      };
    }
    const auto lookup_time = f->hooks.lookup_time;
    // The global owns the shared pointer, so locking fails once that global is gone and a late
    // result is then ignored.
    std::weak_ptr<gui::App*> self = f->self;
    services::blocking(
        "corvenzo-favicon",
        [d, hosts = std::move(hosts), file = std::move(file), flag, fetch_fn = std::move(fetch_fn),
         lookup_time]() -> std::optional<std::vector<uint8_t>> {
          // The worker uses captured copies and not the global. Its deadline counts from the
          // moment it starts, so time spent in the queue is not charged to it.
          Lookup lookup{flag, Clock::now() + lookup_time};
          auto png = fetch_fn(d, hosts, lookup);
          if (!png || flag->load()) return std::nullopt;
          std::error_code ec;
          fs::create_directories(file.parent_path(), ec);
          write_replacing(file, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
          return png;
        })
        .then(app, [self, d, flag](std::optional<std::optional<std::vector<uint8_t>>> result) {
          auto app_ptr = self.lock();
          if (!app_ptr) return;
          // A worker that ended without a value (it threw) found nothing.
          complete(**app_ptr, d, flag, result ? std::move(*result) : std::nullopt);
        });
  }
}

}  // namespace

void Favicons::save_misses() const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  write_replacing(dir / "misses.json", write_misses(misses));
}

void init(const fs::path& data_dir, bool demo, bool network_allowed, gui::App& app, Hooks hooks) {
  Favicons f;
  f.dir = data_dir / "Favicons";
  f.demo = demo;
  // The demo touches nothing on disk: its data folder is a name that is never created.
  std::error_code ec;
  if (!demo) {
    fs::create_directories(f.dir, ec);
    sweep_temporaries(f.dir);
  }
  const char* offline = std::getenv("CORVENZO_OFFLINE");
  f.offline = demo || (offline && std::string_view(offline) == "1");
  f.network_allowed = network_allowed;
  // Set before the misses are read, because utc_now takes its time from the hooks when one is
  // given.
  f.hooks = std::move(hooks);
  if (auto text = read_limited(f.dir / "misses.json", kMissesFileLimit)) {
    f.misses = kept_misses(parse_misses(*text), utc_now(f));
  }
  f.self = std::make_shared<gui::App*>(&app);
  app.set_global(std::move(f));
}

// An empty result means there is no icon to draw for now. A download may have been queued
// meanwhile, and its completion redraws the windows, which then ask again.
std::optional<std::shared_ptr<const QImage>> image(std::string_view domain, gui::App& app) {
  Favicons* f = quiet(app);
  if (!f) return std::nullopt;
  auto shown = [](Favicons::Entry& e) -> std::optional<std::shared_ptr<const QImage>> {
    if (!e.png) return std::nullopt;
    // The flag is set even when decoding fails, so bad bytes are tried once and not at every
    // frame.
    if (!e.decoded) {
      e.image = decode(*e.png);
      e.decoded = true;
    }
    // Bytes that do not decode show the initials, as a broken image would.
    if (!e.image) return std::nullopt;
    return e.image;
  };
  // Every frame asks again for each row's domain, and the rows mostly hold it in its normal form already.
  // Only normal, valid domains are ever remembered, so text equal to a key is that domain: probe first.
  if (auto it = f->images.find(domain); it != f->images.end()) return shown(it->second);
  std::string d = normalise(domain);
  if (!is_valid_domain(d)) return std::nullopt;
  if (auto it = f->images.find(d); it != f->images.end()) return shown(it->second);
  // The disk is read before permission is considered, so an icon already stored is shown even when
  // downloads are not allowed.
  if (auto bytes = read_limited(Favicons::file(f->dir, d), kIconFileLimit)) {
    auto& e = f->images[d] = Favicons::Entry{std::move(*bytes), false, nullptr};
    return shown(e);
  }
  auto target = download_target(d, f->trusted, f->network_allowed);
  if (!target) return std::nullopt;
  // The icon belongs to another domain, so the search starts again with that one, and domains with
  // the same target share a single entry and download.
  if (*target != d) return image(*target, app);
  auto miss = f->misses.find(d);
  // The empty entry makes the next frames stop at the first probe. A miss that is no longer recent
  // falls through to a new download.
  if ((miss != f->misses.end() && is_recent(miss->second, utc_now(*f))) || f->offline) {
    f->images[d] = Favicons::Entry{};
    return std::nullopt;
  }
  // With 256 domains waiting, the next one is dropped without a record, so a later frame can ask
  // for it again.
  if (f->queue.size() >= kQueueLimit || f->pending.contains(d) || queued(*f, d)) return std::nullopt;
  f->queue.push_back(std::move(d));
  pump(app);
  return std::nullopt;
}

void set_trusted(std::set<std::string> domains, gui::App& app) {
  Favicons* f = quiet(app);
  if (!f) return;
  std::set<std::string> trusted;
  for (const std::string& d : domains) {
    std::string n = normalise(d);
    if (is_valid_domain(n)) trusted.insert(std::move(n));
  }
  f->trusted = std::move(trusted);
  // While the network is allowed in general, losing trust cancels nothing. Otherwise the queued
  // domains outside the new set are dropped and their running downloads flagged.
  if (f->network_allowed) return;
  std::erase_if(f->queue, [f](const std::string& d) { return !f->trusted.contains(d); });
  for (auto& [d, flag] : f->pending) {
    if (!f->trusted.contains(d)) flag->store(true);
  }
}

void set_network_allowed(bool allowed, gui::App& app) {
  Favicons* f = quiet(app);
  if (!f) return;
  f->network_allowed = allowed;
  if (allowed) return;
  // Flagged entries stay in the map until their workers finish, so they still count towards the
  // limit of 4.
  for (auto& [d, flag] : f->pending) {
    if (!f->trusted.contains(d)) flag->store(true);
  }
  std::erase_if(f->queue, [f](const std::string& d) { return !f->trusted.contains(d); });
}

void clear_all(gui::App& app) {
  Favicons* f = quiet(app);
  if (!f) return;
  f->images.clear();
  f->misses.clear();
  f->queue.clear();
  // Without the flags, a download still running could put its icon back into the folder and the
  // map after the clearing.
  for (auto& [d, flag] : f->pending)
    flag->store(true);
  std::error_code ec;
  fs::remove_all(f->dir, ec);
  if (!f->demo) fs::create_directories(f->dir, ec);
  redraw(app);
}

}  // namespace corvenzo::favicon
