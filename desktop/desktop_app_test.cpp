// The built oske-trombel-desktop as a user starts it: --smoke without a display, and the window under a private
// X server (Xvfb on a display number it picks itself), observed from outside through X and the database.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop/desktop_messages.h"
#include "server/store/store_test_support.h"

#if OSKE_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using TempFolder = oske::store::testing::TempDir;

// A child process with its own environment (the parent's, minus `drop`, plus `set`); output to files. Killed
// by its PID if still running when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set,
        const std::vector<std::string>& drop, const fs::path& output, int keep_fd = -1) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      if (!set.contains(name) && std::find(drop.begin(), drop.end(), name) == drop.end()) entries.push_back(entry);
    }
    for (const auto& [name, value] : set) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (output.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (output.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);  // clears close-on-exec
    int rc = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    output_ = output;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status (128 + signal for a signal), or nothing if it still runs after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
  }
  pid_t pid() const { return pid_; }
  bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string output() const { return read_file(output_.string() + ".out") + read_file(output_.string() + ".err"); }

 private:
  pid_t pid_ = -1;
  fs::path output_;
};

const fs::path APP = OSKE_APP_DIR;

fs::path app_folder_under(const fs::path& base) { return base / "OSKE Product Family" / "OSKE TROMBEL"; }

TEST(DesktopApp, SmokeRunCreatesTheDatabaseInTheAppFolderWithoutADisplay) {
  TempFolder local;
  Child run({(APP / "oske-trombel-desktop").string(), "--smoke"}, {{"LOCALAPPDATA", local.path().string()}},
            {"DISPLAY", "WAYLAND_DISPLAY", "OSKE_DESKTOP", "OSKE_TROMBEL_PORT"}, local.path() / "smoke");
  std::optional<int> status = run.wait(120s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 0) << run.output();
  const fs::path db = app_folder_under(local.path()) / "data" / "oske-trombel.db";
  ASSERT_TRUE(fs::exists(db));
  EXPECT_FALSE(fs::exists(app_folder_under(local.path()) / "desktop-startup.log"));

  // The database is a complete OSKE TROMBEL database: the accounting period was filled in by the set-up.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  int tables = 0;
  sqlite3_exec(
      handle, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('documents', 'work_items')",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = std::atoi(values[0]);
        return 0;
      },
      &tables, nullptr);
  sqlite3_close(handle);
  EXPECT_EQ(tables, 2);
}

TEST(DesktopApp, WithoutADisplayTheWindowRunFailsIntoTheStartupLog) {
  TempFolder local;
  Child run({(APP / "oske-trombel-desktop").string()}, {{"LOCALAPPDATA", local.path().string()}},
            {"DISPLAY", "WAYLAND_DISPLAY", "OSKE_DESKTOP", "OSKE_TROMBEL_PORT"}, local.path() / "nodisplay");
  std::optional<int> status = run.wait(120s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 1) << run.output();
  EXPECT_THAT(read_file(app_folder_under(local.path()) / "desktop-startup.log"),
              ::testing::AllOf(::testing::HasSubstr("no display"), ::testing::HasSubstr("step: window")));
}

#if OSKE_HAVE_X11

// Page probes, appended to the copy's static/app.js. Once the start page has rendered (its own health check
// answered, the register's table drawn), a probe reports what the page saw through the server's own API, as a
// catalog group "desktop-probe <JSON>" whose name the test reads from the database.
constexpr const char* PROBE_START = R"js(
const desktopProbeReport = (seen) => fetch('/api/catalog_groups', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ name: `desktop-probe ${JSON.stringify(seen)}`, prefix: 'DPR' }),
});
const desktopProbeReady = async () => {
  for (let waited = 0; waited < 30000; waited += 100) {
    if (document.querySelector('[data-server-state="ok"]') && document.querySelector('.office-table')) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
};
const desktopProbeCall = (operation) => window.DesktopAPI[operation]().catch((error) => ({
  rejected: String(error?.message ?? error),
}));
)js";

