// The status item as a desktop's tray reads it: a program on an X server with a private session bus whose
// status notifier watcher has a host registers its item, the menu rows are read over com.canonical.dbusmenu,
// and a click on a "Copia" row sent over the bus copies that row's code even when a newer alert came first.
// The program is this binary run as a probe (--tray-probe), so that its blocking calls to the watcher are
// answered by the test's event loop.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>

#include "../app/app_fixture.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/menubar/status_item.hpp"
#include "gui/widgets/native_menus.hpp"
#include "test_peers/desktop_services.hpp"
#include "test_peers/session_bus.hpp"
#include "test_peers/xvfb.hpp"

namespace corvenzo::app::testing {

bool tray_probe = false;

namespace {

access::AccessAlert code_alert(std::string id, std::string sender, std::string code_text, std::string code,
                               std::optional<std::string> link) {
  access::AccessAlert a;
  a.message_id = std::move(id);
  a.sender = std::move(sender);
  a.info.code_text = std::move(code_text);
  a.info.code = std::move(code);
  a.info.link = std::move(link);
  a.at = base::UtcInstant::from_unix(1'790'000'000);
  return a;
}

// The probe's side: A's code, then B's code and link; it waits for a click to copy something.
class TrayProbe : public AppTest {};

TEST_F(TrayProbe, CopiesWhatAClickOverTheBusChose) {
  if (!tray_probe) GTEST_SKIP() << "the program side of TrayOnTheSessionBus";
  cx.set_asset_loader([](const std::string& path) -> std::optional<std::string> {
    if (auto bytes = embedded::embedded(path)) return std::string(*bytes);
    return std::nullopt;
  });
  auto clipboard = std::make_shared<gui::MemoryClipboard>();
  cx.set_clipboard(clipboard);
  start();
  settle();
  with([](MailApp& a, MailApp::Cx& c) {
    access::start(a, c);
    access::show_alert(a, code_alert("A", "Banca A", "111 111", "111111", std::nullopt), c);
    access::show_alert(a, code_alert("B", "Banca B", "222 222", "222222", "https://b.example/x"), c);
  });
  ASSERT_TRUE(menubar::live_status_item());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!clipboard->read() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
  }
  ASSERT_TRUE(clipboard->read()) << "no click arrived";
  std::printf("copied %s\n", clipboard->read()->text.c_str());
  std::fflush(stdout);
  menubar::mac::hide(cx);
}

struct Row {
  int id = 0;
  std::string label;  // "---" for a separator
};

// The children of a dbusmenu layout node, (ia{sv}av), depth first.
void rows_of(const QDBusArgument& node, std::vector<Row>& out, bool top) {
  int id = 0;
  QVariantMap props;
  node.beginStructure();
  node >> id >> props;
  if (!top)
    out.push_back({id, props.value("type").toString() == "separator"
                           ? std::string("---")
                           : props.value("label").toString().toStdString()});
  node.beginArray();
  while (!node.atEnd()) {
    QDBusVariant child;
    node >> child;
    rows_of(child.variant().value<QDBusArgument>(), out, false);
  }
  node.endArray();
  node.endStructure();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TrayOnTheSessionBus, TheItemRegistersItsMenuIsReadAndAClickCopiesItsRowsCode) {
  if (tray_probe) GTEST_SKIP();
  if (!test_peers::SessionBus::available() || !test_peers::Xvfb::available())
    GTEST_SKIP() << "needs dbus-daemon, Xvfb and xdotool";
  auto bus = test_peers::SessionBus::start();
  test_peers::FakeStatusNotifierWatcher watcher(bus->connect("watcher"));
  auto x = test_peers::Xvfb::start({});
  test_support::TempDir dir{"corvenzo-tray"};
  const std::string out = dir.file("probe.out");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::execl("/proc/self/exe", "mail_desktop_tests", "--tray-probe", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  bool ended = false;
  const auto probe_ended = [&] {
    if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return ended;
  };
  struct Reaper {
    pid_t pid;
    bool& ended;
    ~Reaper() {
      if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid, ended};

  ASSERT_TRUE(test_peers::run_events_until([&] { return !watcher.items.empty() || probe_ended(); }));
  ASSERT_EQ(watcher.items.size(), 1u) << slurp(out);

  QDBusConnection host = bus->connect("host");
  const QString item = QString::fromStdString(watcher.items[0]);
  QDBusMessage layout =
      QDBusMessage::createMethodCall(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
  layout << 0 << -1 << QStringList{};
  QDBusPendingCall reply = host.asyncCall(layout);
  ASSERT_TRUE(test_peers::run_events_until([&] { return reply.isFinished(); }));
  ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
  std::vector<Row> rows;
  rows_of(reply.reply().arguments().at(1).value<QDBusArgument>(), rows, true);
  std::vector<std::string> labels;
  for (const Row& r : rows)
    labels.push_back(r.label);
  // The section's header goes over the bus as a separator.
  const std::vector<std::string> first{"---", "Copia 222 222 · Banca B", "Copia 111 111 · Banca A", "---"};
  ASSERT_GT(labels.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 4), first);

  // A's row, clicked after B arrived: A's code, never B's.
  const auto a_row = std::find_if(rows.begin(), rows.end(),
                                  [](const Row& r) { return r.label == "Copia 111 111 · Banca A"; });
  ASSERT_NE(a_row, rows.end());
  QDBusMessage event = QDBusMessage::createMethodCall(item, "/MenuBar", "com.canonical.dbusmenu", "Event");
  event << a_row->id << QString("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0))) << 0u;
  QDBusPendingCall clicked = host.asyncCall(event);
  ASSERT_TRUE(test_peers::run_events_until([&] { return probe_ended(); }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(out);
  EXPECT_NE(slurp(out).find("copied 111111\n"), std::string::npos) << slurp(out);
}

}  // namespace

// The program side: only TrayProbe runs, on the X server and bus the environment names.
int run_tray_probe(int argc, char** argv) {
  tray_probe = true;
  QApplication qt(argc, argv);
  // Google Test moves the arguments it takes along, up to the null after the last one, as in a real argv.
  std::vector<char*> args{argv[0], const_cast<char*>("--gtest_filter=TrayProbe.*"), nullptr};
  int n = static_cast<int>(args.size()) - 1;
  ::testing::InitGoogleTest(&n, args.data());
  return RUN_ALL_TESTS();
}

}  // namespace corvenzo::app::testing
