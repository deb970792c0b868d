// The picture reader on what it gets most: a 1280 x 720 camera frame with a code (and one without, which goes
// through every retry, as most frames do while the phone is being held up), a 12-megapixel phone photo in which the
// code covers a tenth of the width (with the peak memory it takes above what the process held before), and a
// hostile header claiming 60,000 x 60,000 pixels. The pictures are made once with qrencode and ImageMagick.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "common_core/core/errors.h"
#include "server/scan/code_reader.h"

namespace {

namespace fs = std::filesystem;

// A worksheet code of the usual length (two workers, two items, one expense).
const std::string CODE =
    "TN1:eNpdj8FOhEAMhl-F9DwQmICr3Naj0TUx3siG1NlBG2EGZ4Y1uuGwz8Nr8GBWsgcx6aHN__fr3wqed_F2E8tUFnFWgMgELH3K"
    "dQUCbt08HefpBX1EusUokyJ6mqdXBFHB3Xw25KPHb9t69m6NweiedI-wF9UJlD1oKOFhlycblj8GNIHCF5QyKQQMhkLdO1Lsya6T"
    "XECn1RsysIOywdbrUawYNytGtibkcrUf3KDHJcRBe-WoD2TNLweDdjSfW2IYdnYwgVGch80n-LTuvVZWNw0p0ouUMDc4NL63LvzT"
    "_iqXGOnqj9rxOTbyt0cMl0lm4_4HQ6Z7Mg";

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The picture file named `name`, made on first use in a folder of this process.
const std::string& picture(const std::string& name) {
  static std::map<std::string, std::string> made;
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("oske-scan-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    const std::string p = d.string() + "/";
    shell("qrencode -l M -s 4 -m 4 -o " + p + "code.png '" + CODE + "'");
    const std::string im = "convert -seed 16 ";
    shell(im + "-size 1280x720 gradient:gray80-gray35 \\( " + p +
          "code.png -resize 300x300 -background white -rotate 6 \\) -geometry +520+190 -composite -attenuate 0.4 "
          "+noise Gaussian -quality 80 " +
          p + "frame.jpg");
    shell(im + "-size 1280x720 gradient:gray80-gray35 -attenuate 0.4 +noise Gaussian -quality 80 " + p +
          "empty_frame.jpg");
    shell(im + "-size 4000x3000 gradient:gray78-gray42 \\( " + p +
          "code.png -resize 400x400 -background white -rotate 8 \\) -geometry +2300+1400 -composite -attenuate 0.3 "
          "+noise Gaussian -quality 85 " +
          p + "photo.jpg");
    return d;
  }();
  auto it = made.find(name);
  if (it == made.end()) {
    std::ifstream in(dir / name, std::ios::binary);
    it = made.emplace(name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())).first;
  }
  return it->second;
}

void check_found(const std::string& file, std::size_t codes) {
  if (oske::scan::scan_picture(file).codes.size() != codes) throw std::runtime_error("unexpected result");
}

void BM_CameraFrame(benchmark::State& state) {
  const std::string& file = picture("frame.jpg");
  check_found(file, 1);
  for (auto _ : state) benchmark::DoNotOptimize(oske::scan::scan_picture(file));
}

void BM_CameraFrameWithoutCode(benchmark::State& state) {
  const std::string& file = picture("empty_frame.jpg");
  check_found(file, 0);
  for (auto _ : state) benchmark::DoNotOptimize(oske::scan::scan_picture(file));
}

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

void BM_PhonePhoto12MP(benchmark::State& state) {
  const std::string& file = picture("photo.jpg");
  // The peak is measured from here, before the first reading: writing 5 to clear_refs resets the process's
  // high-water mark to its current size.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long idle_kb = status_kb("VmRSS:");
  check_found(file, 1);
  for (auto _ : state) benchmark::DoNotOptimize(oske::scan::scan_picture(file));
  state.counters["peak_MB_above_idle"] = static_cast<double>(status_kb("VmHWM:") - idle_kb) / 1024.0;
}

void BM_HostileHeader(benchmark::State& state) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\x00\x00\x00\x0dIHDR\x00\x00\xEA\x60\x00\x00\xEA\x60\x08\x00\x00\x00\x00", 21);
  png += std::string("\x00\x00\x00\x00", 4);
  for (auto _ : state) {
    try {
      oske::scan::scan_picture(png);
      state.SkipWithError("accepted");
    } catch (const oske::ValidationError&) {
    }
  }
}

}  // namespace

BENCHMARK(BM_CameraFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraFrameWithoutCode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhonePhoto12MP)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HostileHeader)->Unit(benchmark::kMicrosecond);
