/*
 * Turns the payroll entries of a period summary into a paginated PDF, drawn in memory and then
 * rewritten with decoded streams. A request selects the workers and the file name; the columns are
 * measured over all selected workers before the first page, because one layout serves the whole
 * report. WorkerReport then moves a cursor down the page, and its steps run in order: the workers,
 * the unallocated fund, and finish, which writes the last footer. The result reaches its target by
 * renaming a temporary file, so a failure part way leaves an earlier report as it was.
 */
#include "server/documents/worker_report.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common_core/core/errors.h"
#include "common_core/core/text.h"
#include "server/documents/documents_messages.h"
#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_decoded_copy.h"
#include "server/documents/pdf_font.h"
#include "server/documents/pdf_formats.h"
#include "server/documents/pdf_names.h"
#include "server/documents/pdf_text_fit.h"
#include "server/register/summary.h"
#include "server/store/clock.h"
#include "server/store/paths.h"

namespace oske::documents {
namespace {

namespace fs = std::filesystem;
using namespace accounting_palette;

constexpr double MARGIN = 34;
constexpr double RIGHT = PAGE_W - MARGIN;
// Rows break 28 points above this line, at 72, and totals 34 above it, at 78; the footer's
// baseline at 27 lies below both.
constexpr double BOTTOM = 44;
// A missing key, a value that is not a string and a record that is no object all give an empty
// string.
std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// These sizes serve both measure_columns and the drawing; changed in only one of the two, they
// would make the measured widths wrong.
constexpr double ROW_SIZE = 7.4;
constexpr double GROSS_SIZE = 7.6;
constexpr double TITLE_SIZE = 7.1;
constexpr double NAME_SIZE = 11, NAME_LEADING = 13.5;
// The least room between two columns' texts.
constexpr double COLUMN_GAP = 8;

// Where the columns stand. The usual places are the fixed ones; a column whose widest text (of the whole report)
// would come closer than COLUMN_GAP to its neighbour moves aside, and the address, wrapped, gets what is left.
struct Columns {
  double date = 150;
  double address = 208;
  double address_width = 170;
  double base = 420;          // right edge
  double participants = 460;  // centre
};

// Anything but a number counts as 0, and a fraction is cut off.
std::string participants_text(const Json& work) {
  const Json participants = work.contains("participants") ? work.at("participants") : Json();
  return std::to_string(participants.is_number() ? participants.get<std::int64_t>() : 0);
}

std::string amount_text(const Json& record, const char* key) {
  return report_money(record.contains(key) ? record.at(key) : Json());
}

// Pushes the left columns rightwards and the right columns leftwards from their usual places, then
// gives the address the room between. Each width starts with the column's title, so that headings
// keep apart too.
Columns measure_columns(PdfCanvas& canvas, const Json& workers) {
  double id = canvas.text_width("Darba numurs", TITLE_SIZE);
  double date = canvas.text_width("Datums", TITLE_SIZE);
  double base = canvas.text_width("Sadales bāze", TITLE_SIZE);
  double participants = canvas.text_width("Dalībnieki", TITLE_SIZE);
  double gross = canvas.text_width("Bruto daļa", TITLE_SIZE);
  // A shared work is listed under each of its participants, so its id is measured at first sight
  // only.
  std::map<std::string, bool> seen;
  auto widen = [&](double& width, const std::string& text, double size) {
    width = std::max(width, canvas.text_width(text, size));
  };
  for (const Json& entry : workers) {
    auto works = entry.find("works");
    if (works == entry.end() || !works->is_array()) continue;
    for (const Json& work : *works) {
      std::string doc = text_of(work, "document_id");
      if (seen.emplace(doc, true).second) widen(id, doc.empty() ? "—" : doc, ROW_SIZE);
      widen(date, report_date(work.contains("date") ? work.at("date") : Json()), ROW_SIZE);
      widen(base, amount_text(work, "base"), ROW_SIZE);
      widen(participants, participants_text(work), ROW_SIZE);
      widen(gross, amount_text(work, "gross"), GROSS_SIZE);
    }
  }
  Columns c;
  // Left side first, since the address starts after the date: an id 100 wide needs 34 + 100 + 8 =
  // 142 and leaves the date at 150, one 120 wide moves it to 162.
  c.date = std::max(c.date, MARGIN + id + COLUMN_GAP);
  c.address = std::max(c.address, c.date + date + COLUMN_GAP);
  // Right side from the edge inwards: the participants text is centred, so half its width counts
  // on each side.
  c.participants = std::min(c.participants, RIGHT - gross - COLUMN_GAP - participants / 2);
  c.base = std::min(c.base, c.participants - participants / 2 - COLUMN_GAP);
  // With the address at 208 and the base ending at 420, a base text 50 wide leaves 420 - 50 - 8 -
  // 208 = 154 of the usual 170. The floor of 60 keeps the wrapping width positive however wide the
  // other columns grow.
  c.address_width = std::min(c.address_width, std::max(60.0, c.base - base - COLUMN_GAP - c.address));
  return c;
}

// Refers to the canvas, which must outlive it. y_ counts from the bottom edge, so drawing lowers
// it, and each block checks the room left before it starts.
class WorkerReport {
 public:
  WorkerReport(PdfCanvas& canvas, std::string period, std::string stamp, const Columns& columns)
      : canvas_(canvas), period_(std::move(period)), stamp_(std::move(stamp)), columns_(columns) {}

