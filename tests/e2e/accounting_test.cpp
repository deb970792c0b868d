// Object accounting over the real server: worksheets imported, assigned and approved through the API, the object
// finished, its accounting set drawn (every PDF checked with poppler), served and handed over; the refusals with
// what they leave behind; manifest paths that leave the root; a periodic period generated twice.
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
using documents::testing::expect_sound_pdf;
using documents::testing::pdf_text;

// Drives a server through its API and looks at the two things a request can leave behind: rows,
// through state(), and files, through pdfs_on_disk(). The helpers bring an object to the point a
// test starts from: object(), then approved_work() for each worksheet, then finish() for
// piecework.
class Accounting : public AppServerTest {
 protected:
  Json state() {
    Json all = Json::object();
    for (const char* table : {"objects", "object_periods", "object_period_history"}) {
      all[table] = rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    }
    return all;
  }

  std::int64_t object(const std::string& name, const std::string& type = "Gabaldarbs",
                      const std::string& address = "Ķēniņu iela 12, Rīga") {
    ApiReply r = post("/api/objects", {{"name", name}, {"address", address}, {"object_type", type}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["object"]["id"].get<std::int64_t>();
  }

  // A worksheet imported, assigned and approved with one line at `price`; its row id.
  std::int64_t approved_work(std::int64_t obj, const std::string& date, double price, const std::string& type = "HOUSE",
                             const std::string& recipient = "") {
    Worksheet w;
    // The pre-increment gives the first worksheet of a test TN-ACC-2025-1 and the next one
    // TN-ACC-2025-2, so no two imports in a test share a document id.
    w.document_id = "TN-ACC-2025-" + std::to_string(++sequence_);
    w.work_date = date;
    w.parameters = Json::array({1, 1, 0, 0, 21});
    ApiReply imported = post("/api/import", {{"payload", w.code()}});
    EXPECT_EQ(imported.status, 201) << imported.raw.body;
    const std::int64_t doc = imported.body["document"]["id"].get<std::int64_t>();
    ApiReply linked =
        post(doc_path(doc, "/object"), {{"object_id", obj}, {"billing_type", type}, {"billing_recipient", recipient}});
    EXPECT_EQ(linked.status, 200) << linked.raw.body;
    // The price reaches the server only here, with the approval; the worksheet code imported above
    // is built without it.
    Json data = {{"work_date", date},
                 {"address", "Ķēniņu iela 12, Rīga"},
                 {"workers", Json::array({"Jānis Bērziņš"})},
                 {"items", Json::array({{{"service_code", "MN4.1"}, {"quantity", 2}, {"unit_price", price}}})}};
    ApiReply ok = post(doc_path(doc, "/approve"), {{"data", data}});
    EXPECT_EQ(ok.status, 200) << ok.raw.body;
    return doc;
  }

  static std::string doc_path(std::int64_t doc, const std::string& rest) {
    return "/api/documents/" + std::to_string(doc) + rest;
  }
  static std::string path(std::int64_t id, const std::string& rest = "") {
    return "/api/objects/" + std::to_string(id) + rest;
  }
  static void expect_error(const ApiReply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.raw.body;
    EXPECT_EQ(r.body, Json({{"error", message}})) << r.raw.body;
  }
  // The plain HTML error page: no JSON body.
  static void expect_plain(const ApiReply& r, int status) {
    EXPECT_EQ(r.status, status) << r.raw.body;
    EXPECT_TRUE(r.body.is_null()) << r.raw.body;
  }
  void finish(std::int64_t id) {
    ApiReply r = post(path(id, "/status"), {{"status", "Pabeigts"}});
    // ASSERT leaves only this helper; a test goes on after a failed finish() and may show the
    // failure again in its later checks.
    ASSERT_EQ(r.status, 200) << r.raw.body;
  }
  std::vector<fs::path> pdfs_on_disk() {
    std::vector<fs::path> out;
    // Before a set is drawn the folder may be missing, and the iterator would throw on it.
    if (!fs::exists(root() / "data" / "accounting")) return out;
    for (const auto& e : fs::recursive_directory_iterator(root() / "data" / "accounting")) {
      if (e.is_regular_file()) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  int sequence_ = 0;
};

// Four works make three PDFs: both HOUSE works share one, and each individual recipient gets a
// separate one. The recipient beginning with a capital B is added before the one beginning with a
// small a, while the set is expected the other way round, so the order is neither that of adding
// nor plain byte order, which would put B before a.
TEST_F(Accounting, PieceworkSetFromApprovalToHandOver) {
  const std::int64_t id = object("Ozolu nams");
  approved_work(id, "2025-05-06", 12.5);
  approved_work(id, "2025-05-07", 10, "INDIVIDUAL", "Bērziņš");
  approved_work(id, "2025-05-08", 7.25, "INDIVIDUAL", "aboliņa");
  approved_work(id, "2025-05-20", 4, "HOUSE");

  // Not finished yet: both refused, nothing written.
  const Json before = state();
  expect_error(post(path(id, "/accounting-pdf")), 400, std::string(documents::ACCOUNTING_PDF_NOT_FINISHED));
  expect_error(post(path(id, "/accounting-submit")), 400, std::string(objects::SUBMIT_NOT_FINISHED));
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(pdfs_on_disk().empty());
  expect_error(get(path(id, "/accounting-pdf")), 404, std::string(objects::PDF_NOT_FOUND));

  finish(id);
  expect_error(post(path(id, "/accounting-submit")), 400, std::string(objects::SUBMIT_NO_PDFS));

  // A body that is not an object makes no set.
  for (const Json& body : {Json::array(), Json::array({Json{{"period_id", nullptr}}}), Json("x"), Json(5)}) {
    EXPECT_EQ(post(path(id, "/accounting-pdf"), body).status, 500) << body.dump();
  }
  EXPECT_TRUE(pdfs_on_disk().empty());

  ApiReply made = post(path(id, "/accounting-pdf"), {{"period_id", nullptr}});
  ASSERT_EQ(made.status, 200) << made.raw.body;
  EXPECT_EQ(made.body["ok"], true);
  EXPECT_EQ(made.body["pdf_url"], path(id, "/accounting-pdf"));
  const Json& record = made.body["object"];
  EXPECT_EQ(record["accounting_status"], "Gatavs rēķinam");
  EXPECT_EQ(made.body["pdfs"], record["accounting_pdfs"]);
  const Json& pdfs = made.body["pdfs"];
  ASSERT_EQ(pdfs.size(), 3u);
  const std::string code = record["object_code"].get<std::string>();
  // Each pair is the file name part and the label. The file name part loses its Latvian marks, so
  // ņ becomes n and ē becomes e, while the label keeps them.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"MAJAS-REKINS", "Mājas rēķins"},
      {"INDIVIDUALS-abolina", "Individuālais rēķins — aboliņa"},
      {"INDIVIDUALS-Berzins", "Individuālais rēķins — Bērziņš"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& entry = pdfs[i];
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(entry["label"], expected[i].second);
    // For i = 0 the pattern asks for the object code, _MAJAS-REKINS_2025-05_, twenty digits, an
    // underscore, eight hexadecimal digits and _01.pdf; the last number is the position counted
    // from 1, while the url below counts from 0.
    const std::regex name(code + "_" + expected[i].first + "_2025-05_\\d{20}_[0-9a-f]{8}_0" + std::to_string(i + 1) +
                          "\\.pdf");
    EXPECT_TRUE(std::regex_match(entry["filename"].get<std::string>(), name));
    EXPECT_EQ(entry["path"], "data/accounting/2025/05/" + entry["filename"].get<std::string>());
    EXPECT_EQ(entry["url"], path(id, "/accounting-pdfs/" + std::to_string(i)));
    EXPECT_EQ(entry["exists"], true);
    const fs::path file = root() / entry["path"].get<std::string>();
    expect_sound_pdf(file, expected[i].second, 1);
    documents::testing::expect_clean_layout(file);
    const std::string text = pdf_text(file);
    EXPECT_NE(text.find("Ķēniņu"), std::string::npos) << text;
    if (i == 2) {
      EXPECT_NE(text.find("Bērziņš"), std::string::npos) << text;
    }
  }
  // The object also keeps the path of the first entry by itself, which the route without a
  // position serves.
  EXPECT_EQ(record["accounting_pdf"], pdfs[0]["path"]);
  EXPECT_EQ(record["accounting_pdf_ready"], true);

  // The stored manifest: the five keys in order, ", " and ": ", UTF-8 as itself.
  const std::string stored = rows("SELECT accounting_pdfs FROM objects")[0]["accounting_pdfs"].get<std::string>();
  const std::string head = "[{\"kind\": \"HOUSE\", \"recipient\": \"\", \"label\": \"Mājas rēķins\", \"path\": ";
  EXPECT_EQ(stored.substr(0, head.size()), head);
  EXPECT_NE(stored.find("\"kind\": \"INDIVIDUAL\", \"recipient\": \"aboliņa\", \"label\": \"Individuālais rēķins — "
                        "aboliņa\", \"path\": \"data/accounting/2025/05/"),
            std::string::npos)
      << stored;
  // The url seen in the reply is not stored, so it has to be made when the record is read.
  EXPECT_EQ(stored.find("url"), std::string::npos);

  // Served: the first PDF as a plain file, each entry inline under its download name.
  ApiReply first = get(path(id, "/accounting-pdf"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.raw.header("Content-Type"), "application/pdf");
  EXPECT_EQ(first.raw.body.substr(0, 5), "%PDF-");
  ApiReply second = get(pdfs[1]["url"].get<std::string>());
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.raw.header("Content-Type"), "application/pdf");
  // An absent header becomes an empty string, so the checks below fail with a message instead of
  // reading an empty optional.
  const auto disposition = second.raw.header("Content-Disposition").value_or("");
  EXPECT_NE(disposition.find("inline"), std::string::npos) << disposition;
  // Built from the object's code and name, the address up to its comma, the recipient and the
  // month, with spaces turned into underscores and the Latvian marks dropped: Ozolu nams becomes
  // Ozolu_nams.
  EXPECT_NE(disposition.find("OSKE_TROMBEL_" + code + "_Ozolu_nams_Keninu_iela_12_abolina_2025-05.pdf"),
            std::string::npos)
      << disposition;
  std::ifstream in(root() / pdfs[1]["path"].get<std::string>(), std::ios::binary);
  EXPECT_EQ(second.raw.body, std::string(std::istreambuf_iterator<char>(in), {}));

  // Three entries exist, at positions 0 to 2, so 5 names none. The removal below gives the other
  // kind of 404: the entry is still recorded but its file is gone, which has its own message.
  expect_error(get(path(id, "/accounting-pdfs/5")), 404, std::string(objects::PDF_NOT_FOUND));
  expect_error(get(path(999, "/accounting-pdfs/0")), 404, std::string(objects::OBJECT_NOT_FOUND));
  fs::remove(root() / pdfs[2]["path"].get<std::string>());
  expect_error(get(path(id, "/accounting-pdfs/2")), 404, std::string(objects::PDF_FILE_NOT_FOUND));

  // Handing over needs only the recorded set; a second hand-over sets the time again.
  ApiReply handed = post(path(id, "/accounting-submit"));
  ASSERT_EQ(handed.status, 200) << handed.raw.body;
  EXPECT_EQ(handed.body["ok"], true);
  EXPECT_EQ(handed.body["object"]["accounting_status"], "Nodots grāmatvedībai");
  EXPECT_TRUE(handed.body["object"]["accounting_submitted_at"].is_string());
  EXPECT_EQ(post(path(id, "/status"), {{"status", "Arhīvs"}}).status, 200);

  // An archived object may still get a new set; the earlier files stay on disk.
  ApiReply again = post(path(id, "/accounting-pdf"));
  ASSERT_EQ(again.status, 200) << again.raw.body;
  // Three files from the first set, less the one removed above, plus three new ones: 3 - 1 + 3 =
  // 5.
  EXPECT_EQ(pdfs_on_disk().size(), 5u);
  EXPECT_EQ(again.body["object"]["accounting_status"], "Gatavs rēķinam");
}

TEST_F(Accounting, RefusedGenerationsWriteNoRow) {
  const std::int64_t empty = object("Tukšs");
  finish(empty);
  // Finished, yet without an approved work there is nothing to invoice. An unknown object is
  // answered with 400 on the posts below, where reading its PDF gives 404.
  expect_error(post(path(empty, "/accounting-pdf")), 400, std::string(documents::ACCOUNTING_PDF_NO_WORK));
  expect_error(post(path(4242, "/accounting-pdf")), 400, std::string(objects::OBJECT_NOT_FOUND));
  expect_error(post(path(4242, "/accounting-submit")), 400, std::string(objects::OBJECT_NOT_FOUND));

  // The house invoice is drawn, then the individual one does not fit on its page: the whole set is refused, the
  // house file stays on disk unrecorded.
  const std::int64_t id = object("Garais");
  approved_work(id, "2025-05-06", 5);
  const std::int64_t big = approved_work(id, "2025-05-07", 5, "INDIVIDUAL", "Liepa");
  Json lines = Json::array();
  for (int i = 0; i < 30; ++i) {
    lines.push_back({{"code", "MN4.1"}, {"quantity", 1}, {"unit_price", 1}, {"line_total", 1}, {"catalog_name", "x"}});
  }
  // The thirty lines go straight into the approved copy, which is what the drawing reads; the
  // worksheet itself is not changed.
  db([&](store::Db& c) {
    auto row = c.query_one("SELECT data_json FROM approved_works WHERE canonical_document_id = ?", big);
    Json data = Json::parse(row->text("data_json"));
    data["items"] = lines;
    c.run("UPDATE approved_works SET data_json = ? WHERE canonical_document_id = ?", data.dump(), big);
  });
  finish(id);
  const Json before = state();
  ApiReply refused = post(path(id, "/accounting-pdf"));
  EXPECT_EQ(refused.status, 400) << refused.raw.body;
  EXPECT_EQ(state(), before);
  // The first object had no work and left no file, so the one file here is the house invoice of
  // this set.
  ASSERT_EQ(pdfs_on_disk().size(), 1u);
  EXPECT_NE(pdfs_on_disk()[0].filename().string().find("_MAJAS-REKINS_"), std::string::npos);

  // A recipient that went missing after approval: the individual part is "rekins" and the label says so.
  const std::int64_t unnamed = object("Bez vārda");
  const std::int64_t doc = approved_work(unnamed, "2025-06-02", 3, "INDIVIDUAL", "Kāds");
  sql("UPDATE approved_works SET billing_recipient = '' WHERE canonical_document_id = " + std::to_string(doc));
  finish(unnamed);
  ApiReply made = post(path(unnamed, "/accounting-pdf"));
  ASSERT_EQ(made.status, 200) << made.raw.body;
  EXPECT_EQ(made.body["pdfs"][0]["label"], "Individuālais rēķins — nenorādīts saņēmējs");
  EXPECT_NE(made.body["pdfs"][0]["filename"].get<std::string>().find("_INDIVIDUALS-rekins_2025-06_"),
            std::string::npos);
}

// Bypasses generation: the files and the manifest are written by hand, with a different body in
// each file, so a reply shows which entry was served.
TEST_F(Accounting, ManifestPathsOutsideRootAreRefusedAndUrlsServeTheirOwnEntry) {
  const std::int64_t id = object("Ceļi");
  const fs::path folder = root() / "data" / "accounting" / "2025" / "05";
  fs::create_directories(folder);
  std::ofstream(folder / "a.pdf") << "%PDF-a";
  std::ofstream(folder / "b.pdf") << "%PDF-b";
  // Lies beside the root, not under it: for a root /tmp/x it is /tmp/x-outside.pdf, and the escape
  // below is ../x-outside.pdf, which leads there from the root.
  const fs::path outside = root().parent_path() / (root().filename().string() + "-outside.pdf");
  std::ofstream(outside) << "%PDF-secret";
  // The link's own path lies inside the root, so it can be refused only by following it to its
  // target.
  fs::create_symlink(outside, folder / "link.pdf");
  const std::string escape = "../" + outside.filename().string();
  // Positions 0 to 6. Entry 0 is not an object, 1 and 2 are usable, and 3 to 6 reach the same
  // outside file by a relative path, an absolute path, the link, and a path that starts in a real
  // folder. In the last, four steps up undo data/accounting/2025/05 and the fifth leaves the root.
  Json manifest = Json::array({
      "not a map",
      {{"kind", "HOUSE"}, {"path", "data/accounting/2025/05/a.pdf"}},
      {{"kind", "INDIVIDUAL"}, {"recipient", "B"}, {"path", "data/accounting/2025/05/b.pdf"}},
      {{"kind", "HOUSE"}, {"path", escape}},
      {{"kind", "HOUSE"}, {"path", outside.string()}},
      {{"kind", "HOUSE"}, {"path", "data/accounting/2025/05/link.pdf"}},
      {{"kind", "HOUSE"}, {"path", "data/accounting/2025/05/../../../../" + escape}},
  });
  db([&](store::Db& c) {
    c.run("UPDATE objects SET accounting_pdfs = ?, accounting_pdf = ? WHERE id = ?", manifest.dump(), escape, id);
  });
  const Json record = get(path(id)).body["object"];
  // Seven are stored, but the string at position 0 is left out of the record, so six remain.
  ASSERT_EQ(record["accounting_pdfs"].size(), 6u);
  // The URL of the first usable entry names its stored position 1, and serves that entry (not entry 2).
  EXPECT_EQ(record["accounting_pdfs"][0]["url"], path(id, "/accounting-pdfs/1"));
  EXPECT_EQ(get(path(id, "/accounting-pdfs/1")).raw.body, "%PDF-a");
  EXPECT_EQ(get(path(id, "/accounting-pdfs/2")).raw.body, "%PDF-b");
  expect_error(get(path(id, "/accounting-pdfs/0")), 404, std::string(objects::PDF_NOT_FOUND));
  for (std::size_t i = 3; i <= 6; ++i) {
    SCOPED_TRACE(i);
    // The record is one shorter at the front, so stored position 3 is record index 2. The outside
    // file does exist, yet the record must not say so.
    EXPECT_EQ(record["accounting_pdfs"][i - 1]["exists"], false);
    ApiReply r = get(path(id, "/accounting-pdfs/" + std::to_string(i)));
    expect_plain(r, 403);
    EXPECT_EQ(r.raw.body.find("secret"), std::string::npos);
  }
  expect_error(get(path(id, "/accounting-pdfs/7")), 404, std::string(objects::PDF_NOT_FOUND));
  // The first-PDF route: outside the root 403, a missing file the plain 404.
  expect_plain(get(path(id, "/accounting-pdf")), 403);
  sql("UPDATE objects SET accounting_pdf = 'data/accounting/2025/05/nav.pdf'");
  expect_plain(get(path(id, "/accounting-pdf")), 404);
}

TEST_F(Accounting, PeriodicSetTwiceKeepsTheFirstInHistory) {
  // Both works made below, on 6 and 9 May, fall inside these dates. The schema script has already
  // inserted the row with id 1, so an update is enough.
  sql("UPDATE accounting_period_settings SET date_from = '2025-05-01', date_to = '2025-05-31' WHERE id = 1");
  const std::int64_t id = object("Periodiskā māja", "Periodisks");
  approved_work(id, "2025-05-06", 10);
  approved_work(id, "2025-05-09", 3, "INDIVIDUAL", "Dz. 5");
  expect_error(post(path(id, "/accounting-pdf")), 400, std::string(documents::ACCOUNTING_PDF_NOT_FINISHED));
  expect_error(post(path(id, "/accounting-submit")), 400, std::string(objects::PREPARE_PERIOD_FIRST));
  // A periodic object is made ready by preparing its period instead of being set to finished; the
  // reply names the period that later requests refer to.
  ApiReply prepared = post(path(id, "/period-action"), {{"action", "prepare"}});
  ASSERT_EQ(prepared.status, 200) << prepared.raw.body;
  const std::int64_t period = prepared.body["object"]["period_id"].get<std::int64_t>();

  ApiReply first = post(path(id, "/accounting-pdf"));
  ASSERT_EQ(first.status, 200) << first.raw.body;
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM object_period_history")[0]["n"], 0);
  EXPECT_EQ(first.body["object"]["invoice_selected"], true);
  EXPECT_EQ(first.body["pdfs"][0]["url"], path(id, "/accounting-pdfs/0?period_id=" + std::to_string(period)));
  // Read before the second request, which overwrites this column; the history row is compared with
  // it.
  const std::string first_manifest = rows("SELECT pdfs FROM object_periods")[0]["pdfs"].get<std::string>();

  ApiReply second = post(path(id, "/accounting-pdf"), {{"period_id", period}});
  ASSERT_EQ(second.status, 200) << second.raw.body;
  const Json history = rows("SELECT period_id, pdfs, generated_at, submitted_at FROM object_period_history");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["pdfs"], first_manifest);
  EXPECT_EQ(history[0]["generated_at"], first.body["object"]["accounting_generated_at"]);
  const Json& earlier = second.body["object"]["invoice_history"];
  // One history row, but two earlier PDFs: the house invoice and the individual one, both from the
  // first set.
  ASSERT_EQ(earlier.size(), 2u);
  EXPECT_EQ(earlier[1]["label"], "Individuālais rēķins — Dz. 5");
  // The replaced set stays readable: its files are kept and its url still answers.
  ApiReply old = get(earlier[0]["url"].get<std::string>());
  EXPECT_EQ(old.status, 200);
  EXPECT_EQ(old.raw.header("Content-Type"), "application/pdf");

  // The current period's first PDF, and the hand-over of the period.
  EXPECT_EQ(get(path(id, "/accounting-pdf")).raw.header("Content-Type"), "application/pdf");
  ApiReply submitted = post(path(id, "/accounting-submit"), {{"period_id", period}});
  ASSERT_EQ(submitted.status, 200) << submitted.raw.body;
  EXPECT_EQ(submitted.body["object"]["period_state"], "SUBMITTED");
  EXPECT_EQ(submitted.body["object"]["accounting_status"], "Nodots grāmatvedībai");
  // Once handed over, the period takes no further set, unlike the piecework object above, which
  // gets a new one even after its hand-over.
  expect_error(post(path(id, "/accounting-pdf"), {{"period_id", period}}), 400,
               std::string(documents::ACCOUNTING_PDF_NOT_FINISHED));
  expect_error(post(path(id, "/accounting-pdf"), {{"period_id", 999}}), 400, std::string(objects::PERIOD_NOT_FOUND));
  // The same unknown period is a 400 when posting and a 500 when reading, with the same message.
  expect_error(get(path(id, "/accounting-pdfs/0?period_id=999")), 500, std::string(objects::PERIOD_NOT_FOUND));
}

}  // namespace
}  // namespace oske::e2e
