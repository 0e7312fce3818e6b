/*
 * Holds the month and weekday names of nine languages and composes dates from them. The short,
 * medium and long forms convert an instant with the process's local zone, then build on each
 * other: with_year extends day_month, which takes its month from month_of. Language codes are
 * matched exactly, and the word order of each language is chosen by comparing the code at each
 * step. A new language therefore needs a table, a line in calendar_names and a look at each of
 * those comparisons.
 */
#include "corvenzo/views/mailbox/dates.hpp"

#include <cstdio>

namespace corvenzo::views::mailbox {

namespace {

// Used for both the short and the long months of Japanese and Chinese, which write them alike.
constexpr std::array<std::string_view, 12> kCjkMonths{"1月", "2月", "3月", "4月",  "5月",  "6月",
                                                      "7月", "8月", "9月", "10月", "11月", "12月"};

// Each table lists short months, long months, short weekdays and long weekdays, in that order.
// Months start with January and weekdays with Monday, because month_of and weekday index them by
// position.
constexpr CalendarNames kItalian{
    {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
    {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre",
     "novembre", "dicembre"},
    {"lun", "mar", "mer", "gio", "ven", "sab", "dom"},
    {"lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "domenica"}};
constexpr CalendarNames kEnglish{
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
     "November", "December"},
    {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"},
    {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}};
constexpr CalendarNames kGerman{
    {"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."},
    {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
     "November", "Dezember"},
    {"Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa.", "So."},
    {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"}};
constexpr CalendarNames kSpanish{
    {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"},
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
     "noviembre", "diciembre"},
    {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"},
    {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"}};
constexpr CalendarNames kFrench{
    {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."},
    {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
     "novembre", "décembre"},
    {"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."},
    {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"}};
constexpr CalendarNames kJapanese{kCjkMonths,
                                  kCjkMonths,
                                  {"月", "火", "水", "木", "金", "土", "日"},
                                  {"月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日", "日曜日"}};
constexpr CalendarNames kDutch{
    {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
    {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober",
     "november", "december"},
    {"ma", "di", "wo", "do", "vr", "za", "zo"},
    {"maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag"}};
constexpr CalendarNames kPortuguese{
    {"jan.", "fev.", "mar.", "abr.", "mai.", "jun.", "jul.", "ago.", "set.", "out.", "nov.", "dez."},
    {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro",
     "novembro", "dezembro"},
    {"seg.", "ter.", "qua.", "qui.", "sex.", "sáb.", "dom."},
    {"segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado", "domingo"}};
constexpr CalendarNames kChinese{kCjkMonths,
                                 kCjkMonths,
                                 {"周一", "周二", "周三", "周四", "周五", "周六", "周日"},
                                 {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"}};

bool cjk(std::string_view code) {
  return code == "ja" || code == "zh-Hans";
}

std::string month_of(const base::CivilTime& local, std::string_view code, bool long_names) {
  const auto& names = calendar_names(code);
  // A month outside 1..12 reads as January, so the index stays within the twelve names.
  const unsigned m = local.month >= 1 && local.month <= 12 ? local.month - 1 : 0;
  return std::string(long_names ? names.months[m] : names.short_months[m]);
}

// 0 for Monday.
unsigned weekday(const base::CivilTime& local) {
  // In C++ the remainder of a negative number is negative, so dates before 1970 need the added 7
  // and the second modulo to land in 0..6.
  const int64_t days = base::days_from_civil(local.year, local.month, local.day);
  // 1970-01-01 was a Thursday.
  return static_cast<unsigned>(((days + 3) % 7 + 7) % 7);
}

bool same_day(const base::CivilTime& a, const base::CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string hh_mm(const base::CivilTime& local) {
  char time[16];
  std::snprintf(time, sizeof time, "%02u:%02u", local.hour, local.minute);
  return time;
}

}  // namespace

// The returned reference points to a constant with static storage, so callers may keep it. The
// code must match in full: "pt" or "zh" alone gets Italian, as does any other code not listed.
const CalendarNames& calendar_names(std::string_view code) {
  if (code == "zh-Hans") return kChinese;
  if (code == "pt-BR") return kPortuguese;
  if (code == "en") return kEnglish;
  if (code == "de") return kGerman;
  if (code == "es") return kSpanish;
  if (code == "fr") return kFrench;
  if (code == "nl") return kDutch;
  if (code == "ja") return kJapanese;
  return kItalian;
}

// For 5 March the long form is "5 March" in English, "5. März" in German, "5 de marzo" in Spanish
// and "3月5日" in Japanese.
std::string day_month(const base::CivilTime& local, std::string_view code, bool long_names) {
  const std::string d = std::to_string(local.day);
  const std::string month = month_of(local, code, long_names);
  if (cjk(code)) return month + d + "日";
  if (code == "de") return d + ". " + month;
  // Portuguese takes "de" in both lengths, Spanish just with the long names: "5 de mar." against
  // "5 mar".
  if (code == "pt-BR" || (code == "es" && long_names)) return d + " de " + month;
  return d + " " + month;
}

// Puts the year first for Japanese and Chinese, as in "2024年3月5日", and last for the others. The
// second "de" belongs to the long form alone: "5 de março de 2024", but "5 de mar. 2024".
std::string with_year(const base::CivilTime& local, std::string_view code, bool long_names) {
  const std::string dm = day_month(local, code, long_names);
  const std::string y = std::to_string(local.year);
  if (cjk(code)) return y + "年" + dm;
  if ((code == "pt-BR" || code == "es") && long_names) return dm + " de " + y;
  return dm + " " + y;
}

// d is the day asked about and r the day it is seen from. Subtracting day numbers works across
// month and year ends: 1 March 2024 less 29 February 2024 is 1.
bool is_yesterday(const base::CivilTime& d, const base::CivilTime& r) {
  return base::days_from_civil(r.year, r.month, r.day) - base::days_from_civil(d.year, d.month, d.day) == 1;
}

// The tests run from nearest to farthest, and the first that holds decides: time, yesterday's
// word, weekday, then day and month. The year is not shown, even for a date in another year.
std::string short_date(base::UtcInstant instant, base::UtcInstant now, std::string_view code,
                       std::string_view yesterday) {
  const auto local = base::local_zone().to_local(instant);
  const auto today = base::local_zone().to_local(now);
  if (same_day(local, today)) return hh_mm(local);
  if (is_yesterday(local, today)) return std::string(yesterday);
  // 604'799 is one second short of seven days. A later instant fails the first test, so a date
  // after today shows as day and month, not as a weekday that would read as past.
  if (instant < now && now.seconds - instant.seconds <= 604'799)
    return std::string(calendar_names(code).short_weekdays[weekday(local)]);
  return day_month(local, code, false);
}

// The two callbacks receive the time as "09:07" and return the whole text, so the caller decides
// where the time stands in the sentence.
std::string medium_date(base::UtcInstant instant, base::UtcInstant now, std::string_view code,
                        const std::function<std::string(const std::string&)>& today,
                        const std::function<std::string(const std::string&)>& yesterday) {
  const auto local = base::local_zone().to_local(instant);
  const auto seen = base::local_zone().to_local(now);
  const std::string t = hh_mm(local);
  if (same_day(local, seen)) return today(t);
  if (is_yesterday(local, seen)) return yesterday(t);
  // The year appears just when it differs from the current one. 31 December seen on 1 January
  // never gets here, since it was caught as yesterday.
  const std::string date =
      local.year != seen.year ? with_year(local, code, false) : day_month(local, code, false);
  return date + ", " + t;
}

// The same moment reads "Tuesday, 5 March 2024, 09:07" in English, "martedì 5 marzo 2024, 09:07"
// in Italian and "2024年3月5日 火曜日 09:07" in Japanese.
std::string long_date(base::UtcInstant instant, std::string_view code) {
  const auto local = base::local_zone().to_local(instant);
  const std::string time = hh_mm(local);
  const std::string date = with_year(local, code, true);
  const std::string wd(calendar_names(code).weekdays[weekday(local)]);
  if (cjk(code)) return date + " " + wd + " " + time;
  if (code == "de" || code == "pt-BR" || code == "es" || code == "en" || code == "fr")
    return wd + ", " + date + ", " + time;
  // Italian and Dutch, and codes without a table, take no comma after the weekday.
  return wd + " " + date + ", " + time;
}

}  // namespace corvenzo::views::mailbox
