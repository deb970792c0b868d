// Work-details reports over the real server: worksheets approved through the API, the reports generated for a
// finished object (every PDF checked with poppler) and served by their names; the refusals of both routes; names
// that are no file of the object or that try to leave the details folders; a long report seeded straight into the
// database that runs over several pages; a periodic object's report for its prepared period.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "server/documents/documents_messages.h"
#include "server/documents/pdf_test_support.h"
#include "server/objects/objects_messages.h"
#include "server/store/connection.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/app_server_test.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

namespace fs = std::filesystem;
using documents::testing::count_of;
using documents::testing::expect_sound_pdf;
using documents::testing::pdf_info;
using documents::testing::pdf_text;
using documents::testing::pdf_words;
using documents::testing::quoted;
using documents::testing::words_named;

// The helpers take an object along the path a report needs: object() registers it, work() imports
// a worksheet, puts it on the object and approves it, and finish() marks the object done. All of
// that goes through HTTP, so the rows are the ones the server itself writes. The tests then
// compare three views of each report: the JSON reply, the file under root(), and the bytes the
// download route serves.
class WorkDetails : public AppServerTest {
 protected:
  // The address and location given here come back in the report joined as "Ķēniņu iela 12, Rīga",
  // which the first test looks for. A refused creation is recorded by EXPECT with the reply body,
  // after which reading the missing id throws and ends the test.
  std::int64_t object(const std::string& name, const std::string& type = "Gabaldarbs") {
    ApiReply r = post("/api/objects",
                      {{"name", name}, {"address", "Ķēniņu iela 12"}, {"location", "Rīga"}, {"object_type", type}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["object"]["id"].get<std::int64_t>();
  }
  std::string code_of(std::int64_t id) { return get(path(id)).body["object"]["object_code"].get<std::string>(); }

  // A worksheet imported and assigned; approved with one line at `price` unless `approve` is false. Its row id.
  std::int64_t work(std::int64_t obj, const std::string& date, double price, const std::string& type = "HOUSE",
                    const std::string& recipient = "", bool approve = true,
                    const Json& workers = Json::array({"Jānis Bērziņš"})) {
    // The counter goes up before it is used, so a test's worksheets are TN-WD-2025-1, TN-WD-2025-2
    // and so on. Distinct ids matter because a worksheet that looks like a duplicate at import
    // would be refused at approval.
    Worksheet w;
    w.document_id = "TN-WD-2025-" + std::to_string(++sequence_);
    w.work_date = date;
    w.parameters = Json::array({1, 1, 0, 0, 21});
    ApiReply imported = post("/api/import", {{"payload", w.code()}});
    EXPECT_EQ(imported.status, 201) << imported.raw.body;
    const std::int64_t doc = imported.body["document"]["id"].get<std::int64_t>();
    // Assignment has to come before approval, which needs the worksheet to be on an object. The
    // billing type and recipient also decide which report the work lands in: HOUSE works share
    // one, and an INDIVIDUAL work goes to its recipient's.
    ApiReply linked = post("/api/documents/" + std::to_string(doc) + "/object",
                           {{"object_id", obj}, {"billing_type", type}, {"billing_recipient", recipient}});
    EXPECT_EQ(linked.status, 200) << linked.raw.body;
    // The bool parameter hides the method of the same name, so the call needs this->.
    if (approve) this->approve(doc, date, price, workers);
    return doc;
  }
  // Separate from work() so that a worksheet left pending can be approved later in the same test.
  // The quantity is fixed at 2, so a price of 12.5 gives a net line of 25.00. The address carries
  // <, > and & so that the report's text shows whether they survive as plain characters.
  void approve(std::int64_t doc, const std::string& date, double price,
               const Json& workers = Json::array({"Jānis Bērziņš"})) {
    Json data = {{"work_date", date},
                 {"address", "Ķēniņu iela 12 <dz. 5> & pagalms"},
                 {"workers", workers},
                 {"items", Json::array({{{"service_code", "MN4.1"}, {"quantity", 2}, {"unit_price", price}}})}};
    ApiReply ok = post("/api/documents/" + std::to_string(doc) + "/approve", {{"data", data}});
    EXPECT_EQ(ok.status, 200) << ok.raw.body;
  }

  static std::string path(std::int64_t id, const std::string& rest = "") {
    return "/api/objects/" + std::to_string(id) + rest;
  }
  // Compares the whole body, so an extra field beside "error" fails as well as a different
  // message.
  static void expect_error(const ApiReply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.raw.body;
    EXPECT_EQ(r.body, Json({{"error", message}})) << r.raw.body;
  }
  // ASSERT_EQ can only be used in a function returning void, and it leaves just this helper: after
  // a failure the calling test still goes on, and its next report request fails too.
  void finish(std::int64_t id) {
    ApiReply r = post(path(id, "/status"), {{"status", "Pabeigts"}});
    ASSERT_EQ(r.status, 200) << r.raw.body;
  }
  // Lists the files whose direct parent folder is named "details", at whatever depth; invoices
  // stored elsewhere under accounting are not counted. The existence check comes first because the
  // directory iterator throws on a missing folder, and a server that has made no PDF yet may not
  // have one.
  std::vector<fs::path> details_on_disk() {
    std::vector<fs::path> out;
    if (!fs::exists(root() / "data" / "accounting")) return out;
    for (const auto& e : fs::recursive_directory_iterator(root() / "data" / "accounting")) {
      if (e.is_regular_file() && e.path().parent_path().filename() == "details") out.push_back(e.path());
    }
    return out;
  }
  // Keeps the rendered pages for a look when OSKE_PDF_TEST_OUT names a folder.
  static void render(const fs::path& pdf, const std::string& name) {
    // The name is only a prefix: pdftoppm adds the page number and .png to it.
    if (const char* out = std::getenv("OSKE_PDF_TEST_OUT"); out != nullptr) {
      documents::testing::run("pdftoppm -png -r 80 " + quoted(pdf) + " " + quoted(fs::path(out) / name));
    }
  }

  int sequence_ = 0;
};

TEST_F(WorkDetails, PieceworkReportsPerGroupServedByName) {
  const std::int64_t id = object("Ozolu nams");
  work(id, "2025-05-06", 12.5, "HOUSE", "", true, Json::array({"Jānis Bērziņš", "Ķārlis <Ļaudis> & dēls"}));
  work(id, "2025-05-09", 7.25, "INDIVIDUAL", "Dz. 5");
  // Left unapproved on purpose, so the first refusal has exactly one pending worksheet to count.
  const std::int64_t pending = work(id, "2025-05-20", 4, "HOUSE", "", false);

  // The object is unfinished at this point too, yet the reply is about the worksheet, so pending
  // worksheets are checked before the object's status. Once the worksheet is approved, the same
  // request gets the status message instead.
  expect_error(post(path(id, "/work-details-pdf")), 400,
               "Darbu detalizāciju nevar sagatavot: 1 darba lapas vēl nav apstiprinātas.");
  approve(pending, "2025-05-20", 4);
  expect_error(post(path(id, "/work-details-pdf")), 400, std::string(documents::WORK_DETAILS_NOT_FINISHED));
  EXPECT_TRUE(details_on_disk().empty());
  expect_error(post(path(9999, "/work-details-pdf")), 400, std::string(objects::OBJECT_NOT_FOUND));

  finish(id);
  // Taken after finish(), which changes the object's row itself; from here on only the report
  // request could alter the table.
  const Json objects_before = rows("SELECT * FROM objects");
  // The body's period is not used: the report is for the object's current state.
  ApiReply made = post(path(id, "/work-details-pdf"), {{"period_id", 999}});
  ASSERT_EQ(made.status, 200) << made.raw.body;
  EXPECT_EQ(rows("SELECT * FROM objects"), objects_before);  // nothing recorded
  EXPECT_EQ(made.body["ok"], true);
  EXPECT_EQ(made.body["object"]["id"], id);
  const std::string code = made.body["object"]["object_code"].get<std::string>();
  const Json& pdfs = made.body["pdfs"];
  ASSERT_EQ(pdfs.size(), 2u);
  struct Expected {
    const char* kind;
    const char* recipient;
    const char* label;
    const char* part;
    const char* detail_label;
    // Gross total, rounded up to the cent. House: 2 × 12.5 + 2 × 4 = 33.00, and 33.00 × 1.21 =
    // 39.93. Individual: 2 × 7.25 = 14.50, and 14.50 × 1.21 = 17.545, which becomes 17.55.
    double total;
    int pages;
  };
  // Two lines of 2 × price each, VAT 21 %.
  const Expected expected[] = {
      {"HOUSE", "", "Mājas rēķins", "MAJAS-REKINS", "Mājas rēķina darbu detalizācija", 39.93, 2},
      {"INDIVIDUAL", "Dz. 5", "Individuālais rēķins — Dz. 5", "INDIVIDUALS-Dz-5", "Darbu detalizācija — Dz. 5", 17.55,
       1}};
  // The order of the reports is part of the contract: the index picks the expected row and also
  // the number that ends the file name, _01 for the house and _02 for the individual report.
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& entry = pdfs[i];
    SCOPED_TRACE(entry.dump());
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    // The list is not alphabetical, so this checks the order in which the keys arrive as well as
    // their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "recipient", "label", "path", "filename", "detail_label", "total",
                                              "url"}));
    EXPECT_EQ(entry["kind"], expected[i].kind);
    EXPECT_EQ(entry["recipient"], expected[i].recipient);
    EXPECT_EQ(entry["label"], expected[i].label);
    EXPECT_EQ(entry["detail_label"], expected[i].detail_label);
    EXPECT_DOUBLE_EQ(entry["total"].get<double>(), expected[i].total);
    const std::string name = entry["filename"].get<std::string>();
    // The whole name must match: object code, report part, month of the works, twenty digits and
    // the report's number. The recipient "Dz. 5" appears as "Dz-5", so the dot and the blank
    // collapse into one hyphen.
    EXPECT_TRUE(std::regex_match(name, std::regex(code + "_DARBU-DETALIZACIJA-" + expected[i].part +
                                                  "_2025-05_\\d{20}_0" + std::to_string(i + 1) + "\\.pdf")))
        << name;
    EXPECT_EQ(entry["path"], "data/accounting/2025/05/details/" + name);
    EXPECT_EQ(entry["url"], path(id, "/work-details-pdfs/" + name));  // nothing in these names needs encoding

    const fs::path file = root() / entry["path"].get<std::string>();
    expect_sound_pdf(file, std::string("Veikto darbu detalizācija — ") + expected[i].label, expected[i].pages);
    documents::testing::expect_clean_layout(file, documents::testing::printable_frame(),
                                            documents::testing::Setting::kKerned);
    render(file, expected[i].kind);
    const std::string text = pdf_text(file);
    for (const std::string& part :
         {std::string("VEIKTO DARBU DETALIZĀCIJA"), std::string(expected[i].label) + " · pielikums rēķina pamatojumam",
          std::string("Ķēniņu iela 12, Rīga"), code, std::string("Darba vieta: Ķēniņu iela 12 <dz. 5> & pagalms"),
          std::string("Objekta kopsavilkums")}) {
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // The worksheet of 20 May is the third one made but the second in this report, because the one
    // of 9 May belongs to the individual report: numbering runs within a report, not over the
    // object.
    if (i == 0) {
      EXPECT_NE(text.find("Darbinieki: Jānis Bērziņš, Ķārlis <Ļaudis> & dēls"), std::string::npos) << text;
      EXPECT_NE(text.find("2. darba lapa · 20.05.2025"), std::string::npos) << text;
      EXPECT_NE(text.find("39.93 EUR"), std::string::npos) << text;
    }

    ApiReply served = get(entry["url"].get<std::string>());
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.raw.header("Content-Type"), "application/pdf");
    EXPECT_EQ(served.raw.header("Content-Disposition"), "inline; filename=\"" + name + "\"");
    // Read in binary mode, so the comparison with the served body is byte for byte.
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(served.raw.body, std::string(std::istreambuf_iterator<char>(in), {}));
  }

  // The house report's total is the house invoice's.
  ApiReply invoices = post(path(id, "/accounting-pdf"));
  ASSERT_EQ(invoices.status, 200) << invoices.raw.body;
  // The invoice writes the amount as "39,93 €" where the report has "39.93 EUR", so each document
  // is searched for its own notation.
  EXPECT_NE(pdf_text(root() / invoices.body["pdfs"][0]["path"].get<std::string>()).find("39,93 €"), std::string::npos);

  // A second call makes new files beside the first ones.
  ASSERT_EQ(post(path(id, "/work-details-pdf")).status, 200);
  // Two reports from each of the two successful calls. The refused requests left none, and the
  // invoice call in between adds nothing to a details folder.
  EXPECT_EQ(details_on_disk().size(), 4u);
}

