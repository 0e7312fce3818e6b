#pragma once
// The outbox queue on the main window's state: the queue's operations with MailApp as their host. Timers
// and the background send hold a weak handle on MailApp and do nothing once it is gone.

#include <string>
#include <vector>

#include "base/time.hpp"
#include "corvenzo/outbox/queue.hpp"
#include "gui/entity.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::outbox {

using AppCx = gui::Context<app::MailApp>;

void init(app::MailApp& app, AppCx& cx);
void apply(app::MailApp& app, std::vector<OutboxItem> rows, AppCx& cx);
void schedule(app::MailApp& app, AppCx& cx);
// Succeeds once the row is stored: only then may the composer let its draft go.
base::Result<void> enqueue(app::MailApp& app, OutboxItem row, AppCx& cx);
void reopen(app::MailApp& app, const std::string& id, AppCx& cx);
void discard(app::MailApp& app, const std::string& id, AppCx& cx);
void send_now(app::MailApp& app, const std::string& id, AppCx& cx);
std::string when(app::MailApp& app, base::UtcInstant send_at, AppCx& cx);
void send_due(app::MailApp& app, base::UtcInstant now, AppCx& cx);

}  // namespace corvenzo::outbox
