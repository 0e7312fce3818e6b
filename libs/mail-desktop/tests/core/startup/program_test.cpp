// The built program run as a process: arguments and environment in, exit status and exact output out.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corvenzo/startup/instance.hpp"
#include "corvenzo/startup/options.hpp"
#include "corvenzo/startup/prepare.hpp"
#include "mail_core/store/store.hpp"
#include "test_peers/xvfb.hpp"
#include "test_support/files.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

#ifdef CORVENZO_BIN
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The program's argument and environment vectors, built before the fork so that the child only calls execve.
// Besides `env`, the child keeps the sanitizer settings of a sanitizer run (its leak suppressions among
// them).
struct Command {
  std::vector<std::string> argv_text = {CORVENZO_BIN}, env_text;
  std::vector<char*> argv, envp;
  Command(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    for (const auto& [k, v] : env)
      env_text.push_back(k + "=" + v);
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name); value != nullptr && !env.contains(name))
        env_text.push_back(std::string(name) + "=" + value);
    for (auto& a : argv_text)
      argv.push_back(a.data());
    for (auto& e : env_text)
      envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
};

// Runs the program with `env` as its environment (and the sanitizer settings); waits for it to end.
Outcome run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  Command command(args, env);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(command.argv[0], command.argv.data(), command.envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Outcome o;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    ::poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? o.out : o.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return o;
}

std::map<std::string, std::string> with_tmp(std::map<std::string, std::string> env, const std::string& tmp) {
  env["TMPDIR"] = tmp;
  return env;
}

std::string error_line(const std::string& message) {
  return "Error: " + message + "\n";
}

TEST(ProgramTest, CommandLineOutcomes) {
  test_support::TempDir home("corvenzo-home");
  const std::string usage = std::string(corvenzo::startup::kUsage) + "\n";
  std::filesystem::create_directories(home.file("folder-db"));
  std::filesystem::create_directories(home.file("broken"));
  std::ofstream(home.file("broken/preferences.json")) << "{ not json";
  std::ofstream(home.file("big.html")) << std::string(corvenzo::startup::kFixtureMaxBytes + 1, 'a');

  std::map<std::string, std::string> base_env = {{"HOME", home.path()},
                                                 {"TMPDIR", home.path()},
                                                 {"CORVENZO_DATA_DIR", home.file("data")},
                                                 {"QT_QPA_PLATFORM", "offscreen"},
                                                 {"CORVENZO_NO_ACTIVATE", "1"}};
  auto with = [&](std::map<std::string, std::string> extra) {
    auto env = base_env;
    for (auto& [k, v] : extra)
      env[k] = v;
    return env;
  };
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, base_env, 0, usage, ""},
      {{"--bogus", "--help"}, base_env, 0, usage, ""},
      {{"--demo-message", "--help"}, base_env, 0, usage, ""},
      {{"--demo-view", "inbox"}, base_env, 1, "", error_line("Le opzioni demo richiedono --demo")},
      {{"--demo", "--demo-size", "1079x900"}, base_env, 1, "", error_line("Dimensione minima: 1080x640")},
      {{"--demo", "--demo-size", "1440x639"}, base_env, 1, "", error_line("Dimensione minima: 1080x640")},
      {{"--demo", "--demo-size", "1440X900"}, base_env, 1, "", error_line("Usa WIDTHxHEIGHT")},
      {{"--demo", "--demo-size", "x900"},
       base_env,
       1,
       "",
       error_line("cannot parse integer from empty string")},
      {{"--demo", "--demo-size", "99999x900"},
       base_env,
       1,
       "",
       error_line("number too large to fit in target type")},
      {{"--demo", "--demo-theme", "Dark"}, base_env, 1, "", error_line("Tema demo non valido")},
      {{"--demo", "--demo-view", "settings:xyz"},
       base_env,
       1,
       "",
       error_line("Vista demo non valida: settings:xyz")},
      {{"--demo", "--demo-theme"}, base_env, 1, "", error_line("Tema demo non valido")},
      {{"--demo", "--demo-language"}, base_env, 1, "", error_line("Lingua mancante")},
      {{"--demo", "--demo-view"}, base_env, 1, "", error_line("Vista mancante")},
      {{"--demo", "--demo-message"}, base_env, 1, "", error_line("Oggetto mancante")},
      {{"--demo", "--demo-html"}, base_env, 1, "", error_line("File HTML demo mancante")},
      {{"--demo", "--demo-size"}, base_env, 1, "", error_line("Dimensioni demo mancanti")},
      {{"--demo", "--demo-ai-request"}, base_env, 1, "", error_line("Richiesta mancante")},
      {{"--demo", "--bogus"}, base_env, 1, "", error_line("Argomento non riconosciuto: --bogus")},
      {{"--demo", std::string("\xff")},
       base_env,
       1,
       "",
       error_line("Argomento non valido: non è testo UTF-8 (\xEF\xBF\xBD)")},
      {{"--demo", "--demo-html", home.file("big.html")},
       base_env,
       1,
       "",
       error_line("Fixture HTML demo troppo grande")},
      {{"--demo", "--demo-html", home.file("missing.html")},
       base_env,
       1,
       "",
       error_line("No such file or directory")},
      // A failed preparation is told before a missing display.
      {{"--demo", "--demo-html", home.file("missing.html")},
       with({{"QT_QPA_PLATFORM", ""}}),
       1,
       "",
       error_line("No such file or directory")},
      {{"--demo"},
       with({{"QT_QPA_PLATFORM", ""}}),
       1,
       "",
       error_line(
           "Nessuno schermo raggiungibile (DISPLAY e WAYLAND_DISPLAY non sono impostati); per un avvio "
           "senza schermo imposta QT_QPA_PLATFORM=offscreen")},
      // A display named but not answering: before, Qt's own abort (status 134).
      {{"--demo"},
       with({{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":987"}}),
       1,
       "",
       error_line("Nessuno schermo raggiungibile (DISPLAY=:987 non risponde); per un avvio senza schermo "
                  "imposta QT_QPA_PLATFORM=offscreen")},
  };
  for (const auto& c : cases) {
    std::string label = c.args.empty() ? std::string("(none)") : c.args.back();
    auto o = run(c.args, c.env);
    EXPECT_EQ(o.status, c.status) << label << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << label;
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err) << label;
    } else if (c.status == 1) {
      EXPECT_TRUE(o.err.starts_with("Error: ")) << label << "\n" << o.err;
    }
  }
}