// What the page sees of the bridge, with one real round trip through it (an operation it does not offer).
constexpr const char* PROBE_BRIDGE = R"js(
(async () => {
  await desktopProbeReady();
  const api = window.DesktopAPI;
  let unknown = 'no bridge';
  try {
    await window.webkit.messageHandlers.oskeDesktop.postMessage('no_such_operation');
    unknown = 'resolved';
  } catch (error) {
    unknown = String(error?.message ?? error);
  }
  await desktopProbeReport({
    operations: api ? Object.keys(api).sort() : null,
    types: api ? [typeof api.export_data, typeof api.choose_backup] : null,
    frozen: api ? Object.isFrozen(api) : null,
    unknown,
    heading: document.querySelector('#pf-title')?.textContent ?? null,
    server: document.querySelector('[data-server-state]')?.textContent ?? null,
  });
})();
)js";

// The two operations through the system dialogs, which the test answers with the keyboard: an export, a
// cancelled choice, and the choice of the exported file.
constexpr const char* PROBE_DIALOGS = R"js(
(async () => {
  await desktopProbeReady();
  const exported = await desktopProbeCall('export_data');
  const cancelled = await desktopProbeCall('choose_backup');
  const chosen = await desktopProbeCall('choose_backup');
  let format = null;
  try {
    format = JSON.parse(chosen.content).format;
  } catch {
    // reported as null
  }
  await desktopProbeReport({ exported, cancelled, chosen: { name: chosen.name ?? null, format, rejected: chosen.rejected ?? null } });
})();
)js";

// A link to a PDF in a new window, as the accounting pages have them, laid over the whole page for the test to
// click (a window opens only on the user's click).
constexpr const char* PROBE_PDF_WINDOW = R"js(
(async () => {
  await desktopProbeReady();
  const link = document.createElement('a');
  link.href = '/static/desktop-probe.pdf';
  link.target = '_blank';
  link.textContent = 'PDF';
  link.style.cssText = 'position: fixed; inset: 0; z-index: 100000; background: rgba(255, 255, 255, 0.5)';
  document.body.append(link);
  await desktopProbeReport({ link: true });
})();
)js";

// A one-page PDF with one line of text.
constexpr const char* TINY_PDF =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
    "4 0 obj<</Length 44>>stream\nBT /F1 24 Tf 72 760 Td (Darba lapas PDF) Tj ET\nendstream endobj\n"
    "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

std::optional<std::string> probe_report(const fs::path& db) {
  if (!fs::exists(db)) return std::nullopt;
  sqlite3* handle = nullptr;
  std::optional<std::string> name;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 1000);
    sqlite3_exec(
        handle, "SELECT name FROM catalog_groups WHERE name LIKE 'desktop-probe %'",
        [](void* out, int, char** values, char**) {
          *static_cast<std::optional<std::string>*>(out) = std::string(values[0]).substr(14);
          return 0;
        },
        &name, nullptr);
  }
  sqlite3_close(handle);
  return name;
}

// The window's title as UTF-8: _NET_WM_NAME, which GTK sets for every window (WM_NAME is not UTF-8 for titles
// beyond Latin-1).
std::string window_title(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

// The shown window called `title`, if there is one yet: a child of the root, or deeper when a window manager has
// framed it.
std::optional<Window> find_window(Display* display, const std::string& title, Window under = 0) {
  if (under == 0) under = DefaultRootWindow(display);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::optional<Window> found;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (window_title(display, children[i]) == title && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      found = children[i];
    } else {
      found = find_window(display, title, children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The window's pixels as PNG scan lines (filter byte, then RGB), and how many distinct colours they hold.
struct Capture {
  std::string raw;
  std::size_t colours = 0;
};

Capture capture(Display* display, Window window, int width, int height) {
  XImage* image =
      XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::string raw;
  std::set<unsigned long> colours;
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      if (colours.size() < 100000) colours.insert(pixel & 0xFFFFFF);
      raw.push_back(static_cast<char>((pixel >> 16) & 0xFF));
      raw.push_back(static_cast<char>((pixel >> 8) & 0xFF));
      raw.push_back(static_cast<char>(pixel & 0xFF));
    }
  }
  XDestroyImage(image);
  return {std::move(raw), colours.size()};
}

void write_png(const std::string& raw, int width, int height, const fs::path& path) {
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
  };
  std::string header = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
                       std::string("\x08\x02\x00\x00\x00", 5);
  std::ofstream out(path, std::ios::binary);
  out << "\x89PNG\r\n\x1a\n" << chunk("IHDR", header) << chunk("IDAT", packed) << chunk("IEND", "");
}

// Once the window's picture has stopped changing (and is more than one plain colour), writes it to `path` as a
// PNG and returns its number of colours.
std::size_t settled_picture(Display* display, Window window, const fs::path& path) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  Capture last, now;
  // The newest capture stays in `now` however the loop ends (a deadline that passes leaves it, not a moved-from one).
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(500ms);
    last = std::move(now);
    now = capture(display, window, attributes.width, attributes.height);
    if (now.colours > 50 && now.raw == last.raw) break;
  }
  write_png(now.raw, attributes.width, attributes.height, path);
  std::printf("screenshot: %s\n", path.c_str());
  return now.colours;
}

