// The install script and its launch. The script runs after the application has quit, so it reports
// nothing: it leaves the old bundle in place (or puts it back) whenever a step fails, and reopens it when
// asked to.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "corvenzo/updater/stage.hpp"

extern char** environ;

namespace corvenzo::updater {

namespace {

base::Error system_error(const std::string& what, int code) {
  return base::Error(std::string(std::strerror(code)) + " (" + what + ")");
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string install_script(const ScriptTools& t) {
  const std::string passes = std::to_string(kScriptWaitPasses);
  // The final move is made only while the destination is still free: moving onto a folder that appeared
  // meanwhile would put the new bundle inside it and then delete the previous one with the scratch folder.
  return "umask 077\n"
         "pid=\"$1\"\nnew=\"$2\"\ntarget=\"$3\"\nwork=\"$4\"\nrelaunch=\"$5\"\n"
         "reopen() {\n"
         "  if [ \"$relaunch\" = \"1\" ]; then " +
         quoted(t.open) +
         " \"$target\"; fi\n"
         "}\n"
         "count=0\n"
         "while kill -0 \"$pid\" 2>/dev/null; do\n"
         "  count=$((count + 1))\n"
         "  if [ \"$count\" -gt " +
         passes +
         " ]; then exit 1; fi\n"
         "  " +
         quoted(t.sleep) +
         " 0.1\n"
         "done\n"
         "scratch=$(" +
         quoted(t.mktemp) + " -d \"$(" + quoted(t.dirname) +
         " \"$target\")/.corvenzo-install.XXXXXXXX\") || exit 1\n"
         "if ! " +
         quoted(t.ditto) +
         " \"$new\" \"$scratch/replacement.app\"; then\n"
         "  " +
         quoted(t.rm) +
         " -rf \"$scratch\"\n"
         "  reopen\n"
         "  exit 1\n"
         "fi\n"
         "if [ -e \"$target\" ] || [ -L \"$target\" ]; then\n"
         "  if ! " +
         quoted(t.mv) +
         " \"$target\" \"$scratch/previous.app\"; then\n"
         "    " +
         quoted(t.rm) +
         " -rf \"$scratch\"\n"
         "    reopen\n"
         "    exit 1\n"
         "  fi\n"
         "fi\n"
         "if [ ! -e \"$target\" ] && [ ! -L \"$target\" ] && " +
         quoted(t.mv) +
         " \"$scratch/replacement.app\" \"$target\"; then\n"
         "  " +
         quoted(t.xattr) +
         " -dr com.apple.quarantine \"$target\" >/dev/null 2>&1\n"
         "  " +
         quoted(t.touch) +
         " \"$target\"\n"
         "  " +
         quoted(t.rm) +
         " -rf \"$scratch\" \"$work\"\n"
         "elif [ ! -e \"$target\" ] && [ ! -L \"$target\" ] && [ -e \"$scratch/previous.app\" ]; then\n"
         "  " +
         quoted(t.mv) +
         " \"$scratch/previous.app\" \"$target\"\n"
         "fi\n"
         "reopen\n"
         "exit 0\n";
}

base::Result<void> launch(const Staged& staged, bool relaunch, const LaunchOptions& options) {
  if (!staged.unpacked) return {};
  const auto& u = *staged.unpacked;
  // 1-2.
  const std::string script = u.work + "/install-" + random_uuid() + ".sh";
  {
    Fd file;
    file.fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.fd < 0) return base::fail(system_error(script, errno));
    const std::string text = install_script(options.tools);
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(file.fd, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(system_error(script, errno));
      }
      data += n;
      left -= static_cast<size_t>(n);
    }
    for (;;) {
#ifdef __APPLE__
      const int r = ::fcntl(file.fd, F_FULLFSYNC);
#else
      const int r = ::fsync(file.fd);
#endif
      if (r == 0) break;
      if (errno != EINTR) return base::fail(system_error(script, errno));
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return base::fail(system_error(script, errno));
  }
  // 3. Its own process group, so that it outlives the application's and no signal sent to it reaches the
  // script; not waited for.
  const std::string pid = std::to_string(::getpid());
  const std::string flag = relaunch ? "1" : "0";
  std::vector<std::string> args{options.shell, script, pid, u.app, u.destination, u.work, flag};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, options.shell.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return base::fail(system_error(options.shell, spawned));
  return {};
}

}  // namespace corvenzo::updater