  // Opens a page even for a worker without works, who still gets a heading and a total.
  void worker(const Json& entry) {
    std::string name = text_of(entry, "name");
    if (name.empty()) name = "—";
    page(name, false);
    const Json& works = entry.contains("works") && entry.at("works").is_array() ? entry.at("works") : EMPTY;
    for (const Json& work : works) row(name, work);
    total(name, entry, works.size());
  }

  // y_ starts at 0, so with no worker drawn this check also opens the first page; otherwise the
  // line follows the last worker's total.
  void unallocated(double amount) {
    if (y_ < BOTTOM + 28) page(last_name_, true);
    y_ -= 20;
    canvas_.text_left(MARGIN, y_, "UZMANĪBU: nesadalīts darbinieku fonds " + report_money(amount), 8, C_ACCENT);
  }

  // page() writes a footer only when another page begins, so the last page gets its own here.
  void finish() {
    if (open_) footer();
  }

 private:
  inline static const Json EMPTY = Json::array();

  // The first call finds open_ false and draws on the canvas's current page, so no blank sheet
  // comes first. With a one-line name the first row's baseline falls 34 + 15 + 18 + 20 + 7 + 12 =
  // 106 below the top edge.
  void page(const std::string& name, bool continuation) {
    if (open_) {
      footer();
      canvas_.new_page();
    }
    open_ = true;
    ++pages_;
    last_name_ = name;
    y_ = PAGE_H - 34;
    canvas_.text_left(MARGIN, y_, "OSKE TROMBEL", 8, C_MUTED);
    canvas_.text_right(RIGHT, y_, "DARBA SAMAKSAS ATSKAITE", 12, C_TEXT);
    y_ -= 15;
    canvas_.line(MARGIN, y_, RIGHT, y_, C_LINE);
    y_ -= 18;
    // A long name wraps beside the period instead of running into it.
    const std::string period = "Periods: " + period_;
    canvas_.text_right(RIGHT, y_, period, 8, C_MUTED);
    const double room = RIGHT - MARGIN - canvas_.text_width(period, 8) - 14;
    const std::vector<std::string> lines =
        wrapped(canvas_, continuation ? name + " · turpinājums" : name, NAME_SIZE, room, 3);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) y_ -= NAME_LEADING;
      canvas_.text_left(MARGIN, y_, lines[i], NAME_SIZE, C_TEXT);
    }
    y_ -= 20;
    canvas_.text_left(MARGIN, y_, "Darba numurs", TITLE_SIZE, C_MUTED);
    canvas_.text_left(columns_.date, y_, "Datums", TITLE_SIZE, C_MUTED);
    canvas_.text_left(columns_.address, y_, "Adrese", TITLE_SIZE, C_MUTED);
    canvas_.text_right(columns_.base, y_, "Sadales bāze", TITLE_SIZE, C_MUTED);
    canvas_.text_centred(columns_.participants, y_, "Dalībnieki", TITLE_SIZE, C_MUTED);
    canvas_.text_right(RIGHT, y_, "Bruto daļa", TITLE_SIZE, C_MUTED);
    y_ -= 7;
    canvas_.line(MARGIN, y_, RIGHT, y_, C_LINE);
    y_ -= 12;
  }