// Asks the window to close the way a window manager does when the user clicks its close button.
void send_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// A private X server on a display number of its own choosing, ended by its PID.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const fs::path& work) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    xvfb_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                           "1600x1000x24", "-nolisten", "tcp"},
                  std::map<std::string, std::string>{}, std::vector<std::string>{}, work / "xvfb", fds[1]);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + xvfb_->output());
    name_ = ":" + number;
  }
  const std::string& name() const { return name_; }

 private:
  std::optional<Child> xvfb_;
  std::string name_;
};

// Types `text` (ASCII) with the X test extension, into whatever has the focus.
void type_text(Display* display, const std::string& text) {
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  auto press = [&](KeySym symbol) {
    KeyCode code = XKeysymToKeycode(display, symbol);
    bool shifted =
        XkbKeycodeToKeysym(display, code, 0, 0) != symbol && XkbKeycodeToKeysym(display, code, 0, 1) == symbol;
    if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
    XSync(display, False);
    std::this_thread::sleep_for(10ms);
  };
  for (char c : text) press(static_cast<KeySym>(static_cast<unsigned char>(c)));  // Latin-1 keysyms are the characters
}

// Presses the key `name` (an X keysym name), with Control held when `control`.
void press_key(Display* display, const char* name, bool control = false) {
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
  KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  if (control) XTestFakeKeyEvent(display, ctrl, True, 0);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  if (control) XTestFakeKeyEvent(display, ctrl, False, 0);
  XSync(display, False);
}

// The desktop program started from a copy of the installation (with `probe` appended to its app.js) on a private
// X server, its data under a temporary LOCALAPPDATA.
class DesktopOnX {
 public:
  explicit DesktopOnX(const std::string& probe) : app_(work_.path() / "app"), local_(work_.path() / "local") {
    fs::copy(APP, app_, fs::copy_options::recursive);
    { std::ofstream(app_ / "static" / "desktop-probe.pdf", std::ios::binary) << TINY_PDF; }
    fs::remove_all(app_ / "data");
    { std::ofstream(app_ / "static" / "app.js", std::ios::app) << PROBE_START << probe; }
    fs::create_directories(local_);
    screen_.emplace(work_.path());
    // Windows come and go while the test looks at them (dialogs, WebKit's own): a request about one that has
    // just gone is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(screen_->name().c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + screen_->name());
    desktop_.emplace(std::vector<std::string>{(app_ / "oske-trombel-desktop").string()},
                     std::map<std::string, std::string>{{"LOCALAPPDATA", local_.string()},
                                                        {"DISPLAY", screen_->name()},
                                                        {"NO_AT_BRIDGE", "1"},
                                                        {"GSETTINGS_BACKEND", "memory"},
                                                        // GTK, fontconfig and WebKit keep allocations for the life
                                                        // of the process by design.
                                                        {"ASAN_OPTIONS", "detect_leaks=0"}},
                     std::vector<std::string>{"WAYLAND_DISPLAY", "OSKE_DESKTOP", "OSKE_TROMBEL_PORT"},
                     work_.path() / "desktop");
  }
  ~DesktopOnX() {
    desktop_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Display* display() const { return display_; }
  Child& process() { return *desktop_; }
  const fs::path& work() const { return work_.path(); }
  fs::path app_folder() const { return app_folder_under(local_); }

  // The shown top-level window of that title, waiting for it up to the run's deadline.
  std::optional<Window> wait_window(const std::string& title) {
    std::optional<Window> window;
    while (!(window = find_window(display_, title)) && std::chrono::steady_clock::now() < deadline_ &&
           desktop_->running()) {
      std::this_thread::sleep_for(100ms);
    }
    return window;
  }
  std::optional<std::string> wait_report() {
    std::optional<std::string> report;
    const fs::path db = app_folder() / "data" / "oske-trombel.db";
    while (!(report = probe_report(db)) && std::chrono::steady_clock::now() < deadline_ && desktop_->running()) {
      std::this_thread::sleep_for(200ms);
    }
    return report;
  }

 private:
  TempFolder work_;
  fs::path app_;
  fs::path local_;
  std::optional<PrivateDisplay> screen_;
  Display* display_ = nullptr;
  std::optional<Child> desktop_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 120s;
};

TEST(DesktopApp, TheWindowShowsTheStartPageOffersTheBridgeAndClosingItEndsTheProcess) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  DesktopOnX run(PROBE_BRIDGE);
  Display* display = run.display();
  std::optional<Window> window = run.wait_window("OSKE TROMBEL");
  ASSERT_TRUE(window.has_value()) << run.process().output();
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, *window, &attributes);
  EXPECT_EQ(attributes.width, 1440);
  EXPECT_EQ(attributes.height, 920);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(display, *window, &hints, &supplied), 0);
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 1200);
  EXPECT_EQ(hints.min_height, 720);

  std::optional<std::string> report = run.wait_report();
  ASSERT_TRUE(report.has_value()) << run.process().output();
  nlohmann::json seen = nlohmann::json::parse(*report);
  EXPECT_THAT(seen["operations"], ElementsAre("choose_backup", "export_data"));
  EXPECT_THAT(seen["types"], ElementsAre("function", "function"));
  EXPECT_EQ(seen["frozen"], true);
  EXPECT_EQ(seen["unknown"], oske::desktop::UNKNOWN_ACTION);
  EXPECT_EQ(seen["heading"], "Darba lapu reģistrs") << *report;
  EXPECT_EQ(seen["server"], "Serveris darbojas") << *report;

  // What the window shows, kept beside the build for a person to look at. The view paints a moment after the
  // page is ready, and its frames trail the page by a little.
  const fs::path shot = fs::path(OSKE_APP_DIR).parent_path() / "desktop-window.png";
  EXPECT_GT(settled_picture(display, *window, shot), 50u);

  send_close(display, *window);
  std::optional<int> status = run.process().wait(60s);
  ASSERT_TRUE(status.has_value()) << "the process did not end after its window closed";
  EXPECT_EQ(*status, 0) << run.process().output();
  EXPECT_FALSE(fs::exists(run.app_folder() / "desktop-startup.log"));
}

