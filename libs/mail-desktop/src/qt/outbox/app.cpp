/*
 * Connects the outbox queue, which is written against the Host interface, to the running MailApp.
 * Each free function wraps its app and context in a short-lived AppHost and calls the overload of
 * the same name that takes a host. Work that finishes later, after a delay or in the background,
 * gets a new AppHost built from the weak handle, so queue code must use the host it is handed and
 * never keep an earlier one.
 */
#include "corvenzo/outbox/app.hpp"

#include <utility>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/composer/open_window.hpp"
#include "corvenzo/views/mailbox/dates.hpp"

namespace corvenzo::outbox {

namespace {

// MailApp as the queue's host for the length of one call on the main thread; what runs later finds MailApp
// again through its weak handle.
class AppHost final : public Host {
 public:
  AppHost(app::MailApp& app, AppCx& cx) : app_(app), cx_(cx) {}

  // This is a reference into MailApp, whereas the store and the transport are returned by value
  // and can be carried into background work.
  OutboxState& outbox_state() override { return app_.outbox; }
  transport::Store store() override { return app_.store; }
  std::shared_ptr<transport::DesktopTransport> transport() override { return app_.transport; }
  std::string outbox_dir() override { return outbox_folder(app_.paths.data_dir); }
  base::UtcInstant utc_now() override { return app_.now(); }
  Monotonic monotonic_now() override { return cx_.app.now(); }
  // The closure captures the weak handle and `fn` but not `this`, since this host and its
  // references are gone by the time the delay ends.
  void after(Duration delay, std::function<void(Host&)> fn) override {
    cx_.app
        .timer(delay,
               [weak = cx_.weak_entity(), fn = std::move(fn)](gui::App& a) {
                 weak.update(a, [&](app::MailApp& m, AppCx& c) {
                   AppHost host(m, c);
                   fn(host);
                 });
               })
        .detach();
  }
  // Runs in two steps: `work` runs in the background without a host and returns a function, which
  // then receives a fresh host to apply the result. Whatever `work` needs must be captured
  // beforehand, and the function it returns must not be empty, or calling it throws.
  void in_background(std::function<std::function<void(Host&)>()> work) override {
    cx_.app
        .background_spawn<std::function<void(Host&)>>(
            app::kBackgroundPriority, std::move(work),
            [weak = cx_.weak_entity()](gui::App& a, std::function<void(Host&)> done) {
              weak.update(a, [&](app::MailApp& m, AppCx& c) {
                AppHost host(m, c);
                done(host);
              });
            })
        .detach();
  }
  void toast(std::string text, bool error) override { app_.push_toast(std::move(text), error, cx_); }
  void reload() override { app_.reload(cx_); }
  base::Result<void> open_composer(const std::string& account_id, const std::string& composer) override {
    views::composer::ComposeRequest request;
    request.kind = views::composer::ComposeKind::Draft;
    request.account_id = account_id;
    request.state = composer;
    // A failure to open the window goes back to the caller as the result; no toast is shown here.
    return views::composer::open_window(app_, request, cx_);
  }
  void redraw() override { cx_.notify(); }
  std::string translate(std::string_view source) override { return i18n::tr(cx_.app, source); }
  std::string long_date(base::UtcInstant instant) override {
    return views::mailbox::long_date(instant, cx_.app);
  }

 private:
  app::MailApp& app_;
  AppCx& cx_;
};

}  // namespace

void init(app::MailApp& app, AppCx& cx) {
  AppHost host(app, cx);
  init(host);
}

void apply(app::MailApp& app, std::vector<OutboxItem> rows, AppCx& cx) {
  AppHost host(app, cx);
  // The namespace is spelled out because the std::vector argument would let an unqualified call
  // find std::apply as well.
  outbox::apply(host, std::move(rows));
}

void schedule(app::MailApp& app, AppCx& cx) {
  AppHost host(app, cx);
  schedule(host);
}

base::Result<void> enqueue(app::MailApp& app, OutboxItem row, AppCx& cx) {
  AppHost host(app, cx);
  return enqueue(host, std::move(row));
}

void reopen(app::MailApp& app, const std::string& id, AppCx& cx) {
  AppHost host(app, cx);
  reopen(host, id);
}

void discard(app::MailApp& app, const std::string& id, AppCx& cx) {
  AppHost host(app, cx);
  discard(host, id);
}

void send_now(app::MailApp& app, const std::string& id, AppCx& cx) {
  AppHost host(app, cx);
  send_now(host, id);
}

std::string when(app::MailApp& app, base::UtcInstant send_at, AppCx& cx) {
  AppHost host(app, cx);
  return when(host, send_at);
}

// `now` comes from the caller and is passed on as given, so it need not equal the host's utc_now.
void send_due(app::MailApp& app, base::UtcInstant now, AppCx& cx) {
  AppHost host(app, cx);
  send_due(host, now);
}

}  // namespace corvenzo::outbox