  // The row's height is known before any of it is drawn, so a work never splits across pages. The
  // lines refer into wrapped_, which page() leaves alone.
  void row(const std::string& name, const Json& work) {
    const std::vector<std::string>& lines = address_lines(text_of(work, "address"));
    const double height = std::max(18.0, 10.0 + 10.0 * static_cast<double>(lines.size()));
    if (y_ - height < BOTTOM + 28) page(name, true);
    std::string id = text_of(work, "document_id");
    canvas_.text_left(MARGIN, y_, id.empty() ? "—" : id, ROW_SIZE, C_TEXT);
    canvas_.text_left(columns_.date, y_, report_date(work.contains("date") ? work.at("date") : Json()), ROW_SIZE,
                      C_TEXT);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      canvas_.text_left(columns_.address, y_ - 9.0 * static_cast<double>(i), lines[i], ROW_SIZE, C_TEXT);
    }
    placed(columns_.base, y_, amount_text(work, "base"), ROW_SIZE, 1.0);
    placed(columns_.participants, y_, participants_text(work), ROW_SIZE, 0.5);
    placed(RIGHT, y_, amount_text(work, "gross"), GROSS_SIZE, 1.0);
    // One address line makes the height 20 and three make it 40; less 5 to the rule and plus 12 to
    // the next baseline, rows follow at 27 and 47 points.
    y_ -= height - 5;
    canvas_.line(MARGIN, y_, RIGHT, y_, C_LINE);
    y_ -= 12;
  }

  // Prints the gross of the entry and does not add up the rows, so the figure is the summary's.
  void total(const std::string& name, const Json& entry, std::size_t listed) {
    if (y_ < BOTTOM + 34) page(name, true);
    canvas_.line(360, y_, RIGHT, y_, C_ACCENT);
    y_ -= 14;
    canvas_.text_left(360, y_, "KOPĀ BRUTO DAĻA", 8.2, C_TEXT);
    canvas_.text_right(RIGHT, y_, report_money(entry.contains("gross") ? entry.at("gross") : Json()), 9.5, C_ACCENT);
    y_ -= 10;
    std::int64_t count = 0;
    if (auto it = entry.find("work_count"); it != entry.end() && it->is_number()) count = it->get<std::int64_t>();
    // A missing or zero work_count falls back to the number of rows listed.
    if (count == 0) count = static_cast<std::int64_t>(listed);
    canvas_.text_left(360, y_, "Darbu skaits: " + std::to_string(count), 7, C_MUTED);
  }

  // Must run before page() raises pages_, or the sheet being closed would carry the next one's
  // number.
  void footer() {
    canvas_.text_left(MARGIN, 27, stamp_, 6.7, C_MUTED);
    canvas_.text_right(RIGHT, 27, "OSKE TROMBEL · " + std::to_string(pages_) + ". lapa", 6.7, C_MUTED);
  }

  // A work's address as wrapped lines. A report of all workers lists every work once per participant, and the
  // same few addresses recur, so each text is measured and wrapped once.
  const std::vector<std::string>& address_lines(const std::string& address) {
    auto it = wrapped_.find(address);
    if (it == wrapped_.end()) {
      std::vector<std::string> lines = wrapped(canvas_, address, ROW_SIZE, columns_.address_width);
      // Guarantees row() at least one line to measure and draw.
      if (lines.empty()) lines.emplace_back("—");
      it = wrapped_.emplace(address, std::move(lines)).first;
    }
    return it->second;
  }

  // Text in C_TEXT ending at x (anchor 1) or centred on it (anchor 0.5), placed exactly as the canvas places it
  // (x less the advance width times the anchor), with the widths of recurring amounts measured once.
  void placed(double x, double y, const std::string& text, double size, double anchor) {
    if (text.empty()) return;
    // The size is part of the key because base and gross use 7.4 and 7.6, and one amount can occur
    // in both.
    auto it = widths_.find({size, text});
    if (it == widths_.end()) it = widths_.emplace(std::make_pair(size, text), canvas_.text_width(text, size)).first;
    canvas_.text_left(x - it->second * anchor, y, text, size, C_TEXT);
  }

  PdfCanvas& canvas_;
  // Keyed by address alone, which holds only while columns_.address_width stays as constructed.
  std::unordered_map<std::string, std::vector<std::string>> wrapped_;
  std::map<std::pair<double, std::string>, double> widths_;
  std::string period_;
  std::string stamp_;
  Columns columns_;
  std::string last_name_;
  bool open_ = false;
  int pages_ = 0;
  double y_ = 0;
};

