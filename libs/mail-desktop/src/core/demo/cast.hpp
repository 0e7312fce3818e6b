#pragma once
// The invented people, businesses and mail of the demo data set. Every name, domain, link, token and code is
// made up; the domains end in ".example", which no one can own.

#include <string_view>
#include <vector>

#include "corvenzo/demo/demo.hpp"

namespace corvenzo::demo::cast {

inline constexpr std::string_view kUserFirstName = "Elena";
inline constexpr std::string_view kUserFullName = "Elena Montefusco";
inline constexpr std::string_view kStudio = "Studio Cardolino";
inline constexpr std::string_view kStudioDomain = "studiocardolino.example";
inline constexpr std::string_view kWorkAddress = "elena@studiocardolino.example";
inline constexpr std::string_view kPersonalAddress = "elena.montefusco.demo@gmail.com";
inline constexpr std::string_view kFamilyAddress = "elena.montefusco.demo@icloud.com";

inline constexpr std::string_view kWinery = "Cantina Vallerosa";
inline constexpr std::string_view kTheatre = "Teatro Sottovoce";
inline constexpr std::string_view kCafeOwner = "Lorenzo Abbiati";
inline constexpr std::string_view kCraftOwnerFirst = "Sara";
inline constexpr std::string_view kCraftShop = "Bottega Filodoro";
inline constexpr std::string_view kPrintShop = "Tipografia Grattoni";
inline constexpr std::string_view kPrintShopDomain = "tipografiagrattoni.example";
inline constexpr std::string_view kArtShop = "Colorificio Ardesia";
inline constexpr std::string_view kArtShopDomain = "colorificioardesia.example";
inline constexpr std::string_view kAirlineDomain = "volavia.example";
// The sign-in link's token and the bank's one-time code.
inline constexpr std::string_view kMagicToken = "Q7f2Kx9LmP4tR8vZ3nB6wYc1";
inline constexpr std::string_view kBankCode = "482 917";

inline constexpr std::string_view kDraftBody =
    "Ciao Matteo,\n\nti mando in allegato il preventivo per il nuovo sito con lo shop dei vini e per il "
    "restyling del logo. Se ti torna, possiamo partire già la settimana prossima.\n\nA presto,\nElena";

struct People {
  models::MailAddress work;
  models::MailAddress personal;
  models::MailAddress family;
  models::MailAddress winery_owner;
  models::MailAddress theatre_office;
  models::MailAddress theatre_director;
  models::MailAddress cafe_owner;
  models::MailAddress craft_owner;
  models::MailAddress print_accounts;
  models::MailAddress print_prepress;
};

// `accounts`: work, personal, family.
People people(const std::vector<models::Account>& accounts);
// The 18 received messages, in their order.
std::vector<Mail> received(const std::vector<models::Account>& accounts, const People& people,
                           base::UtcInstant now);
// The 10 sent messages of the work account, oldest last.
std::vector<Mail> sent(const models::Account& work, const People& people, base::UtcInstant now);

}  // namespace corvenzo::demo::cast