TEST(DesktopApp, TheBridgeSavesAndReadsFilesThroughTheSystemDialogs) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  DesktopOnX run(PROBE_DIALOGS);
  Display* display = run.display();
  std::optional<Window> main_window = run.wait_window("OSKE TROMBEL");
  ASSERT_TRUE(main_window.has_value()) << run.process().output();
  // The save dialog keeps the suggested ".otbackup" and selects only the name before it: the typed path replaces
  // that name.
  const fs::path chosen = run.work() / "export" / "dati";
  fs::create_directories(chosen.parent_path());

  int answered = 0;
  auto answer = [&](const char* title, const std::string& text, const char* key, bool location = false) {
    std::optional<Window> dialog = run.wait_window(title);
    ASSERT_TRUE(dialog.has_value()) << title << "\n" << run.process().output();
    std::this_thread::sleep_for(500ms);
    XSetInputFocus(display, *dialog, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(200ms);
    if (location) {  // Ctrl+L opens the open dialog's location field, which takes a whole path
      press_key(display, "l", true);
      std::this_thread::sleep_for(500ms);
    }
    type_text(display, text);
    std::this_thread::sleep_for(500ms);
    // The dialog as the user sees it just before answering, for a person to look at.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, *dialog, &attributes);
    Capture shot = capture(display, *dialog, attributes.width, attributes.height);
    write_png(shot.raw, attributes.width, attributes.height,
              fs::path(OSKE_APP_DIR).parent_path() / ("desktop-dialog-" + std::to_string(++answered) + ".png"));
    press_key(display, key);
    // This dialog closes (the next one may carry the same title).
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      XWindowAttributes now{};
      if (XGetWindowAttributes(display, *dialog, &now) == 0 || now.map_state != IsViewable) break;
      std::this_thread::sleep_for(100ms);
    }
  };
  answer(oske::desktop::EXPORT_TITLE, chosen.string(), "Return");
  answer("Atjaunot no faila", "", "Escape");
  answer("Atjaunot no faila", chosen.string() + ".otbackup", "Return", true);

  std::optional<std::string> report = run.wait_report();
  ASSERT_TRUE(report.has_value()) << run.process().output();
  nlohmann::json seen = nlohmann::json::parse(*report);
  EXPECT_EQ(seen["exported"], (nlohmann::json{{"ok", true}, {"name", "dati.otbackup"}})) << *report;
  EXPECT_EQ(seen["cancelled"], (nlohmann::json{{"cancelled", true}})) << *report;
  EXPECT_EQ(seen["chosen"],
            (nlohmann::json{{"format", "OSKE-TROMBEL-BACKUP"}, {"name", "dati.otbackup"}, {"rejected", nullptr}}))
      << *report;

  // The file is the whole database as a backup, indented by two spaces, with no temporary file beside it.
  const std::string text = read_file(chosen.string() + ".otbackup");
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"OSKE-TROMBEL-BACKUP\",\n  \"version\": 1,")) << text.substr(0, 80);
  for (const auto& entry : fs::directory_iterator(chosen.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "dati.otbackup");
  }

  ::kill(run.process().pid(), SIGTERM);  // handled as a close of the window
  std::optional<int> status = run.process().wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << run.process().output();
}

