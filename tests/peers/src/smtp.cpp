/*
 * Runs a Python SMTP server as a child process and reads back the mail it stored. start() picks a
 * loopback address, passes the chosen mode and failure on the command line and waits for a file
 * named ready in the peer's directory; a child that ends first leads to another try on a new
 * address. received() reads the numbered message files from that same directory, and the
 * destructor stops the child.
 */
#include "test_peers/smtp.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "test_peers/test_ca.hpp"

namespace test_peers {

namespace {

// The few fields of the peer's envelope file: {"from": "...", "to": ["...", ...]}.
std::vector<std::string> json_strings(const std::string& text) {
  // Takes each quoted string in order, keys included, and ignores the structure around it. A
  // backslash is dropped and the next character kept, so \" gives a quote.
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::string value;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      value += text[i];
    }
    out.push_back(value);
  }
  return out;
}

}  // namespace

std::string SmtpPeer::fresh_address() {
  // Different processes (ctest -j) start from different offsets; each address is used once per process.
  static std::atomic<unsigned> next{static_cast<unsigned>(getpid()) * 7919u};
  // n = 1234 gives 5 and 236 as the last two numbers; they run from 1 to 250 and from 2 to 251.
  unsigned n = next++ % (250u * 250u);
  return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(2 + n % 250);
}

std::unique_ptr<SmtpPeer> SmtpPeer::start(Options options) {
  std::unique_ptr<SmtpPeer> peer(new SmtpPeer());
  peer->port_ = options.mode == Mode::implicit_tls ? 465 : 587;
  // A few tries: another test process may hold the same address and port for a moment.
  for (int attempt = 0; attempt < 8; ++attempt) {
    peer->address_ = fresh_address();
    std::string cert = options.cert_file, key = options.key_file;
    if (cert.empty()) {
      const TestCa& ca = options.untrusted_ca ? TestCa::untrusted() : TestCa::shared();
      // Issued inside the loop because the certificate names the address, which changes with each
      // try.
      auto issued = ca.issue({}, {peer->address_});
      cert = issued.cert_file;
      key = issued.key_file;
    }
    // Indexed by the enum values, so the order here must match Mode and the failure enum.
    static const char* const kModes[] = {"implicit", "starttls", "plain"};
    static const char* const kFailures[] = {"none", "auth", "rcpt", "data", "noop", "cut", "sender"};
    std::vector<std::string> argv{"/usr/bin/python3",
                                  CORVENZO_SMTP_PEER_SCRIPT,
                                  "--host",
                                  peer->address_,
                                  "--port",
                                  std::to_string(peer->port_),
                                  "--mode",
                                  kModes[static_cast<int>(options.mode)],
                                  "--out",
                                  peer->dir_.path(),
                                  "--user",
                                  options.user,
                                  "--password",
                                  options.password,
                                  "--fail",
                                  kFailures[static_cast<int>(options.failure)]};
    if (options.mode != Mode::plain) {
      argv.insert(argv.end(), {"--cert", cert, "--key", key});
    }
    // "=" keeps arguments that start with "-" from reading as options of the peer.
    for (const auto& arg : options.file_with)
      argv.push_back("--file-with=" + arg);
    peer->pid_ = spawn(argv);
    const std::string ready = peer->dir_.file("ready");
    for (int i = 0; i < 1000; ++i) {
      if (std::filesystem::exists(ready)) return peer;
      int status = 0;
      // waitpid has reaped the child here, so its number must not be signalled again.
      if (waitpid(peer->pid_, &status, WNOHANG) == peer->pid_) {
        peer->pid_ = -1;  // exited: the address was taken, try another
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached with a live child only when ready has not appeared within about 10 seconds.
    if (peer->pid_ > 0) stop_process(peer->pid_);
    peer->pid_ = -1;
  }
  throw std::runtime_error("the SMTP peer did not start (is python3-aiosmtpd installed?)");
}

SmtpPeer::~SmtpPeer() {
  if (pid_ > 0) stop_process(pid_);
}

std::vector<SmtpPeer::Received> SmtpPeer::received() const {
  std::vector<Received> out;
  // Numbering starts at 1 and the first missing .json ends the scan.
  for (int n = 1;; ++n) {
    std::string base = dir_.file("msg" + std::to_string(n));
    if (!std::filesystem::exists(base + ".json")) break;
    auto strings = json_strings(read_file(base + ".json"));
    Received r;
    // "from", <sender>, "to", <recipients...>
    if (strings.size() >= 3) {
      r.mail_from = strings[1];
      // Index 2 is the key "to", so exactly three strings mean no recipients. Fewer leave the
      // envelope blank, but the mail data is still returned.
      r.rcpt_to.assign(strings.begin() + 3, strings.end());
    }
    r.data = read_file(base + ".eml");
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace test_peers