// A file created exclusively beside `target` and removed again unless released.
class TempFile {
 public:
  explicit TempFile(const fs::path& target) {
    // In the target's own folder, so the later rename stays within one file system and can replace
    // the target in one step. mkstemp writes the chosen name into pattern.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw std::runtime_error(std::string(PDF_TEMP_FILE_NOT_CREATED));
    path_ = pattern;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const fs::path& path() const { return path_; }
  // The open descriptor, handed over to the caller.
  int take_fd() { return std::exchange(fd_, -1); }
  // If the rename throws, path_ is still set and the destructor deletes the temporary file.
  void moved_to(const fs::path& target) {
    fs::rename(path_, target);
    path_.clear();
  }

 private:
  int fd_ = -1;
  fs::path path_;
};

// cairo always compresses page content; the report is read by accounting tools that expect plain content
// streams, so the finished document is written again with every stream decoded. The drawing is only a step on
// the way and stays in memory: as a file of its own it cost a flush to storage, thousands of small writes and,
// on file systems that discard freed blocks, a wait for the device when it was removed.
void write_uncompressed(const std::string& drawn, const fs::path& target) {
  TempFile out(target);
  {
    const std::string source = target.filename().string();
    const std::string description = out.path().string();
    // The descriptor has one owner at a time: TempFile gives it up, fdopen ties it to the stream,
    // and fclose closes both. When fdopen fails it is still open and is closed by hand.
    const int fd = out.take_fd();
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      ::close(fd);
      throw std::runtime_error(std::string(PDF_FILE_NOT_WRITTEN));
    }
    struct Closer {
      FILE* file;
      ~Closer() {
        if (file != nullptr) std::fclose(file);
      }
    } closer{file};
    write_decoded_pdf(drawn, source, description, file);
    // The finished file is flushed to storage before it replaces the earlier one, as every document is.
    const bool written = std::fflush(file) == 0 && ::fsync(fd) == 0;
    // Cleared first, as a stream must not be closed twice even when fclose reports an error.
    // fclose leads the condition so that it also runs after a failed flush.
    closer.file = nullptr;
    if (std::fclose(file) != 0 || !written) throw std::runtime_error(std::string(PDF_FILE_NOT_WRITTEN));
  }
  out.moved_to(target);
}

std::string name_key(const std::string& name) { return core::fold_case(core::collapse_whitespace(name)); }

}  // namespace

void draw_worker_accounting_pdf(const Json& workers, const std::string& from, const std::string& to, double unallocated,
                                const fs::path& file, const std::string& font_name,
                                std::chrono::system_clock::time_point generated_at) {
  ensure_pdf_library();
  std::string drawn;
  {
    // The inner block ends the canvas's life before drawn is read.
    PdfCanvas canvas(&drawn, font_name, "Darbinieku uzskaite grāmatvedībai");
    WorkerReport report(canvas, report_date(Json(from)) + " - " + report_date(Json(to)), generation_stamp(generated_at),
                        measure_columns(canvas, workers));
    for (const Json& entry : workers) report.worker(entry);
    if (unallocated != 0) report.unallocated(unallocated);
    report.finish();
    canvas.finish();
  }
  write_uncompressed(drawn, file);
}

WorkerReportFile generate_worker_accounting_pdf(const std::optional<std::string>& start,
                                                const std::optional<std::string>& end,
                                                const std::optional<std::string>& worker) {
  ensure_pdf_library();
  const Json summary = registry::local_summary(start, end);
  Json workers = Json::array();
  const std::string wanted = core::collapse_whitespace(worker.value_or(""));
  for (const Json& entry : summary.at("payroll_workers")) {
    // Both sides are collapsed and folded, so "  ruzi   DARODAZ " finds "Ruzi Darodaz"; every
    // matching entry is kept.
    if (wanted.empty() || name_key(text_of(entry, "name")) == core::fold_case(wanted)) workers.push_back(entry);
  }
  // Tested first, since an unknown name also leaves the list empty and would get the general
  // message.
  if (!wanted.empty() && workers.empty()) throw ValidationError(std::string(WORKER_NOT_IN_PERIOD));
  if (workers.empty()) throw ValidationError(std::string(NO_WORKERS_IN_PERIOD));

  const Json& period = summary.at("period");
  // The summary's own bound is preferred; the request's text serves only when that bound is not a
  // string.
  const std::string from =
      period.at("from").is_string() ? period.at("from").get<std::string>() : core::trim_whitespace(start.value_or(""));
  const std::string to =
      period.at("to").is_string() ? period.at("to").get<std::string>() : core::trim_whitespace(end.value_or(""));
  if (from.empty() || to.empty()) {
    throw ValidationError(std::string(WORKER_REPORT_NEEDS_DATES));
  }

  const std::string font = accounting_unicode_font();
  const fs::path folder = worker_reports_folder();
  const std::string dates = safe_pdf_slug(from) + "_" + safe_pdf_slug(to);
  // The slug comes from the stored name, not the request, so different spellings replace the same
  // file.
  const std::string file_name =
      wanted.empty()
          ? "OSKE_TROMBEL_DARBINIEKI_" + dates + ".pdf"
          : "OSKE_TROMBEL_DARBINIEKS_" + safe_pdf_slug(text_of(workers.at(0), "name")) + "_" + dates + ".pdf";
  const fs::path file = store::checked_inside(store::app_paths().root, folder / file_name);
  const double unallocated = summary.at("payroll_unallocated").get<double>();
  draw_worker_accounting_pdf(workers, from, to, unallocated, file, font, store::current_time());
  return {file, file_name};
}

}  // namespace oske::documents