// The accounting tree is first filled with decoys whose names look right but whose place is wrong,
// then each name is requested and must get its own message. The genuine report is fetched between
// the later steps, which shows that a refusal comes from the change just made.
TEST_F(WorkDetails, NamesOutsideTheObjectsReportsAreRefusedAndNothingIsRead) {
  const std::int64_t id = object("Ozolu nams");
  work(id, "2025-05-06", 12.5);
  finish(id);
  ApiReply made = post(path(id, "/work-details-pdf"));
  ASSERT_EQ(made.status, 200) << made.raw.body;
  const std::string code = made.body["object"]["object_code"].get<std::string>();
  const std::string real = made.body["pdfs"][0]["filename"].get<std::string>();
  // A second real object, so that a name with its code in front is well formed and fails only
  // because it belongs to somebody else.
  const std::string other_code = code_of(object("Cits nams"));

  // A secret outside the accounting folder, reachable only by links, and files where no report belongs.
  const fs::path accounting = root() / "data" / "accounting";
  {
    std::ofstream(root() / "data" / "secret.pdf") << "SECRET";
    std::ofstream(accounting / "2025" / "05" / (code + "_DARBU-DETALIZACIJA-loose.pdf")) << "%PDF-loose";
  }
  fs::create_directories(accounting / "2025" / "06" / "details");
  fs::create_symlink(root() / "data" / "secret.pdf",
                     accounting / "2025" / "06" / "details" / (code + "_DARBU-DETALIZACIJA-link.pdf"));
  fs::create_directories(root() / "elsewhere" / "details");
  std::ofstream(root() / "elsewhere" / "details" / (code + "_DARBU-DETALIZACIJA-far.pdf")) << "SECRET";
  // Makes the far file appear at 2025/07/details, a path with the right shape, although the month
  // folder itself leads out of accounting.
  fs::create_directory_symlink(root() / "elsewhere", accounting / "2025" / "07");
  fs::create_directories(accounting / "2024" / "12" / "details");
  // The extra ".x" keeps this copy from counting as a second report of the same name until it is
  // renamed further down.
  fs::copy_file(accounting / "2025" / "05" / "details" / real, accounting / "2024" / "12" / "details" / (real + ".x"));

  const std::string invalid = std::string(documents::PDF_NAME_INVALID);
  const std::string foreign = std::string(documents::PDF_NOT_OBJECTS);
  const std::string missing = std::string(documents::WORK_DETAILS_PDF_NOT_FOUND);
  const std::string base = path(id, "/work-details-pdfs/");
  // Three stages of refusal. A name that is ".." or holds a slash or backslash after decoding is
  // invalid, even when it spells the path of an existing report. Next, the name must start with
  // this object's code and the report prefix and end in .pdf, otherwise it is foreign. What passes
  // both is searched for on disk. The upper-case .PDF name gets as far as the search, so the
  // extension is compared without regard to case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..", invalid},
      {"%2E%2E", invalid},
      {"%2Fetc%2Fpasswd", invalid},
      {"..%2F..%2Fsecret.pdf", invalid},
      {code + "_DARBU-DETALIZACIJA-%2F..%2F..%2F..%2Fsecret.pdf", invalid},
      {"2025%2F05%2Fdetails%2F" + real, invalid},
      {code + "_DARBU-DETALIZACIJA-a%5Cb.pdf", invalid},
      {"secret.pdf", foreign},
      {other_code + real.substr(code.size()), foreign},
      {code + "_MAJAS-REKINS_2025-05.pdf", foreign},
      {code + "_DARBU-DETALIZACIJA-MAJAS-REKINS_2025-05.txt", foreign},
      {code + "_DARBU-DETALIZACIJA-MAJAS-REKINS_2025-05_00000000000000000000_01.PDF", missing},
      {code + "_DARBU-DETALIZACIJA-loose.pdf", missing},  // not in a details folder
      {code + "_DARBU-DETALIZACIJA-link.pdf", missing},   // a link that leaves the folder
      {code + "_DARBU-DETALIZACIJA-far.pdf", missing},    // a month folder that is a link elsewhere
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    ApiReply r = get(base + name);
    expect_error(r, 500, message);
    EXPECT_EQ(r.raw.body.find("SECRET"), std::string::npos);
  }
  // The file name is a real one, so the unknown object alone causes this refusal. This route
  // answers 500 where the generating route answers 400 for the same message.
  expect_error(get(path(9999, "/work-details-pdfs/" + real)), 500, std::string(objects::OBJECT_NOT_FOUND));

  // The same name in two details folders is no single report.
  EXPECT_EQ(get(base + real).status, 200);
  fs::rename(accounting / "2024" / "12" / "details" / (real + ".x"), accounting / "2024" / "12" / "details" / real);
  expect_error(get(base + real), 500, missing);
  // Removing the second copy makes the name unique again, and the next request shows that the
  // report is served once more.
  fs::remove(accounting / "2024" / "12" / "details" / real);
  EXPECT_EQ(get(base + real).status, 200);
  // Percent-encoded letters of a real name are decoded first.
  EXPECT_EQ(get(base + "%4F" + real.substr(1)).status, 200);

  // Without an accounting folder at all.
  fs::remove_all(accounting);
  // Has to stay the last step, since the genuine report was deleted along with the folder. The
  // missing folder gives the ordinary not-found message rather than a file system error.
  expect_error(get(base + real), 500, missing);
}

