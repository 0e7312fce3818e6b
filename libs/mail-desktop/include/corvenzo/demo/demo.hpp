#pragma once
// The demo data set: one fictional designer with a small studio, three accounts, a month of mail, tasks,
// labels and agent activity, written into an empty archive so that every view has something to show without
// a server. Every date is relative to the moment of seeding, which comes from the clock given, and the due
// evenings follow the local zone given.
//
//   auto store = mail_core::store::MailStore::open_in_memory();
//   corvenzo::demo::seed_demo(*store);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/store/store.hpp"

namespace corvenzo::demo {

namespace models = mail_core::models;

// The wall clock that the due evenings are read on.
class Zone {
 public:
  virtual ~Zone() = default;
  virtual base::CivilTime to_local(base::UtcInstant t) const = 0;
  // The earliest instant showing `local` on the wall clock; none when the clocks skip it.
  virtual std::optional<base::UtcInstant> earliest(const base::CivilTime& local) const = 0;
};

// A zone of the tz database.
class TzZone final : public Zone {
 public:
  explicit TzZone(base::LocalZone zone) : zone_(std::move(zone)) {}
  base::CivilTime to_local(base::UtcInstant t) const override { return zone_.to_local(t); }
  std::optional<base::UtcInstant> earliest(const base::CivilTime& local) const override;

 private:
  base::LocalZone zone_;
};

// 18:00 local time `days` days from the local date of `now` (negative: in the past). When that evening does
// not exist on the wall clock, `now` moved by the same number of days.
base::UtcInstant evening(int64_t days, base::UtcInstant now, const Zone& zone);

// An account of the data set: the provider's preset servers, the address as user name, the given id and
// sort position, last synchronised two minutes before `now`.
models::Account account(std::string id, std::string display_name, std::string address,
                        std::string sender_name, models::MailProvider provider, std::string color,
                        int64_t sort_order, base::UtcInstant now);

// A name and an address as a message shows them (no name when empty, the address lower-cased).
models::MailAddress address(std::string name, std::string address);

// One message under construction: seen and neither flagged nor answered unless changed.
struct Mail {
  models::Account account;
  models::FolderRole role = models::FolderRole::inbox;
  models::MailAddress from;
  std::vector<models::MailAddress> to;
  std::vector<models::MailAddress> cc;
  std::vector<models::AttachmentInfo> attachments;
  std::string subject;
  std::string text;
  std::optional<std::string> html;
  base::UtcInstant date;
  bool isSeen = true;
  bool isFlagged = false;
  bool isAnswered = false;

  static Mail create(models::Account account, models::FolderRole role, models::MailAddress from,
                     models::MailAddress to, std::string subject, std::string text, base::UtcInstant date);
  Mail& cc_to(std::vector<models::MailAddress> addresses);
  Mail& attachment(models::AttachmentInfo info);
};

// Numbers the messages from 101 in the folders registered for their account and role.
class Seeder {
 public:
  explicit Seeder(const mail_core::store::MailStore& store) : store_(store) {}

  void register_folder(const models::Folder& folder);
  const std::map<std::pair<std::string, models::FolderRole>, models::Folder>& folders() const {
    return folders_;
  }
  // Saves the message with its body and reads it back.
  base::Result<models::MailMessage> add(const Mail& mail);
  // The same for a list, the messages saved in one transaction: start-up seeds the whole set at once.
  base::Result<std::vector<models::MailMessage>> add_all(const std::vector<Mail>& mails);

 private:
  models::MailMessage message_for(const Mail& mail);
  const mail_core::store::MailStore& store_;
  std::map<std::pair<std::string, models::FolderRole>, models::Folder> folders_;
  uint64_t counter_ = 100;
};

// Fills an empty archive with the data set; an archive that holds any account is left as it is. Stops at the
// first failing archive operation with its error, keeping what was written before it.
base::Result<void> seed_demo(const mail_core::store::MailStore& store, const base::Clock& clock,
                             const Zone& zone);
// With the system clock and the process's zone.
base::Result<void> seed_demo(const mail_core::store::MailStore& store);

// The bytes of an empty archive with every migration applied, made when the program was built.
std::string_view empty_archive_image();
// An empty in-memory archive started from that image rather than made migration by migration at each start
// (made so after all when the image cannot be loaded).
base::Result<mail_core::store::MailStore> open_demo_archive();

// The names of the data set that start-up, its tests and the demo views refer to.
inline constexpr std::string_view kWorkAccountId = "demo-studio";
inline constexpr std::string_view kPersonalAccountId = "demo-gmail";
inline constexpr std::string_view kFamilyAccountId = "demo-icloud";

// The profile summary stored in place of the analysed one.
inline constexpr std::string_view kStyleSummary =
    "Scrivi email brevi e concrete, di solito tre o quattro frasi che vanno subito al punto. Con i clienti "
    "abituali dai del tu, apri con «Ciao» seguito dal nome e chiudi con «A presto», mentre con associazioni, "
    "fornitori e nuovi clienti passi al Lei con «Buongiorno» e «Cordiali saluti». Proponi sempre un passo "
    "successivo pratico e ricorre spesso la formula «Resto a disposizione per qualsiasi chiarimento». Firmi "
    "solo con il nome.";

// What the demo's rich composer opens with: the assistant's light Markdown (bold, italic, a bulleted list).
inline constexpr std::string_view kRichComposeSubject = "Preventivo nuovo sito e logo";
inline constexpr std::string_view kRichComposeBody =
    "Ciao Matteo,\n\nti mando il **preventivo** per il nuovo sito e il restyling del logo, come ci siamo "
    "detti "
    "al telefono:\n\n- sito di 5-6 pagine con *shop dei vini* e schede prodotto;\n- restyling del logo con "
    "una "
    "nuova palette;\n- consegna in **quattro settimane**.\n\nSe ti torna, partiamo già lunedì prossimo.\n\nA "
    "presto,\nElena";

}  // namespace corvenzo::demo