TEST(ProgramTest, ArchiveAndPreferenceFailuresKeepTheirCauses) {
  test_support::TempDir home("corvenzo-home");
  std::filesystem::create_directories(home.file("folder-db"));
  std::map<std::string, std::string> env = {
      {"HOME", home.path()}, {"CORVENZO_DB_PATH", home.file("folder-db")}, {"QT_QPA_PLATFORM", "offscreen"}};
  auto o = run({}, env);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: Impossibile aprire l’archivio Next\n\nCaused by:\n")) << o.err;

  std::filesystem::create_directories(home.file("broken"));
  std::ofstream(home.file("broken/preferences.json")) << "{ not json";
  env.erase("CORVENZO_DB_PATH");
  env["CORVENZO_DATA_DIR"] = home.file("broken");
  o = run({}, env);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: ")) << o.err;
  EXPECT_FALSE(std::filesystem::exists(home.file("broken/mail.sqlite")));
}

// Starts the program in the background with its output going to files; the caller ends it.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::string& err_path) {
  Command command(args, env);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execve(command.argv[0], command.argv.data(), command.envp.data());
    ::_exit(127);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Whether the program holds its lock file; waits for it to take it, or to end. Read from the kernel's list of
// locks rather than by trying the lock: a try that lands while the program takes it makes the program see the
// folder as in use by another instance.
bool lock_taken(const std::string& path, pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      // Lines read "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
      std::ifstream locks("/proc/locks");
      std::string line;
      while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, holder, file;
        fields >> id >> kind >> advisory >> mode >> holder >> file;
        if (kind == "FLOCK" && holder == std::to_string(pid) &&
            file.ends_with(":" + std::to_string(st.st_ino)))
          return true;
      }
    }
    std::this_thread::yield();
  }
  return false;
}

// Whether the program has put its handlers on SIGINT and SIGTERM, so that a signal sent now ends it in order.
bool catches_quit_signals(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("SigCgt:") && (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted)
        return true;
    }
    std::this_thread::yield();
  }
  return false;
}