TEST_F(WorkDetails, LongReportRunsOverPagesWithItsHeaderRepeated) {
  const std::int64_t id = object("Garā māja");
  for (int n = 0; n < 4; ++n) {
    Worksheet w;
    w.document_id = "TN-LONG-2025-" + std::to_string(n + 1);
    w.work_date = "2025-05-1" + std::to_string(n);
    w.address = "Brīvības iela 1, Rīga";
    w.workers = Json::array({"Jānis Bērziņš", "Līga Ozola"});
    w.items = Json::array();
    // Only the second worksheet, dated 11 May, gets 40 lines, too many to share one page, so it is
    // the one that must be split and show a continued heading. The others have 8.
    const int lines = n == 1 ? 40 : 8;
    for (int k = 0; k < lines; ++k) {
      w.items.push_back(Json{
          {"code", "MN" + std::to_string(k + 1)}, {"quantity", 1 + k % 3}, {"unit_price", 12.5}, {"mechanism", false}});
    }
    w.expenses = Json::array({Json{{"description", "Materiāli"}, {"amount", 3.5}}});
    w.parameters = Json::array({1, 1, 0, 0, 21});
    ApiReply imported = post("/api/import", {{"payload", w.code()}});
    ASSERT_EQ(imported.status, 201) << imported.raw.body;
    const std::string doc = "/api/documents/" + std::to_string(imported.body["document"]["id"].get<std::int64_t>());
    ASSERT_EQ(post(doc + "/object", {{"object_id", id}, {"billing_type", "HOUSE"}}).status, 200);
    Json items = w.items;
    // The worksheet code names the field "code" while the approval record reads "service_code", so
    // the value is copied under the second key.
    for (Json& item : items) item["service_code"] = item["code"];
    const Json data = {{"work_date", w.work_date},
                       {"address", w.address},
                       {"workers", w.workers},
                       {"items", items},
                       {"expenses", w.expenses}};
    ApiReply approved = post(doc + "/approve", {{"data", data}});
    ASSERT_EQ(approved.status, 200) << approved.raw.body;
  }
  finish(id);
  ApiReply made = post(path(id, "/work-details-pdf"));
  ASSERT_EQ(made.status, 200) << made.raw.body;
  ASSERT_EQ(made.body["pdfs"].size(), 1u);
  const fs::path file = root() / made.body["pdfs"][0]["path"].get<std::string>();
  std::smatch pages_match;
  const std::string info = pdf_info(file);
  ASSERT_TRUE(std::regex_search(info, pages_match, std::regex(R"(Pages:\s+(\d+))")));
  const int pages = std::stoi(pages_match.str(1));
  // The real check on length. The count passed to expect_sound_pdf below was read from this same
  // file, so it cannot show that the report is too short.
  EXPECT_GE(pages, 3);
  expect_sound_pdf(file, "Veikto darbu detalizācija — Mājas rēķins", pages);
  render(file, "long-report");

  // Every page that shows work rows has the header above them; the code line under a name never changes page.
  const auto words = pdf_words(file);
  for (int page = 1; page <= pages; ++page) {
    // Stands for "no code found on this page". Positions grow downwards, so the smallest y_min is
    // the topmost code. A page that keeps the start value shows no work rows, for example one with
    // only totals, and needs no header.
    double first_code = 1e9;
    for (const auto& w : words) {
      if (w.page == page && std::regex_match(w.text, std::regex("MN\\d+"))) first_code = std::min(first_code, w.y_min);
    }
    if (first_code == 1e9) continue;
    auto headers = words_named(words, "Pakalpojums", page);
    ASSERT_FALSE(headers.empty()) << "page " << page;
    EXPECT_LT(headers.front().y_max, first_code) << "page " << page;
  }
  const std::string text = pdf_text(file);
  // Each worksheet's heading once, and again, marked as continued, on each page that a split worksheet runs on.
  EXPECT_EQ(count_of(text, "darba lapa · ") - count_of(text, " (turpinājums)"), 4u);
  EXPECT_GE(count_of(text, "2. darba lapa · 11.05.2025 · TN-LONG-2025-2 · Rev.1 (turpinājums)"), 1u);
  // With three pages this searches for " lapa 3". Worksheet headings cannot match, because they
  // put the number before the word, as in "2. darba lapa".
  EXPECT_EQ(text.find(" lapa " + std::to_string(pages)), std::string::npos);  // no page numbers
}

