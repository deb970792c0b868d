#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/local_time.h"
#include "platform/sha256.h"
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
    const fs::path sub = dir_ / path_from_utf8(name);
    fs::create_directory(sub);
    std::ofstream(sub / path_from_utf8(name), std::ios::binary) << "x";
    ASSERT_TRUE(fs::exists(sub / path_from_utf8(name)));
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(sub)) {
      EXPECT_EQ(path_to_utf8(entry.path().filename()), name);
      ++seen;
    }
    EXPECT_EQ(seen, 1);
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
    EXPECT_EQ(dir.parent_path(), (fs::temp_directory_path() / "x").parent_path());
    EXPECT_EQ(path_to_utf8(dir.filename()).rfind("oske-temp-", 0), 0u);
  }
  fs::remove_all(a);
  fs::remove_all(b);
}

TEST(Utf8Path, RoundTripsTextAndRefusesBrokenUtf8OnWindows) {
  for (const char* name : NAMES) EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
  EXPECT_EQ(path_to_utf8(path_from_utf8("")), "");
#ifdef _WIN32
  EXPECT_THROW(path_from_utf8("bad\xC4"), std::system_error);
#else
  EXPECT_EQ(path_to_utf8(path_from_utf8("bad\xC4")), "bad\xC4");
#endif
}

void set_env(const char* name, const char* utf8_value) {
#ifdef _WIN32
  const std::wstring assignment =
      oske::platform::wide_from_utf8(name) + L"=" + oske::platform::wide_from_utf8(utf8_value ? utf8_value : "");
  ASSERT_EQ(_wputenv(assignment.c_str()), 0);
#else
  if (utf8_value == nullptr) {
    ASSERT_EQ(unsetenv(name), 0);
  } else {
    ASSERT_EQ(setenv(name, utf8_value, 1), 0);
  }
#endif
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
  EXPECT_EQ(env_utf8("OSKE_PLATFORM_TEST"), "");
  set_env("OSKE_PLATFORM_TEST", nullptr);
#endif
}

TEST(LocalTime, AgreesWithMktimeAcrossTheYear) {
  // Winter, summer and the days around a daylight-saving change: mktime must give the same instant back.
  for (const std::time_t t : {std::time_t{1704067200}, std::time_t{1719792000}, std::time_t{1711846800},
                              std::time_t{1729990800}, std::time(nullptr)}) {
    std::tm tm = oske::platform::local_time(t);
    EXPECT_EQ(std::mktime(&tm), t) << t;
  }
}

TEST(Sha256, MatchesTheStandardVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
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
  for (const Case& c : cases) EXPECT_EQ(oske::platform::sha256_hex(c.input), c.hex) << c.input.size();
}

}  // namespace
