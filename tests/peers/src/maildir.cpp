/*
 * Fills a Maildir folder with numbered messages written straight to disk. Headers and filler text
 * are computed from the message number and the folder, not from the clock, so message(n) can be
 * called again to get the text that write() stored. The constructor lays out the directories and
 * write() adds files to cur; both hand what they create to nobody:nogroup, which normally needs
 * root.
 */
#include "test_peers/maildir.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test_peers {

namespace {

void own(const std::string& path) {
  passwd* nobody = getpwnam("nobody");
  group* nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr)
    throw std::runtime_error("Maildir writer: no user nobody/nogroup");
  if (chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0)
    throw std::runtime_error("chown failed: " + path);
}

// "Mon, 01 Jan 2024 00:07:00 +0000" for n minutes after 2024-01-01 00:00 UTC.
std::string date_of(int n) {
  static const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};  // 2024-01-01 was a Monday
  static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // n = 1447 gives day 1, minute 7: "Tue, 02 Jan 2024 00:07:00 +0000".
  int day = n / 1440, minute = n % 1440;
  // Taken before the loop below cuts day down to a day of the month.
  int weekday = day % 7;
  int year = 2024, month = 0;
  // Day 31 (n = 44640) leaves January as day 0 of February, printed as 01.
  while (day >= kMonthDays[month]) {
    day -= kMonthDays[month];
    if (++month == 12) {
      month = 0;
      ++year;  // only past a year of messages, where February is off by one: the dates stay distinct
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:00 +0000", kDays[weekday], day + 1,
                kMonths[month], year, minute / 60, minute % 60);
  return text;
}

// Plain prose lines up to about `bytes`.
std::string filler(int n, size_t bytes) {
  // Stops at the first whole line that reaches the size, so the result may run over by part of a
  // line and ends in CRLF.
  std::string out;
  int line = 0;
  while (out.size() < bytes) {
    out += "Riga " + std::to_string(line++) + " del messaggio " + std::to_string(n) +
           ": testo di prova per la sincronizzazione, sempre uguale.\r\n";
  }
  return out;
}

}  // namespace

MaildirWriter::MaildirWriter(std::string maildir, std::string folder)
    : maildir_(std::move(maildir)), folder_(std::move(folder)) {
  // A folder is a dot-prefixed directory beside the inbox's cur, new and tmp, so "Archive" becomes
  // "/.Archive" under maildir_.
  directory_ = folder_.empty() ? maildir_ : maildir_ + "/." + folder_;
  for (const std::string& d : {maildir_, directory_}) {
    for (const char* sub : {"", "/cur", "/new", "/tmp"}) {
      std::filesystem::create_directories(d + sub);
      own(d + sub);
    }
  }
}

std::string MaildirWriter::message_id(int n) const {
  return std::to_string(n) + "." + (folder_.empty() ? std::string("INBOX") : folder_) + "@corvenzo.test";
}

std::string MaildirWriter::message(int n) const {
  std::string head = "From: Mittente " + std::to_string(n % 17) + " <mittente" + std::to_string(n % 17) +
                     "@example.com>\r\n"
                     "To: alice@example.com\r\n"
                     "Subject: Messaggio " +
                     std::to_string(n) + " in " + (folder_.empty() ? std::string("INBOX") : folder_) +
                     "\r\n"
                     "Date: " +
                     date_of(n) +
                     "\r\n"
                     "Message-ID: <" +
                     message_id(n) + ">\r\nMIME-Version: 1.0\r\n";
  if (!multipart(n)) {
    return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + filler(n, 3600);
  }
  const std::string boundary = "=_corvenzo_" + std::to_string(n);
  // The same text goes into both parts, so the size stays near that of a plain message. Its
  // closing CRLF puts the next boundary at the start of a line, where MIME needs it.
  std::string text = filler(n, 1700);
  return head + "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "--" + boundary +
         "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><pre>" + text +
         "</pre></body></html>\r\n--" + boundary + "--\r\n";
}

void MaildirWriter::write(int first, int count) const {
  for (int n = first; n < first + count; ++n) {
    // Names sort in message order, so Dovecot gives UIDs in that order.
    char name[128];
    // For n = 5 the name starts with 1700000005; the letters after ":2," are the Maildir flags, S
    // for seen. The sum is an int, so n must stay below 447483648.
    std::snprintf(name, sizeof name, "%010d.M%dP1.corvenzo:2,%s", 1'700'000'000 + n, n, unseen(n) ? "" : "S");
    const std::string path = directory_ + "/cur/" + name;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << message(n);
      if (!out) throw std::runtime_error("Maildir writer: cannot write " + path);
    }
    own(path);
  }
}

}  // namespace test_peers
