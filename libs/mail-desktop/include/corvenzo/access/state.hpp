#pragma once
// What the sign-in alert service keeps for the whole life of the application state: the status item's
// command channel, the alerts last shown, the inbox watchers and refreshes, and the messages already handed
// on as new. Touched only on the main thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvenzo/access/watcher.hpp"
#include "corvenzo/menubar/menu_command.hpp"
#include "corvenzo/services/channel.hpp"
#include "gui/desktop.hpp"
#include "mail_core/access.hpp"
#include "mail_core/models/message.hpp"

namespace corvenzo::access {

// One announced sign-in code or link.
struct AccessAlert {
  std::string message_id;
  // The sender's name without surrounding blanks, or the address when there is no name.
  std::string sender;
  // The address's part after its last "@", in lower case; none without an "@".
  std::optional<std::string> domain;
  mail_core::access::AccessInfo info;
  base::UtcInstant at;

  static AccessAlert create(const mail_core::models::MailMessage& message, mail_core::access::AccessInfo info,
                            base::UtcInstant now);
};

// The most alerts `recent` keeps.
inline constexpr size_t kRecentAlerts = 5;

struct AccessState {
  // The status item's command channel, once its commands are wired.
  std::optional<menubar::MenuSender> menu_sender;
  // The last alerts shown, newest first.
  std::vector<AccessAlert> recent;
  // One stop flag per account that has a watcher.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> watchers;
  std::set<std::string> refreshing;
  std::set<std::string> refresh_again;
  // Every message id ever handed on as new; never shrinks, so a message is notified and scanned once.
  std::set<std::string> seen;
  // The banner window while it is open and not leaving.
  std::optional<gui::WindowHandle> banner;

  // Where the watchers send the ids of accounts whose inbox changed, once started outside the demo.
  std::optional<services::Sender<std::string>> arrivals;
  // How a watcher thread is started (false: it could not be): the system's, or a test's.
  std::function<bool(std::string account_id, std::shared_ptr<std::atomic<bool>> stop,
                     std::shared_ptr<transport::DesktopTransport> transport, transport::Store store,
                     services::Sender<std::string> arrivals)>
      start_watcher = access::start_watcher;

  AccessState() = default;
  AccessState(const AccessState&) = delete;
  AccessState& operator=(const AccessState&) = delete;
  // The watchers outlive the application state only until their next check of the flag.
  ~AccessState() {
    for (auto& [account, stop] : watchers)
      stop->store(true);
  }
};

}  // namespace corvenzo::access
