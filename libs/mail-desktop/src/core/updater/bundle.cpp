// The checks of an unpacked application bundle, by the system's own tools run one after the other.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unicode.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/services/updates.hpp"
#include "corvenzo/updater/updater.hpp"

// Decides whether an unpacked bundle may replace the running one, from the exit status and output
// of command-line tools. check_bundle drives the sequence: plist_value and team_identifier read
// facts from a bundle, while run reports only success or failure. All three go through capture,
// which spawns one tool, collects both its outputs and waits for it. To capture, a tool that ran
// and failed is still a result; its callers turn the nonzero status into an error.
extern char** environ;

namespace corvenzo::updater {

namespace {

// Owns both ends of a pipe, with -1 marking an end that is not open, so an early return in capture
// closes whatever is left.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// Invalid UTF-8 replaced, as the tools' output is shown or compared as text.
std::string as_text(const std::string& bytes) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const size_t n = base::unicode::sequence_length(p, end);
    // No valid sequence starts here: one byte becomes U+FFFD and the scan resumes at the next, so
    // the loop always advances.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

}  // namespace

base::Result<RunOutput> capture(const std::string& program, const std::vector<std::string>& args) {
  Pipe out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return base::fail(std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose the close-on-exec flag and survive as the tool's outputs 1 and 2,
  // while the original pipe descriptors close at exec.
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error code instead of setting errno, and takes the program as a path
  // without searching PATH.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return base::fail(std::string(std::strerror(spawned)) + ": " + program);
  // The parent's write ends must be closed, or the reads below would never see end of file after
  // the tool exits.
  out.close_end(1);
  err.close_end(1);

  // Both outputs are read together, so that a tool that fills one pipe while the other is read never stalls.
  RunOutput result;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[16384];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN, since a hangup without data shows up as a read
      // of 0 bytes.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores a negative descriptor, so this pipe drops out while the other is still
        // drained. Pipe keeps the real descriptor and closes it.
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::fail(std::string(std::strerror(errno)) + ": " + program);
  }
  // A tool ended by a signal has no exit code and gets -1, which the callers treat like any other
  // nonzero status.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

base::Result<void> run(const std::string& program, const std::array<std::string, 4>& args) {
  auto done = capture(program, {args.begin(), args.end()});
  if (!done) return base::fail(std::move(done.error()));
  if (done->status != 0)
    return base::fail(program + ": " + std::string(base::unicode::trim(as_text(done->err))));
  return {};
}

base::Result<std::string> plist_value(const std::string& bundle, const std::string& key, const Tools& tools) {
  const std::string plist = bundle + "/Contents/Info.plist";
  // The "-o -" pair sends the value to standard output; without it plutil would write the result
  // over the plist itself.
  auto done = capture(tools.plutil, {"-extract", key, "raw", "-o", "-", plist});
  if (!done) return base::fail(std::move(done.error()));
  if (done->status != 0) return base::fail(key + " mancante in " + plist);
  return std::string(base::unicode::trim(as_text(done->out)));
}

// An error means codesign could not be run or failed; an empty optional means the signature names
// no team. codesign prints these details on standard error, so that is the output searched.
base::Result<std::optional<std::string>> team_identifier(const std::string& bundle, const Tools& tools) {
  auto done = capture(tools.codesign, {"-dv", "--verbose=2", bundle});
  if (!done) return base::fail(std::move(done.error()));
  if (done->status != 0)
    return base::fail(std::string(i18n::source("impossibile leggere la firma del codice")));
  const std::string err = as_text(done->err);
  size_t start = 0;
  // A last line without a newline takes the text's size as its end, so start becomes size + 1 and
  // the loop stops.
  while (start <= err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string_view line(err.data() + start, end - start);
    if (line.starts_with("TeamIdentifier=")) {
      // The prefix is 15 characters long, so "TeamIdentifier=AB12" yields "AB12".
      const std::string_view value = base::unicode::trim(line.substr(15));
      if (value.empty() || value == "not set") return std::optional<std::string>();
      return std::optional<std::string>(std::string(value));
    }
    start = end + 1;
  }
  return std::optional<std::string>();
}

base::Result<void> check_bundle(const std::string& new_bundle, const std::string& running_bundle,
                                const std::string& expected_version, const Tools& tools) {
  // 1-2.
  auto running_id = plist_value(running_bundle, "CFBundleIdentifier", tools);
  if (!running_id) return base::fail(std::move(running_id.error()));
  auto new_id = plist_value(new_bundle, "CFBundleIdentifier", tools);
  if (!new_id) return base::fail(std::move(new_id.error()));
  if (*new_id != *running_id)
    return base::fail(std::string(i18n::source("il pacchetto contiene un'altra applicazione")));
  // 3.
  auto version = plist_value(new_bundle, "CFBundleShortVersionString", tools);
  if (!version) return base::fail(std::move(version.error()));
  if (!services::same_version(*version, expected_version))
    return base::fail("il pacchetto contiene la versione " + *version + ", non " + expected_version);
  // 4.
  if (!run(tools.codesign, {"--verify", "--deep", "--strict", new_bundle}))
    return base::fail(std::string(i18n::source("firma del codice non valida")));
  // 5.
  auto running_team = team_identifier(running_bundle, tools);
  if (!running_team) return base::fail(std::move(running_team.error()));
  // Without a team on the running bundle there is nothing to compare, so the checks end here and
  // spctl is not run.
  if (!*running_team) return {};
  // 6.
  auto new_team = team_identifier(new_bundle, tools);
  if (!new_team) return base::fail(std::move(new_team.error()));
  // The first test guards the dereference in the second; a new bundle with no team is refused like
  // one with a different team.
  if (!*new_team || **new_team != **running_team)
    return base::fail(std::string(i18n::source("il pacchetto è firmato da un altro sviluppatore")));
  // 7.
  if (!run(tools.spctl, {"--assess", "--type", "execute", new_bundle}))
    return base::fail(std::string(i18n::source("macOS non accetta il pacchetto (notarizzazione)")));
  return {};
}

}  // namespace corvenzo::updater