TEST_F(WorkDetails, PeriodicObjectNeedsItsPreparedPeriod) {
  // Set directly in the database before the period is prepared, so that preparing it covers May
  // 2025 whatever the date on which the test runs.
  sql("UPDATE accounting_period_settings SET date_from = '2025-05-01', date_to = '2025-05-31' WHERE id = 1");
  const std::int64_t id = object("Periodiskā māja", "Periodisks");
  work(id, "2025-05-06", 10);
  // For a periodic object, preparing the period takes the place of finish(): the same request is
  // refused before that action and succeeds after it, with no status change in between.
  expect_error(post(path(id, "/work-details-pdf")), 400, std::string(documents::WORK_DETAILS_NOT_FINISHED));
  ASSERT_EQ(post(path(id, "/period-action"), {{"action", "prepare"}}).status, 200);
  ApiReply made = post(path(id, "/work-details-pdf"));
  ASSERT_EQ(made.status, 200) << made.raw.body;
  const std::string name = made.body["pdfs"][0]["filename"].get<std::string>();
  EXPECT_NE(name.find("_DARBU-DETALIZACIJA-MAJAS-REKINS_2025-05_"), std::string::npos) << name;
  const fs::path file = root() / made.body["pdfs"][0]["path"].get<std::string>();
  expect_sound_pdf(file, "Veikto darbu detalizācija — Mājas rēķins", 1);
  // The only work is dated 6 May, so this range can come only from the period and not from the
  // dates of the works.
  EXPECT_NE(pdf_text(file).find("01.05.2025 - 31.05.2025"), std::string::npos) << pdf_text(file);
  EXPECT_EQ(get(made.body["pdfs"][0]["url"].get<std::string>()).status, 200);
}

}  // namespace
}  // namespace oske::e2e
