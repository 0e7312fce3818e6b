/*
 * Writes dates and elapsed times in nine languages. A language code is first reduced to a row by
 * lang_index, and that row selects the calendar names, the phrases and the order of day, month and
 * year. Instants are converted to the local zone before their date is used, while functions given
 * a CivilTime take it as it stands. Unknown codes are treated as Italian, so every function has a
 * result for any code.
 */
#include "corvenzo/views/home/dates.hpp"

#include <cstdio>

#include "base/unicode.hpp"
#include "corvenzo/views/mailbox/dates.hpp"

namespace corvenzo::views::home {

namespace {

// The order is shared: kNameCodes and kPhrases are indexed by these values, and lang_index returns
// positions in LANGUAGE_CODES as the same rows. A new language has to take the same place in all
// of them.
enum Row : unsigned { kIt, kEn, kDe, kEs, kFr, kJa, kNl, kPt, kZh };

// The vocabulary is the mailbox views' one; these are the codes its rows answer to.
constexpr std::array<std::string_view, 9> kNameCodes{"it", "en", "de",    "es",     "fr",
                                                     "ja", "nl", "pt-BR", "zh-Hans"};

const mailbox::CalendarNames& names(unsigned row) {
  return mailbox::calendar_names(kNameCodes[row]);
}

// The plural phrases hold "%d" where fill puts the number. The singular ones are complete, which
// lets "yesterday" or "last week" stand in for a count of one.
struct Phrases {
  std::string_view now, one_minute, minutes, one_hour, hours, yesterday, days, last_week, weeks, last_month,
      months, last_year, years;
};

constexpr std::array<Phrases, 9> kPhrases{{
    {"adesso", "1 minuto fa", "%d minuti fa", "1 ora fa", "%d ore fa", "ieri", "%d giorni fa",
     "la settimana scorsa", "%d settimane fa", "il mese scorso", "%d mesi fa", "l'anno scorso", "%d anni fa"},
    {"now", "1 minute ago", "%d minutes ago", "1 hour ago", "%d hours ago", "yesterday", "%d days ago",
     "last week", "%d weeks ago", "last month", "%d months ago", "last year", "%d years ago"},
    {"jetzt", "vor 1 Minute", "vor %d Minuten", "vor 1 Stunde", "vor %d Stunden", "gestern", "vor %d Tagen",
     "letzte Woche", "vor %d Wochen", "letzten Monat", "vor %d Monaten", "letztes Jahr", "vor %d Jahren"},
    {"ahora", "hace 1 minuto", "hace %d minutos", "hace 1 hora", "hace %d horas", "ayer", "hace %d días",
     "la semana pasada", "hace %d semanas", "el mes pasado", "hace %d meses", "el año pasado",
     "hace %d años"},
    {"maintenant", "il y a 1 minute", "il y a %d minutes", "il y a 1 heure", "il y a %d heures", "hier",
     "il y a %d jours", "la semaine dernière", "il y a %d semaines", "le mois dernier", "il y a %d mois",
     "l\u2019année dernière", "il y a %d ans"},
    {"今", "1 分前", "%d 分前", "1 時間前", "%d 時間前", "昨日", "%d 日前", "先週", "%d 週間前", "先月",
     "%d か月前", "昨年", "%d 年前"},
    {"nu", "1 minuut geleden", "%d minuten geleden", "1 uur geleden", "%d uur geleden", "gisteren",
     "%d dagen geleden", "vorige week", "%d weken geleden", "vorige maand", "%d maanden geleden",
     "vorig jaar", "%d jaar geleden"},
    {"agora", "há 1 minuto", "há %d minutos", "há 1 hora", "há %d horas", "ontem", "há %d dias",
     "semana passada", "há %d semanas", "mês passado", "há %d meses", "ano passado", "há %d anos"},
    {"现在", "1分钟前", "%d分钟前", "1小时前", "%d小时前", "昨天", "%d天前", "上周", "%d周前", "上个月",
     "%d个月前", "去年", "%d年前"},
}};

std::string fill(std::string_view phrase, int64_t n) {
  std::string out;
  const std::string number = std::to_string(n);
  for (size_t i = 0; i < phrase.size(); ++i) {
    // compare shortens the range at the end of the phrase, so a lone final "%" is copied and
    // nothing is read beyond it. After a match the extra step skips the "d".
    if (phrase.compare(i, 2, "%d") == 0) {
      out += number;
      ++i;
    } else {
      out += phrase[i];
    }
  }
  return out;
}

// 0 for Monday.
unsigned weekday(const base::CivilTime& date) {
  // The second remainder keeps days before 1970 in range: day -1 gives 2, a Wednesday.
  const int64_t days = base::days_from_civil(date.year, date.month, date.day);
  // 1970-01-01 was a Thursday.
  return static_cast<unsigned>(((days + 3) % 7 + 7) % 7);
}

// Keeps the index inside the twelve names whatever month comes in: 0 gives the first, 13 the last.
unsigned month_slot(unsigned month) {
  return month == 0 ? 0 : month > 12 ? 11 : month - 1;
}

bool cjk(unsigned row) {
  return row == kJa || row == kZh;
}

// Takes the first code point rather than the first byte, so a name starting with an accented
// letter is not cut apart. The rest is taken by the old length, as the capital may need a
// different number of bytes.
std::string upper_first(const std::string& text) {
  const std::string_view first = base::unicode::prefix_scalars(text, 1);
  return base::unicode::to_upper(first) + text.substr(first.size());
}

std::string hh_mm(const base::CivilTime& local) {
  char time[16];
  std::snprintf(time, sizeof time, "%02u:%02u", local.hour, local.minute);
  return time;
}

// Numbers the local calendar day, so the difference of two results counts dates, not spans of 24
// hours.
int64_t local_days(base::UtcInstant t) {
  const auto local = base::local_zone().to_local(t);
  return base::days_from_civil(local.year, local.month, local.day);
}

}  // namespace

// Only the first two bytes decide, so "pt" and "pt-BR" share a row. The comparison is
// case-sensitive, and a code that is too short or unknown gives Italian.
unsigned lang_index(std::string_view code) {
  if (code.size() < 2) return kIt;
  const std::string_view two = code.substr(0, 2);
  for (unsigned row = 0; row < LANGUAGE_CODES.size(); ++row)
    if (LANGUAGE_CODES[row] == two) return row;
  return kIt;
}

std::string month_name(std::string_view code, unsigned month) {
  const unsigned row = lang_index(code);
  if (cjk(row)) return std::to_string(month) + "月";
  return std::string(names(row).months[month_slot(month)]);
}

// Writes weekday, day and month without the year, which callers such as the changelog's date_text
// add themselves.
std::string long_day_text(std::string_view code, const base::CivilTime& date) {
  const unsigned row = lang_index(code);
  const std::string wd(names(row).weekdays[weekday(date)]);
  const std::string m(names(row).months[month_slot(date.month)]);
  const std::string d = std::to_string(date.day);
  std::string text;
  switch (row) {
    case kEn:
      text = wd + ", " + m + " " + d;
      break;
    case kDe:
      text = wd + ", " + d + ". " + m;
      break;
    case kEs:
    case kPt:
      text = wd + ", " + d + " de " + m;
      break;
    case kJa:
    case kZh:
      text = std::to_string(date.month) + "月" + d + "日 " + wd;
      break;
    // Italian, French and Dutch share this order.
    default:
      text = wd + " " + d + " " + m;
      break;
  }
  // Weekday names are lowercase within a sentence in several of these languages, but here the name
  // opens the text. Japanese and Chinese start with a digit and are unaffected.
  return upper_first(text);
}

// The compact form, without weekday or capitalisation. date_time_medium puts the year before or
// after it.
std::string short_day_text(std::string_view code, const base::CivilTime& date) {
  const unsigned row = lang_index(code);
  const std::string sm(names(row).short_months[month_slot(date.month)]);
  const std::string d = std::to_string(date.day);
  switch (row) {
    case kEn:
      return sm + " " + d;
    case kDe:
      return d + ". " + sm;
    case kPt:
      return d + " de " + sm;
    case kJa:
    case kZh:
      return std::to_string(date.month) + "月" + d + "日";
    default:
      return d + " " + sm;
  }
}

std::array<std::string, 7> weekday_initials(std::string_view code) {
  const unsigned row = lang_index(code);
  std::array<std::string, 7> out;
  for (unsigned i = 0; i < 7; ++i) {
    std::string_view name = names(row).short_weekdays[i];
    if (row == kJa) {
      out[i] = std::string(name);
    } else if (row == kZh) {
      // Removes the character that the Chinese short names have in common, so that "周一" becomes
      // "一"; its first character alone would not tell the days apart.
      while (name.starts_with("周"))
        name.remove_prefix(std::string_view("周").size());
      out[i] = std::string(name);
    } else {
      // English takes two letters because one would not separate Tuesday from Thursday or Saturday
      // from Sunday.
      out[i] = base::unicode::to_upper(base::unicode::prefix_scalars(name, row == kEn ? 2 : 1));
    }
  }
  return out;
}

std::string date_time_medium(base::UtcInstant instant, std::string_view code) {
  const unsigned row = lang_index(code);
  const auto local = base::local_zone().to_local(instant);
  const std::string sd = short_day_text(code, local);
  const std::string y = std::to_string(local.year);
  // In Japanese and Chinese the year leads and joins the date without a blank, as in "2024年3月5日";
  // elsewhere it follows after a blank.
  const std::string date = cjk(row) ? y + "年" + sd : sd + " " + y;
  return date + ", " + hh_mm(local);
}

// Measures in elapsed seconds below 24 hours and in local calendar days from there on. At 01:00,
// something from 23:00 the evening before therefore reads as 2 hours ago, not as yesterday.
std::string relative_time(base::UtcInstant instant, base::UtcInstant now, std::string_view code) {
  const Phrases& p = kPhrases[lang_index(code)];
  // Whole seconds, truncated toward zero.
  int64_t s = now.seconds - instant.seconds;
  const int64_t nanos = int64_t(now.nanos) - int64_t(instant.nanos);
  // From 7.5 s to 10.0 s the seconds differ by 3 and the nanos are negative, so 2 whole seconds
  // have passed. The next line does the same for an instant in the future.
  if (s > 0 && nanos < 0) --s;
  if (s < 0 && nanos > 0) ++s;
  // Instants in the future give a negative count and also read as now.
  if (s < 60) return std::string(p.now);
  if (s < 3600) return s / 60 == 1 ? std::string(p.one_minute) : fill(p.minutes, s / 60);
  if (s < 86400) return s / 3600 == 1 ? std::string(p.one_hour) : fill(p.hours, s / 3600);
  const int64_t d = local_days(now) - local_days(instant);
  if (d == 1) return std::string(p.yesterday);
  // A local day longer than 24 hours (the clocks went back) still reads in hours.
  if (d <= 0) return fill(p.hours, s / 3600);
  // Each limit ensures that the plural phrases get at least 2: 14 days are 2 weeks, 60 are 2
  // months, 730 are 2 years. Months count as 30 days and years as 365, so 364 days read as 12
  // months.
  if (d < 7) return fill(p.days, d);
  if (d < 14) return std::string(p.last_week);
  if (d < 30) return fill(p.weeks, d / 7);
  if (d < 60) return std::string(p.last_month);
  if (d < 365) return fill(p.months, d / 30);
  if (d < 730) return std::string(p.last_year);
  return fill(p.years, d / 365);
}

}  // namespace corvenzo::views::home