TEST(ProgramTest, OneInstancePerDataFolderAndSignalsEndInOrder) {
  test_support::TempDir home("corvenzo-home");
  std::map<std::string, std::string> env = {{"HOME", home.path()},
                                            {"CORVENZO_DATA_DIR", home.file("data")},
                                            {"QT_QPA_PLATFORM", "offscreen"},
                                            {"CORVENZO_NO_ACTIVATE", "1"}};
  pid_t first = spawn({}, env, home.file("first.log"));
  ASSERT_TRUE(lock_taken(home.file("data/.corvenzo.lock"), first))
      << test_support::read_file(home.file("first.log"));
  EXPECT_EQ(test_support::mode_of(home.file("data/.corvenzo.lock")) & 0777, 0600u);

  // A first hand-over answers once the first instance is up, its own outbox recovery done.
  auto ready = run({}, env);
  ASSERT_EQ(ready.status, 0) << ready.err;

  // A message the first instance is sending, as its outbox would hold it.
  auto store = mail_core::store::MailStore::open(home.file("data/mail.sqlite"));
  ASSERT_TRUE(store) << store.error().to_string();
  auto account =
      mail_core::models::Account::create("Studio", "studio@example.com", "Studio",
                                         mail_core::models::MailProvider::custom, {}, "studio", "#336699");
  ASSERT_TRUE(store->save_account(account));
  mail_core::outbox::OutboxItem sending;
  sending.id = "sending-row";
  sending.accountId = account.id;
  sending.status = mail_core::outbox::OutboxStatus::sending;
  sending.subject = "In uscita";
  ASSERT_TRUE(store->save_outbox(sending));

  // A second start hands over to the first, which brings its window back, and leaves that row alone.
  auto second = run({}, env);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out + second.err, "");
  auto row = store->outbox_item("sending-row");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, mail_core::outbox::OutboxStatus::sending);
  // Nobody else may call the socket.
  EXPECT_EQ(test_support::mode_of(home.file("data/.corvenzo.sock")) & 077, 0u);

  // Demo mode takes no lock and touches nothing of the data folder.
  pid_t demo = spawn({"--demo"}, with_tmp(env, home.file("data")), home.file("demo.log"));
  ASSERT_TRUE(catches_quit_signals(demo));
  ::kill(demo, SIGINT);
  EXPECT_EQ(wait_status(demo), 0) << test_support::read_file(home.file("demo.log"));

  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_status(first), 0) << test_support::read_file(home.file("first.log"));
  // A holder that is gone answers nobody: the lock is free again and the socket file is removed.
  EXPECT_FALSE(std::filesystem::exists(home.file("data/.corvenzo.sock")));
  EXPECT_EQ(corvenzo::startup::ask_running_instance(home.file("data")).error().message(),
            "Corvenzo è già in esecuzione");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(home.file("data")))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  for (const auto& n : names)
    EXPECT_FALSE(n.starts_with("corvenzo-demo-")) << n;
}

// Standard output of a shell command run on the given display.
std::string on_display(const std::string& display, const std::string& command) {
  std::string text;
  std::FILE* p = ::popen(("DISPLAY=" + display + " " + command).c_str(), "r");
  if (!p) return text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p))
    text += buffer;
  ::pclose(p);
  return text;
}

TEST(ProgramTest, DemoWindowUnderAnXServer) {
  if (!test_peers::Xvfb::available()) GTEST_SKIP() << "needs Xvfb and xdotool";
  auto x = test_peers::Xvfb::start({.screen = "1920x1200x24"});
  struct Case {
    std::vector<std::string> args;
    std::string geometry;
  };
  for (const auto& c :
       std::vector<Case>{{{"--demo"}, "1440x900"}, {{"--demo", "--demo-size", "1080x640"}, "1080x640"}}) {
    test_support::TempDir home("corvenzo-home");
    std::filesystem::create_directories(home.file("data"));
    std::filesystem::create_directories(home.file("tmp"));
    std::filesystem::create_directories(home.file("runtime"));
    std::filesystem::permissions(home.file("runtime"), std::filesystem::perms::owner_all);
    std::map<std::string, std::string> env = {{"HOME", home.path()},
                                              {"TMPDIR", home.file("tmp")},
                                              {"CORVENZO_DATA_DIR", home.file("data")},
                                              {"DISPLAY", x->display()},
                                              {"XDG_RUNTIME_DIR", home.file("runtime")},
                                              {"QT_QPA_PLATFORM", "xcb"},
                                              {"CORVENZO_NO_ACTIVATE", "1"}};
    pid_t pid = spawn(c.args, env, home.file("tmp/../run.log"));
    std::string id =
        on_display(x->display(), "timeout 30 xdotool search --sync --pid " + std::to_string(pid) +
                                     " --name 'Corvenzo · Demo' 2>/dev/null | head -1");
    while (!id.empty() && (id.back() == '\n'))
      id.pop_back();
    ASSERT_FALSE(id.empty()) << test_support::read_file(home.file("run.log"));
    EXPECT_EQ(on_display(x->display(), "xdotool getwindowname " + id), "Corvenzo · Demo\n");
    EXPECT_NE(on_display(x->display(), "xdotool getwindowgeometry " + id).find("Geometry: " + c.geometry),
              std::string::npos);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_status(pid), 0) << test_support::read_file(home.file("run.log"));
    EXPECT_TRUE(std::filesystem::is_empty(home.file("data")));
    EXPECT_TRUE(std::filesystem::is_empty(home.file("tmp")));
  }
}

