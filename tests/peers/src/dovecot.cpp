/*
 * Runs a real Dovecot IMAP server for one test, with its configuration, password file and mail
 * homes written into a temporary folder. start() settles the certificate, the users and the port
 * first, because dovecot.conf names all three, then spawns the server and waits until its port
 * answers. The configuration path and the port stay with the object, so restart() brings back the
 * same server over the same mail, and doveadm() works on it through the same file.
 */
#include "test_peers/dovecot.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "test_peers/test_ca.hpp"

namespace test_peers {

namespace {

// Dovecot 2.3's own post-login list, so that each variant differs from a real server by what it leaves out.
constexpr const char* kFullCapabilities =
    "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS "
    "THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS "
    "LIST-EXTENDED "
    "I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS BINARY MOVE "
    "SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE LITERAL+ NOTIFY SPECIAL-USE";

// Removes whole words from a space-separated list. The line is padded with a space at each end so
// that its first and last words match too, and the padding is cut off again afterwards. With
// "MOVE", "BINARY MOVE NOTIFY" becomes "BINARY NOTIFY"; without the spaces in the needle,
// "PREVIEW" would also damage "PREVIEW=FUZZY".
std::string without(std::string line, const std::vector<std::string>& words) {
  for (const auto& w : words) {
    std::string needle = " " + w + " ";
    std::string padded = " " + line + " ";
    for (size_t at; (at = padded.find(needle)) != std::string::npos;)
      padded.replace(at, needle.size(), " ");
    line = padded.substr(1, padded.size() - 2);
  }
  return line;
}

}  // namespace

// The result goes into imap_capability, which replaces what the server announces; the commands
// themselves stay compiled in and working.
std::string Dovecot::capability_line(Capabilities capabilities) {
  switch (capabilities) {
    case Capabilities::full:
      return kFullCapabilities;
    case Capabilities::without_idle:
      return without(kFullCapabilities, {"IDLE"});
    case Capabilities::without_move:
      return without(kFullCapabilities, {"MOVE"});
    case Capabilities::without_move_and_uidplus:
      return without(kFullCapabilities, {"MOVE", "UIDPLUS"});
  }
  // Reached only by a value outside the enumeration, which then counts as full.
  return kFullCapabilities;
}

std::unique_ptr<Dovecot> Dovecot::start(Options options) {
  std::unique_ptr<Dovecot> d(new Dovecot(std::move(options)));
  // A reference into the new object: the certificate paths filled in below must be kept there, not
  // in the moved-from parameter.
  Options& o = d->options_;
  const std::string root = d->dir_.path();
  if (o.cert_file.empty()) {
    auto leaf = TestCa::shared().issue({"localhost"}, {"127.0.0.1"});
    o.cert_file = leaf.cert_file;
    o.key_file = leaf.key_file;
  }
  // Mail is stored under this unprivileged account; its numeric ids go into the static userdb
  // below.
  passwd* nobody = getpwnam("nobody");
  group* nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr)
    throw std::runtime_error("Dovecot peer: no user nobody/nogroup");
  std::filesystem::create_directories(root + "/home");
  std::string users;
  for (const auto& [user, password] : o.users) {
    std::string home = root + "/home/" + user;
    std::filesystem::create_directories(home);
    // Dovecot creates ~/Maildir as the mail user, so that user must own the home. Giving a folder
    // to another user needs privileges, and without them start() ends here.
    if (chown(home.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) throw std::runtime_error("chown failed");
    // One passwd-file entry, such as "alice:{PLAIN}secret::::::". The remaining fields stay empty
    // because uid, gid and home come from the static userdb. A colon inside a password would end
    // its field early.
    users += user + ":{PLAIN}" + password + "::::::\n";
  }
  write_file(root + "/passwd", users);

  d->port_ = free_port(o.address);
  std::string env_line = "TZ";
  std::string tls_lines = "ssl_min_protocol = TLSv1.2\n";
  if (o.tls11_only) {
    // Dovecot sets only a lowest version; OpenSSL's own configuration file caps the highest.
    write_file(root + "/openssl.cnf",
               "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\n"
               "MinProtocol = TLSv1\nMaxProtocol = TLSv1.1\nCipherString = DEFAULT@SECLEVEL=0\n");
    // Dovecot clears the environment of its processes except for what import_environment lists, so
    // the OpenSSL file has to be named there to reach the login process.
    env_line = "TZ OPENSSL_CONF=" + root + "/openssl.cnf";
    // The lowest version has to come down together with the cap: a minimum of TLS 1.2 under a
    // maximum of 1.1 would leave nothing to negotiate. Security level 0 is needed because newer
    // OpenSSL refuses TLS 1.1 at higher levels.
    tls_lines = "ssl_min_protocol = TLSv1\nssl_cipher_list = DEFAULT@SECLEVEL=0\n";
  }
  d->config_ = root + "/dovecot.conf";
  std::string p = std::to_string(d->port_);
  write_file(d->config_,
             "base_dir = " + root +
                 "/run\n"
                 "state_dir = " +
                 root +
                 "/state\n"
                 "log_path = " +
                 root +
                 "/dovecot.log\n"
                 "instance_name = corvenzo-test-" +
                 p +
                 "\n"
                 "protocols = imap\n"
                 "listen = " +
                 o.address +
                 "\n"
                 "import_environment = " +
                 env_line +
                 "\n"
                 "ssl = required\n"
                 "ssl_cert = <" +
                 o.cert_file +
                 "\n"
                 "ssl_key = <" +
                 o.key_file + "\n" + tls_lines +
                 "disable_plaintext_auth = yes\n"
                 "auth_mechanisms = plain login\n"
                 // Wrong passwords are part of the tests: no delay, no penalty for the loopback client.
                 "auth_failure_delay = 0\n"
                 "login_trusted_networks = 127.0.0.0/8\n"
                 "mail_location = maildir:~/Maildir\n"
                 "mail_max_userip_connections = 1000\n"
                 "imap_capability = " +
                 capability_line(o.capabilities) +
                 "\n"
                 "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " +
                 root +
                 "/passwd\n}\n"
                 "userdb {\n  driver = static\n  args = uid=" +
                 std::to_string(nobody->pw_uid) + " gid=" + std::to_string(nogroup->gr_gid) +
                 " home=" + root +
                 "/home/%u\n}\n"
                 "namespace inbox {\n  inbox = yes\n  separator = /\n"
                 "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = create\n  }\n"
                 "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n"
                 "  mailbox Trash {\n    special_use = \\Trash\n    auto = create\n  }\n"
                 "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n"
                 "  mailbox Archive {\n    special_use = \\Archive\n    auto = create\n  }\n"
                 "}\n"
                 "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
                 "  inet_listener imaps {\n    port = " +
                 p +
                 "\n    ssl = yes\n  }\n}\n"
                 "service anvil {\n  chroot =\n}\n"
                 "service stats {\n  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n");
  if (!o.sent_folder) {
    std::string text = read_file(d->config_);
    const std::string block = "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n";
    // The block must repeat the text written above character for character. If the two drift
    // apart, find() returns npos and erase() throws std::out_of_range.
    text.erase(text.find(block), block.size());
    write_file(d->config_, text);
  }
  // -F keeps the master process in the foreground, so the pid stored here is the one that
  // stop_process() must signal.
  d->pid_ = spawn({"dovecot", "-F", "-c", d->config_});
  if (!wait_for_port(o.address, d->port_, std::chrono::seconds(15))) {
    // The log is read before the throw, since unwinding destroys the object and its temporary
    // folder with it.
    std::string log = read_file(root + "/dovecot.log");
    throw std::runtime_error("Dovecot did not start: " + log);
  }
  return d;
}

// Open client connections are lost, while the mail, users, certificate and port stay as they were,
// so a client can reconnect to the same address.
void Dovecot::restart() {
  stop_process(pid_);
  pid_ = spawn({"dovecot", "-F", "-c", config_});
  if (!wait_for_port(options_.address, port_, std::chrono::seconds(15)))
    throw std::runtime_error("Dovecot did not start again");
}

Dovecot::~Dovecot() {
  // Stopped in the destructor's body, before the members are destroyed, so the server is gone when
  // its folder is removed.
  stop_process(pid_);
}

std::string Dovecot::doveadm(const std::vector<std::string>& args, const std::string& input) const {
  // The -c option belongs to doveadm itself and must come before the subcommand in args; without
  // it doveadm would read the system's configuration.
  std::vector<std::string> argv{"doveadm", "-c", config_};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_program(argv, input);
  if (r.status != 0) throw std::runtime_error("doveadm failed with status " + std::to_string(r.status));
  return r.output;
}

}  // namespace test_peers