TEST(DesktopApp, APageOpenedInANewWindowGetsAWindowOfItsOwn) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  DesktopOnX run(PROBE_PDF_WINDOW);
  Display* display = run.display();
  std::optional<Window> main_window = run.wait_window("OSKE TROMBEL");
  ASSERT_TRUE(main_window.has_value()) << run.process().output();
  ASSERT_TRUE(run.wait_report().has_value()) << run.process().output();
  std::this_thread::sleep_for(500ms);
  XWindowAttributes main_attributes{};
  XGetWindowAttributes(display, *main_window, &main_attributes);
  XTestFakeMotionEvent(display, -1, main_attributes.x + 700, main_attributes.y + 450, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);

  // The second shown top-level window: the PDF's.
  std::optional<Window> pdf;
  for (auto until = std::chrono::steady_clock::now() + 60s; !pdf && std::chrono::steady_clock::now() < until;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !pdf; ++i) {
      XWindowAttributes attributes{};
      if (children[i] != *main_window && !window_title(display, children[i]).empty() &&
          XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
        pdf = children[i];
      }
    }
    if (children != nullptr) XFree(children);
    if (!pdf) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(pdf.has_value()) << run.process().output();
  // The view's own PDF viewer draws the page: more than a blank window's few colours.
  EXPECT_GT(settled_picture(display, *pdf, fs::path(OSKE_APP_DIR).parent_path() / "desktop-pdf.png"), 50u);

  send_close(display, *main_window);
  std::optional<int> status = run.process().wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << run.process().output();
}

// Asked from outside (as a window manager passes on the user's drag of an edge) to become smaller than the
// minimum, the window puts itself back at 1200 x 720; sizes above it are taken as asked.
TEST(DesktopApp, TheWindowCannotBeMadeSmallerThan1200x720) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  DesktopOnX run(PROBE_BRIDGE);
  Display* display = run.display();
  std::optional<Window> window = run.wait_window("OSKE TROMBEL");
  ASSERT_TRUE(window.has_value()) << run.process().output();
  ASSERT_TRUE(run.wait_report().has_value()) << run.process().output();  // the page is up and drawn

  // The size the window settles at after the request: `expected` once reached, else the last one seen.
  auto settles_at = [&](unsigned width, unsigned height, std::pair<int, int> expected) {
    XResizeWindow(display, *window, width, height);
    XSync(display, False);
    XWindowAttributes now{};
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(100ms);
      XGetWindowAttributes(display, *window, &now);
      if (std::pair(now.width, now.height) == expected) break;
    }
    return std::pair(now.width, now.height);
  };
  EXPECT_EQ(settles_at(800, 600, {1200, 720}), std::pair(1200, 720));
  EXPECT_EQ(settles_at(1000, 900, {1200, 900}), std::pair(1200, 900));
  EXPECT_EQ(settles_at(1300, 800, {1300, 800}), std::pair(1300, 800));
  // Still the same window, now at its smallest allowed size, for a person to look at.
  settles_at(600, 400, {1200, 720});
  EXPECT_GT(settled_picture(display, *window, fs::path(OSKE_APP_DIR).parent_path() / "desktop-window-min.png"), 50u);

  ::kill(run.process().pid(), SIGTERM);  // handled as a close of the window
  std::optional<int> status = run.process().wait(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << run.process().output();
}

#endif

}  // namespace