// "mod-n" in the main window opens a composer of 760 by 680 points, centred on the screen, that a window
// manager may not shrink below 640 by 560 (this server runs none, so the hint it would obey is read). It
// takes the keyboard focus unless CORVENZO_NO_ACTIVATE is set, in which case the main window keeps it.
TEST(ProgramTest, ComposerWindowUnderAnXServer) {
  if (!test_peers::Xvfb::available()) GTEST_SKIP() << "needs Xvfb and xdotool";
  const auto line = [](std::string text) {
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  };
  for (const bool activate : {true, false}) {
    SCOPED_TRACE(activate ? "activating" : "with CORVENZO_NO_ACTIVATE");
    // A server of its own for each run, so that nothing the first program left on it (the focus among them)
    // decides the second.
    auto x = test_peers::Xvfb::start({.screen = "1920x1200x24"});
    test_support::TempDir home("corvenzo-home");
    for (const char* sub : {"data", "tmp", "runtime"})
      std::filesystem::create_directories(home.file(sub));
    std::filesystem::permissions(home.file("runtime"), std::filesystem::perms::owner_all);
    std::map<std::string, std::string> env = {{"HOME", home.path()},
                                              {"TMPDIR", home.file("tmp")},
                                              {"CORVENZO_DATA_DIR", home.file("data")},
                                              {"DISPLAY", x->display()},
                                              {"XDG_RUNTIME_DIR", home.file("runtime")},
                                              {"QT_QPA_PLATFORM", "xcb"}};
    if (!activate) env["CORVENZO_NO_ACTIVATE"] = "1";
    pid_t pid = spawn({"--demo"}, env, home.file("run.log"));
    const std::string search = "timeout 30 xdotool search --sync --onlyvisible --pid " + std::to_string(pid);
    const std::string main_id =
        line(on_display(x->display(), search + " --name 'Corvenzo · Demo' | head -1"));
    ASSERT_FALSE(main_id.empty()) << test_support::read_file(home.file("run.log"));
    on_display(x->display(), "xdotool windowfocus --sync " + main_id);
    ASSERT_EQ(line(on_display(x->display(), "xdotool getwindowfocus")), main_id);
    on_display(x->display(), "xdotool key --window " + main_id + " ctrl+n");
    // This server shows nothing else; xdotool's name match ignores --pid.
    const std::string composer_id = line(on_display(
        x->display(), "timeout 30 xdotool search --sync --onlyvisible --name '^Nuovo messaggio$'"));
    ASSERT_FALSE(composer_id.empty()) << test_support::read_file(home.file("run.log"));

    // The focus moves, if at all, while the window is being shown; a second is plenty to see where it went.
    const std::string wanted = activate ? composer_id : main_id;
    std::string focused;
    for (int i = 0; i < 50; ++i) {
      focused = line(on_display(x->display(), "xdotool getwindowfocus"));
      if (activate && focused == wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(focused, wanted);

    const auto geometry = test_peers::parse_window_geometry(
        on_display(x->display(), "xdotool getwindowgeometry " + composer_id));
    EXPECT_EQ(geometry, (test_peers::WindowGeometry{580, 260, 760, 680}));
    EXPECT_NE(on_display(x->display(), "xprop -id " + composer_id + " WM_NORMAL_HINTS")
                  .find("program specified minimum size: 640 by 560"),
              std::string::npos);

    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_status(pid), 0) << test_support::read_file(home.file("run.log"));
  }
}

// Text typed into a composer is in the archive as a draft after the program is told to quit by SIGTERM.
TEST(ProgramTest, TypedTextSurvivesAQuitSignal) {
  if (!test_peers::Xvfb::available()) GTEST_SKIP() << "needs Xvfb and xdotool";
  auto x = test_peers::Xvfb::start({.screen = "1920x1200x24"});
  const auto line = [](std::string text) {
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  };
  test_support::TempDir home("corvenzo-home");
  for (const char* sub : {"data", "tmp", "runtime"})
    std::filesystem::create_directories(home.file(sub));
  std::filesystem::permissions(home.file("runtime"), std::filesystem::perms::owner_all);
  std::map<std::string, std::string> env = {{"HOME", home.path()},
                                            {"TMPDIR", home.file("tmp")},
                                            {"CORVENZO_DATA_DIR", home.file("data")},
                                            {"DISPLAY", x->display()},
                                            {"XDG_RUNTIME_DIR", home.file("runtime")},
                                            {"QT_QPA_PLATFORM", "xcb"}};
  pid_t pid = spawn({}, env, home.file("run.log"));
  const std::string main_id = line(on_display(
      x->display(), "timeout 30 xdotool search --sync --onlyvisible --name '^Corvenzo$' | head -1"));
  ASSERT_FALSE(main_id.empty()) << test_support::read_file(home.file("run.log"));
  on_display(x->display(), "xdotool windowfocus --sync " + main_id);
  on_display(x->display(), "xdotool key ctrl+n");
  const std::string composer_id = line(on_display(
      x->display(), "timeout 30 xdotool search --sync --onlyvisible --name '^Nuovo messaggio$' | head -1"));
  ASSERT_FALSE(composer_id.empty()) << test_support::read_file(home.file("run.log"));
  // The first focus of a new message is its To row.
  on_display(x->display(), "xdotool windowfocus --sync " + composer_id);
  on_display(x->display(), "xdotool type --delay 30 'anna@example.org'");
  ASSERT_TRUE(catches_quit_signals(pid));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 0) << test_support::read_file(home.file("run.log"));

  auto store = mail_core::store::MailStore::open(home.file("data/mail.sqlite"));
  ASSERT_TRUE(store) << store.error().to_string();
  auto drafts = store->agent_drafts();
  ASSERT_TRUE(drafts) << drafts.error().to_string();
  ASSERT_EQ(drafts->size(), 1u) << test_support::read_file(home.file("run.log"));
  EXPECT_EQ((*drafts)[0].agentName, "Tu");
  EXPECT_EQ((*drafts)[0].status, mail_core::models::DraftStatus::pending);
  EXPECT_NE((*drafts)[0].to.find("anna@example.org"), std::string::npos) << (*drafts)[0].to;
}

