/*
 * Exercises the platform layer against the real system: files in a temporary directory, one
 * environment variable, loopback sockets and threads. File tests share a fixture that makes and
 * removes their directory, and socket tests build a connected pair that closes itself. Two read
 * loops gather whole contents through deliberately tiny buffers, so that content arrives in
 * pieces. The awkward names and bytes run through several tests, because text conversion on the
 * way to disk or wire would change them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/local_time.h"
#include "platform/sha256.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "platform/utf8.h"

namespace {

namespace fs = std::filesystem;
using oske::platform::env_utf8;
using oske::platform::path_from_utf8;
using oske::platform::path_to_utf8;

// Names the office really uses: Latvian letters, a non-BMP character (a UTF-16 pair) and plain ASCII.
const char* const NAMES[] = {
    "J\xC4\x81nis B\xC4\x93rzi\xC5\x86\xC5\xA1.pdf",          // Jānis Bērziņš.pdf
    "R\xC4\xABga-\xC4\xB6\xC4\x93ni\xC5\x86u iela.otbackup",  // Rīga-Ķēniņu iela.otbackup
    "\xF0\x9F\x8F\xA0 m\xC4\x81ja.txt",                       // 🏠 māja.txt
    "plain.txt",
};

// GoogleTest builds a new fixture for each test, so every file test starts with an empty directory
// of its own and may reuse the same names.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = oske::platform::make_temp_directory("oske-platform-"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The name a file is created under is the name the directory lists, in both directions: the ANSI code page
// route on Windows passes the ASCII name and fails every other.
TEST_F(PlatformTest, FileNamesFromUtf8LandOnDiskAsWritten) {
  for (const char* name : NAMES) {
    SCOPED_TRACE(name);
    // The name serves for a folder and for the file inside it, so both kinds of creation go
    // through the conversion.
    const fs::path sub = dir_ / path_from_utf8(name);
    fs::create_directory(sub);
    std::ofstream(sub / path_from_utf8(name), std::ios::binary) << "x";
    ASSERT_TRUE(fs::exists(sub / path_from_utf8(name)));
    // Counting the entries shows that a single name was created, not a second, garbled one beside
    // it.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(sub)) {
      EXPECT_EQ(path_to_utf8(entry.path().filename()), name);
      ++seen;
    }
    EXPECT_EQ(seen, 1);
    // make_preferred turns "/" into the system's own separator, so the expected text has a
    // backslash on Windows.
    EXPECT_EQ(path_to_utf8(sub), path_to_utf8(dir_) + path_to_utf8(fs::path("/").make_preferred()) + name);
  }
#ifdef _WIN32
  // What Explorer shows: the UTF-16 name itself.
  EXPECT_TRUE(fs::exists(dir_ / L"J\u0101nis B\u0113rzi\u0146\u0161.pdf"));
#endif
}

TEST(TempDirectory, IsNewEmptyAndDistinctEachTime) {
  const fs::path a = oske::platform::make_temp_directory("oske-temp-");
  const fs::path b = oske::platform::make_temp_directory("oske-temp-");
  EXPECT_NE(a, b);
  for (const fs::path& dir : {a, b}) {
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
    // The temporary path may end in a separator. Appending "x" and taking the parent drops it:
    // "/tmp/" becomes "/tmp/x", then "/tmp", which is the form parent_path() gives for the new
    // directory.
    EXPECT_EQ(dir.parent_path(), (fs::temp_directory_path() / "x").parent_path());
    // rfind with position 0 can match at the very start alone, so a result of 0 means "begins
    // with".
    EXPECT_EQ(path_to_utf8(dir.filename()).rfind("oske-temp-", 0), 0u);
  }
  fs::remove_all(a);
  fs::remove_all(b);
}

TEST(Utf8Path, RoundTripsTextAndRefusesBrokenUtf8OnWindows) {
  for (const char* name : NAMES) {
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
    // Stored relative paths: "/" between the parts whatever the system's own separator.
    const fs::path nested = path_from_utf8(name) / path_from_utf8(name);
    EXPECT_EQ(oske::platform::generic_path_to_utf8(nested), std::string(name) + "/" + name);
  }
  EXPECT_EQ(path_to_utf8(path_from_utf8("")), "");
#ifdef _WIN32
  // 0xC4 opens a two-byte sequence that the end of the text cuts short. Windows has to convert it
  // to UTF-16 and cannot.
  EXPECT_THROW(path_from_utf8("bad\xC4"), std::system_error);
#else
  // POSIX file names are plain bytes, so the same broken text passes through unchanged.
  EXPECT_EQ(path_to_utf8(path_from_utf8("bad\xC4")), "bad\xC4");
#endif
}

// A null value removes the variable, which an empty string does not do outside Windows.
void set_env(const char* name, const char* utf8_value) {
  oske::platform::set_env_utf8(name, utf8_value ? std::optional<std::string>(utf8_value) : std::nullopt);
}

TEST(EnvUtf8, ReadsValuesAsUtf8) {
  // A data folder under a user name with diacritics.
  const char* home = "C:\\Users\\J\xC4\x81nis\\AppData\\Local";
  set_env("OSKE_PLATFORM_TEST", home);
  EXPECT_EQ(env_utf8("OSKE_PLATFORM_TEST"), home);
  set_env("OSKE_PLATFORM_TEST", nullptr);
  EXPECT_EQ(env_utf8("OSKE_PLATFORM_TEST"), std::nullopt);
#ifndef _WIN32
  // Windows cannot hold an empty variable (assigning "" removes it); elsewhere empty stays distinct from absent.
  set_env("OSKE_PLATFORM_TEST", "");
  // An optional equals "" only when it holds a value, so this fails if the variable is reported as
  // absent.
  EXPECT_EQ(env_utf8("OSKE_PLATFORM_TEST"), "");
  set_env("OSKE_PLATFORM_TEST", nullptr);
#endif
}

TEST(LocalTime, AgreesWithMktimeAcrossTheYear) {
  // Winter, summer and the days around a daylight-saving change: mktime must give the same instant back.
  for (const std::time_t t : {std::time_t{1704067200}, std::time_t{1719792000}, std::time_t{1711846800},
                              std::time_t{1729990800}, std::time(nullptr)}) {
    // Not const, because mktime normalises the structure it is given. The tm_isdst that local_time
    // fills in matters here: where clocks go back at 1729990800 (2024-10-27 01:00 UTC), the local
    // hour occurs twice, and that field tells mktime which of the two is meant.
    std::tm tm = oske::platform::local_time(t);
    EXPECT_EQ(std::mktime(&tm), t) << t;
  }
}

TEST(Sha256, MatchesTheStandardVectors) {
  struct Case {
    // A std::string rather than a C string, so that an input can hold a NUL byte and still keep
    // its full length.
    std::string input;
    const char* hex;
  };
  // The 56-letter input shows the spill: with one marker byte and an eight-byte length it needs 65
  // bytes, one more than a 64-byte block holds.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks, and the padding that spills into a block of its own.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Bytes that are not text, NUL included, as a backup holds them.
      {std::string("\0\xFF\n\r\x1A", 5), "057dadff7ef321e827c0284319f8c365a7fede18b50446f75ddee087d9dc3274"},
  };
  // The inputs all differ in length, so the size is enough to name the failing case without
  // printing a million letters.
  for (const Case& c : cases) EXPECT_EQ(oske::platform::sha256_hex(c.input), c.hex) << c.input.size();
}

TEST(UtcTime, IsTheCalendarOfTheEpochSeconds) {
  const std::tm tm = oske::platform::utc_time(std::time_t{1711846800});  // 2024-03-31 01:00:00 UTC
  // tm counts years from 1900, months from 0 (March is 2) and weekdays from Sunday as 0.
  EXPECT_EQ(tm.tm_year + 1900, 2024);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_mday, 31);
  EXPECT_EQ(tm.tm_hour, 1);
  EXPECT_EQ(tm.tm_wday, 0);
}

namespace pf = oske::platform;

// Reads from offset `from` to the end of the file. The next offset comes from what was gathered so
// far, not from the descriptor's own position, so one descriptor can be read repeatedly. An error
// ends the loop like the end of the file does and shows up as missing text in the caller's
// comparison.
std::string read_whole(int fd, std::uint64_t from = 0) {
  std::string out;
  // Smaller than the nine awkward bytes, so reading them takes more than one call and the offset
  // arithmetic is really used.
  char buffer[7];
  for (;;) {
    const std::ptrdiff_t n = pf::read_at(fd, buffer, sizeof buffer, from + out.size());
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Bytes that text mode would change: line ends, a lone CR, Ctrl+Z (end of file to Windows' text reads) and NUL.
const std::string AWKWARD_BYTES("a\nb\r\n\x1A\0z\n", 9);

TEST_F(PlatformTest, FilesHoldTheirBytesUnderLatvianNames) {
  for (const char* name : NAMES) {
    SCOPED_TRACE(name);
    const pf::CreatedFile created = pf::create_unique_file(dir_, name, ".tmp");
    ASSERT_GE(created.fd, 0);
    EXPECT_EQ(created.path.parent_path(), dir_);
    const std::string file_name = path_to_utf8(created.path.filename());
    // The random part has to follow the given name, so the name must stand unchanged at the front.
    EXPECT_EQ(file_name.rfind(name, 0), 0u) << file_name;
    // Six characters of random part and the four of ".tmp". Sizes are UTF-8 bytes: "plain.txt" has
    // 9, so its file name has 19.
    EXPECT_EQ(file_name.size(), std::string(name).size() + 6 + 4);
    ASSERT_TRUE(pf::write_all(created.fd, AWKWARD_BYTES));
    EXPECT_TRUE(pf::sync_file(created.fd));
    EXPECT_EQ(pf::open_file_size(created.fd), AWKWARD_BYTES.size());
    pf::close_file(created.fd);

    const int fd = pf::open_for_reading(created.path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_whole(fd), AWKWARD_BYTES);
    // Offset 4 skips "a", LF, "b" and CR, leaving five bytes. Reading the same descriptor again
    // also shows that the first pass did not use it up.
    EXPECT_EQ(read_whole(fd, 4), AWKWARD_BYTES.substr(4));
    pf::close_file(fd);

    // Rewriting must drop the old content: nine bytes before, one after. A size of 1 also shows
    // that the line end was not widened to CR LF.
    const int rewrite = pf::open_for_rewriting(created.path);
    ASSERT_GE(rewrite, 0);
    ASSERT_TRUE(pf::write_all(rewrite, "\n"));
    pf::close_file(rewrite);
    EXPECT_EQ(fs::file_size(created.path), 1u);
  }
  EXPECT_LT(pf::open_for_reading(dir_ / "missing"), 0);
  // Rewriting needs an existing file; a missing one is an error, not a reason to create it.
  EXPECT_LT(pf::open_for_rewriting(dir_ / "missing"), 0);
}

TEST_F(PlatformTest, UniqueFilesNeverReuseAName) {
  std::vector<fs::path> made;
  for (int i = 0; i < 50; ++i) {
    // Alternates the last argument, so names made under both settings have to differ from one
    // another too.
    const pf::CreatedFile created = pf::create_unique_file(dir_, "x-", "", i % 2 == 0);
    ASSERT_GE(created.fd, 0);
    pf::close_file(created.fd);
    made.push_back(created.path);
  }
  // Sorting brings equal paths together, so that adjacent_find would meet a duplicate.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(std::adjacent_find(made.begin(), made.end()), made.end());
  // A folder that does not exist is reported through a negative descriptor, not by an endless
  // search for a free name.
  EXPECT_LT(pf::create_unique_file(dir_ / "no-such-folder", "x-").fd, 0);
}

TEST_F(PlatformTest, AddNameNeverReplacesAndReplaceFileDoes) {
  const fs::path first = dir_ / path_from_utf8(NAMES[0]);
  const fs::path second = dir_ / path_from_utf8(NAMES[1]);
  // "first" has 5 bytes and "second" has 6, so file sizes tell below which content stands under
  // which name.
  std::ofstream(first, std::ios::binary) << "first";
  std::ofstream(second, std::ios::binary) << "second";
  bool taken = false;
  EXPECT_FALSE(pf::add_name(first, second, taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(fs::file_size(second), 6u);

  const fs::path third = dir_ / path_from_utf8(NAMES[2]);
  ASSERT_TRUE(pf::add_name(first, third, taken));
  // `taken` was still true from the refused call, so add_name has to reset it.
  EXPECT_FALSE(taken);
  EXPECT_EQ(fs::file_size(third), 5u);
  EXPECT_TRUE(fs::exists(first));
  // A failure for another reason leaves `taken` false, which lets a caller tell a name clash from
  // a real error.
  EXPECT_FALSE(pf::add_name(dir_ / "missing", dir_ / "other", taken));
  EXPECT_FALSE(taken);

  ASSERT_TRUE(pf::replace_file(second, third));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(fs::file_size(third), 6u);
  // The first file keeps its 5 bytes although its content had also been given the third name:
  // replacing exchanges what the name refers to and does not write into the old file.
  EXPECT_EQ(fs::file_size(first), 5u);
  EXPECT_FALSE(pf::replace_file(dir_ / "missing", third));
}

TEST_F(PlatformTest, FileInfoTellsPlainFilesSizesAndTimes) {
  const fs::path file = dir_ / path_from_utf8(NAMES[0]);
  std::ofstream(file, std::ios::binary) << AWKWARD_BYTES;
  // Far enough in the past that the time of writing cannot pass for the time set here.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(file, when);
  for (const bool follow : {true, false}) {
    const auto info = pf::file_info(file, follow);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->regular);
    EXPECT_EQ(info->size, AWKWARD_BYTES.size());
    // The file clock's epoch is up to the library, so the expected value is converted to system
    // time before it is cut to whole seconds.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(when).time_since_epoch());
    EXPECT_EQ(info->modified_seconds, seconds.count());
    EXPECT_GE(info->modified_nanoseconds, 0);
    EXPECT_LT(info->modified_nanoseconds, 1000000000);
    const auto folder = pf::file_info(dir_, follow);
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->regular);
  }
  EXPECT_FALSE(pf::file_info(dir_ / "missing", true).has_value());
#ifndef _WIN32
  // A link is judged by itself unless followed (Windows needs a privilege to make one).
  fs::create_symlink(file, dir_ / "link");
  // One link, two answers: unfollowed it is not a regular file, followed it reports its target.
  EXPECT_FALSE(pf::file_info(dir_ / "link", false)->regular);
  EXPECT_TRUE(pf::file_info(dir_ / "link", true)->regular);
#endif
}

// One connected pair on the loopback interface.
struct SocketPair {
  SocketPair() : listener(pf::listen_on_loopback(0)) {
    // The system completes the connection from the listener's backlog, so connecting before
    // accepting works on a single thread. The listener is declared first and therefore already
    // open here.
    client = pf::connect_to_loopback(pf::bound_port(listener));
    server = pf::accept_connection(listener);
  }
  ~SocketPair() {
    for (pf::Socket s : {listener, client, server}) {
      // An attempt that failed left NO_SOCKET, which must not be passed to close.
      if (s != pf::NO_SOCKET) pf::close_socket(s);
    }
  }
  pf::Socket listener;
  pf::Socket client = pf::NO_SOCKET;
  pf::Socket server = pf::NO_SOCKET;
};

// Returns once the peer has ended its sending direction, or on an error. The peer must do so
// first, or the last recv_some blocks for good.
std::string receive_until_end(pf::Socket s) {
  std::string out;
  char buffer[5];
  for (;;) {
    const std::ptrdiff_t n = pf::recv_some(s, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(Sockets, CarryBytesBothWaysAndEndEachDirection) {
  SocketPair pair;
  ASSERT_NE(pair.client, pf::NO_SOCKET);
  ASSERT_NE(pair.server, pf::NO_SOCKET);
  EXPECT_NE(pf::bound_port(pair.listener), 0);
  // Nine bytes fit into an empty send buffer, so the test may insist on a full count; send_some as
  // such may take fewer.
  ASSERT_EQ(pf::send_some(pair.client, AWKWARD_BYTES.data(), AWKWARD_BYTES.size()),
            static_cast<std::ptrdiff_t>(AWKWARD_BYTES.size()));
  pf::shutdown_send(pair.client);
  EXPECT_EQ(receive_until_end(pair.server), AWKWARD_BYTES);
  // The other direction still works after the client ended its own.
  ASSERT_EQ(pf::send_some(pair.server, "reply", 5, true), 5);
  // Bytes already queued are still delivered before the end of the stream, so the client reads
  // "reply" and then stops.
  pf::shutdown_both(pair.server);
  EXPECT_EQ(receive_until_end(pair.client), "reply");
}

TEST(Sockets, PollWaitsForDataAndTimesOut) {
  SocketPair pair;
  pollfd entry{pair.server, POLLIN, 0};
  EXPECT_EQ(pf::poll_sockets(&entry, 1, 20), 0);
  ASSERT_EQ(pf::send_some(pair.client, "x", 1), 1);
  // Cleared so that the flag checked below can only come from the second poll.
  entry.revents = 0;
  // The timeout is a ceiling, not a delay: poll returns as soon as the byte arrives.
  EXPECT_EQ(pf::poll_sockets(&entry, 1, 5000), 1);
  EXPECT_NE(entry.revents & POLLIN, 0);
}

// The first socket is still listening during the second attempt, and the error text must name the
// address and port that were refused.
TEST(Sockets, ABoundPortCannotBeBoundAgain) {
  const pf::Socket first = pf::listen_on_loopback(0);
  const std::uint16_t port = pf::bound_port(first);
  try {
    pf::listen_on_loopback(port);
    ADD_FAILURE() << "bound " << port << " twice";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("bind 127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
  }
  pf::close_socket(first);
}

TEST(Wakeup, WakesAPollFromAnotherThreadAndStaysSignalled) {
  SocketPair pair;
  pf::Wakeup wakeup;
  // A silent connection stands beside the wake-up socket, so the result shows which of the two
  // ended the wait.
  pollfd entries[2] = {{pair.server, POLLIN, 0}, {wakeup.socket(), POLLIN, 0}};
  EXPECT_EQ(pf::poll_sockets(entries, 2, 20), 0);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wakeup.signal();
  });
  // EXPECT, not ASSERT: returning before join() would destroy a running std::thread and end the
  // process. The ten seconds far exceed the waker's 50 ms, so a result of 1 comes from the signal.
  EXPECT_EQ(pf::poll_sockets(entries, 2, 10000), 1);
  waker.join();
  EXPECT_EQ(entries[0].revents, 0);
  EXPECT_NE(entries[1].revents & POLLIN, 0);
  // Signalled twice, still just readable: a stop asked for twice is one stop.
  wakeup.signal();
  entries[1].revents = 0;
  // With a timeout of 0 poll does not wait, so the socket must already be readable. Nothing has
  // read it since the first signal.
  EXPECT_EQ(pf::poll_sockets(&entries[1], 1, 0), 1);
}

}  // namespace