// "mod-w" in a real composer window: an untouched one closes at once; one with typed text stays open behind
// its question and loses nothing. The save that follows ("mod-s") is in the archive only after the close key
// was handled, so the window seen then is the answer to that key.
TEST(ProgramTest, CloseKeyInAComposerWindow) {
  if (!test_peers::Xvfb::available()) GTEST_SKIP() << "needs Xvfb and xdotool";
  auto x = test_peers::Xvfb::start({.screen = "1920x1200x24"});
  const auto line = [](std::string text) {
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  };
  test_support::TempDir home("corvenzo-home");
  for (const char* sub : {"data", "tmp", "runtime"})
    std::filesystem::create_directories(home.file(sub));
  std::filesystem::permissions(home.file("runtime"), std::filesystem::perms::owner_all);
  std::map<std::string, std::string> env = {{"HOME", home.path()},
                                            {"TMPDIR", home.file("tmp")},
                                            {"CORVENZO_DATA_DIR", home.file("data")},
                                            {"DISPLAY", x->display()},
                                            {"XDG_RUNTIME_DIR", home.file("runtime")},
                                            {"QT_QPA_PLATFORM", "xcb"}};
  pid_t pid = spawn({}, env, home.file("run.log"));
  const std::string main_id = line(on_display(
      x->display(), "timeout 30 xdotool search --sync --onlyvisible --name '^Corvenzo$' | head -1"));
  ASSERT_FALSE(main_id.empty()) << test_support::read_file(home.file("run.log"));
  const auto open_composer = [&] {
    on_display(x->display(), "xdotool windowfocus --sync " + main_id);
    on_display(x->display(), "xdotool key ctrl+n");
    const std::string id = line(on_display(
        x->display(), "timeout 30 xdotool search --sync --onlyvisible --name '^Nuovo messaggio$' | head -1"));
    on_display(x->display(), "xdotool windowfocus --sync " + id);
    return id;
  };
  const auto composers = [&] {
    return line(on_display(x->display(), "xdotool search --onlyvisible --name '^Nuovo messaggio$'"));
  };

  ASSERT_FALSE(open_composer().empty()) << test_support::read_file(home.file("run.log"));
  on_display(x->display(), "xdotool key ctrl+w");
  for (int i = 0; i < 600 && !composers().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(composers().empty()) << "an untouched composer closes at once";

  const std::string id = open_composer();
  ASSERT_FALSE(id.empty());
  on_display(x->display(), "xdotool type --delay 30 'anna@example.org'");
  on_display(x->display(), "xdotool key ctrl+w ctrl+s");
  const auto drafts = [&] {
    auto store = mail_core::store::MailStore::open(home.file("data/mail.sqlite"));
    if (!store) return size_t{0};
    auto list = store->agent_drafts();
    return list ? list->size() : size_t{0};
  };
  for (int i = 0; i < 600 && drafts() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(drafts(), 1u) << test_support::read_file(home.file("run.log"));
  EXPECT_EQ(composers(), id) << "typed text keeps the window open behind its question";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 0) << test_support::read_file(home.file("run.log"));
}

// A composer window of the real program, as a user closes and sends it: "mod-w" after typing asks whether to
// keep the draft ("Non salvare" then closes it without one); the window manager's close button asks the same
// ("Salva" keeps the draft); "mod-enter" hands a complete message to the outbox and closes the window. The
// question's buttons are clicked where the dialog draws them in a 760 by 680 window placed at 580,260: a
// click there with no dialog lands in the editor and the window stays, so the window's end proves the
// question was on screen.
#ifdef WM_CLOSE_PEER
TEST(ProgramTest, ComposerWindowAsksOnCloseAndSends) {
  if (!test_peers::Xvfb::available()) GTEST_SKIP() << "needs Xvfb and xdotool";
  auto x = test_peers::Xvfb::start({.screen = "1920x1200x24"});
  const auto line = [](std::string text) {
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  };
  test_support::TempDir home("corvenzo-home");
  for (const char* sub : {"data", "tmp", "runtime"})
    std::filesystem::create_directories(home.file(sub));
  std::filesystem::permissions(home.file("data"), std::filesystem::perms::owner_all);
  std::filesystem::permissions(home.file("runtime"), std::filesystem::perms::owner_all);
  {
    // One mailbox, so that a message can be sent; its servers are never reached within the undo window.
    auto store = mail_core::store::MailStore::open(home.file("data/mail.sqlite"));
    ASSERT_TRUE(store) << store.error().to_string();
    auto account = mail_core::models::Account::create(
        "Casa", "casa@example.com", "Casa", mail_core::models::MailProvider::custom,
        {"imap.invalid", "smtp.invalid", 993, 465}, "casa", "#336699");
    ASSERT_TRUE(store->save_account(account));
  }
  std::ofstream(home.file("data/preferences.json")) << R"({"undoSendSeconds": 30})";
  std::filesystem::permissions(home.file("data/preferences.json"),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::map<std::string, std::string> env = {
      {"HOME", home.path()},     {"TMPDIR", home.file("tmp")}, {"CORVENZO_DATA_DIR", home.file("data")},
      {"CORVENZO_OFFLINE", "1"}, {"DISPLAY", x->display()},    {"XDG_RUNTIME_DIR", home.file("runtime")},
      {"QT_QPA_PLATFORM", "xcb"}};
  pid_t pid = spawn({}, env, home.file("run.log"));
  const std::string main_id = line(on_display(
      x->display(), "timeout 30 xdotool search --sync --onlyvisible --name '^Corvenzo$' | head -1"));
  ASSERT_FALSE(main_id.empty()) << test_support::read_file(home.file("run.log"));
  const auto composers = [&] {
    return line(on_display(x->display(), "xdotool search --onlyvisible --name '^Nuovo messaggio$'"));
  };
  const auto open_composer = [&] {
    on_display(x->display(), "xdotool windowfocus --sync " + main_id);
    on_display(x->display(), "xdotool key ctrl+n");
    const std::string id = line(on_display(
        x->display(), "timeout 30 xdotool search --sync --onlyvisible --name '^Nuovo messaggio$' | head -1"));
    on_display(x->display(), "xdotool windowfocus --sync " + id);
    return id;
  };
  const auto wait_closed = [&] {
    for (int i = 0; i < 600 && !composers().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return composers().empty();
  };
  const auto store = [&] {
    return test_support::must(mail_core::store::MailStore::open(home.file("data/mail.sqlite")));
  };
  // A button of the question, in screen points: the window's corner plus where the dialog lays it out. The
  // question opens once the program has read the key or the close message, which this side cannot see: the
  // click is repeated until the window goes (a click before the question lands in the editor, harmlessly).
  const auto click_until_closed = [&](int x_in_window, int y_in_window) {
    for (int attempt = 0; attempt < 60; ++attempt) {
      on_display(x->display(), "xdotool mousemove --sync " + std::to_string(580 + x_in_window) + " " +
                                   std::to_string(260 + y_in_window) + " click 1");
      for (int i = 0; i < 10; ++i) {
        if (composers().empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return false;
  };
  constexpr int kDiscardX = 230, kSaveX = 552, kButtonsY = 370;

  // "mod-w" after typing: the question, and "Non salvare" closes without a draft.
  ASSERT_FALSE(open_composer().empty()) << test_support::read_file(home.file("run.log"));
  on_display(x->display(), "xdotool type --delay 30 'anna@example.org'");
  on_display(x->display(), "xdotool key ctrl+w");
  EXPECT_TRUE(click_until_closed(kDiscardX, kButtonsY))
      << "\"Non salvare\" of the question closes the window";
  EXPECT_EQ(store().agent_drafts()->size(), 0u);

  // The window manager's close: an untouched window goes at once; a typed one asks, and "Salva" keeps it.
  std::string id = open_composer();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(std::system(("DISPLAY=" + x->display() + " " WM_CLOSE_PEER " " + id).c_str()), 0);
  EXPECT_TRUE(wait_closed()) << "an untouched composer closes at once";
  id = open_composer();
  ASSERT_FALSE(id.empty());
  on_display(x->display(), "xdotool type --delay 30 'bruno@example.org'");
  ASSERT_EQ(std::system(("DISPLAY=" + x->display() + " " WM_CLOSE_PEER " " + id).c_str()), 0);
  // "mod-s" reaches the program after the close message: once its draft is stored, the window seen is the
  // answer to the close, kept open behind its question.
  on_display(x->display(), "xdotool key ctrl+s");
  const auto draft_count = [&] {
    auto list = store().agent_drafts();
    return list ? list->size() : size_t{0};
  };
  for (int i = 0; i < 600 && draft_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(draft_count(), 1u) << test_support::read_file(home.file("run.log"));
  EXPECT_EQ(composers(), id) << "typed text keeps the window open behind its question";
  EXPECT_TRUE(click_until_closed(kSaveX, kButtonsY)) << test_support::read_file(home.file("run.log"));
  const auto drafts = store().agent_drafts();
  ASSERT_TRUE(drafts);
  ASSERT_EQ(drafts->size(), 1u) << test_support::read_file(home.file("run.log"));
  EXPECT_NE((*drafts)[0].to.find("bruno@example.org"), std::string::npos) << (*drafts)[0].to;

  // "mod-enter": the message goes to the outbox and the window closes.
  ASSERT_FALSE(open_composer().empty());
  on_display(x->display(), "xdotool type --delay 30 'carla@example.org'");
  on_display(x->display(), "xdotool key Tab Tab");
  on_display(x->display(), "xdotool type --delay 30 'Cena'");
  on_display(x->display(), "xdotool key Tab");
  on_display(x->display(), "xdotool type --delay 30 'Ci vediamo alle otto.'");
  on_display(x->display(), "xdotool key ctrl+Return");
  EXPECT_TRUE(wait_closed()) << test_support::read_file(home.file("run.log"));
  const auto queued = store().outbox();
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 1u) << test_support::read_file(home.file("run.log"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 0) << test_support::read_file(home.file("run.log"));
}
#endif

}  // namespace
#endif
