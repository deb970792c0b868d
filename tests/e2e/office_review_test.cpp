// A clerk's day over the real server: a worksheet approves as imported whatever coefficients its code carries,
// values the office cannot take name their field and are known from the import on, impossible dates are refused
// with nothing stored, and the edit log says what each correction changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/objects/objects_messages.h"
#include "server/office/office_messages.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/app_server_test.h"

namespace oske::e2e {
namespace {

// Each test imports a worksheet over HTTP, takes its editable form from the office route, changes
// that form or leaves it alone, and posts it back to preview, save or approve. The replies are
// checked for exact amounts and messages, and refusals are also checked against database rows read
// before and after. The helpers carry the worksheet's id between these steps, and an import has to
// come first because the server hands out that id.
class OfficeReview : public AppServerTest {
 protected:
  // Takes the worksheet by value and overwrites its document id and work date, so a date set by
  // the caller is lost. Failures use EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::int64_t import(Worksheet w) {
    // The increment happens here and the next line reads the result, so the two lines cannot be
    // swapped. The first import of a test becomes number 1, dated 2025-04-01.
    w.document_id = "TN-OR-2025-" + std::to_string(++sequence_);
    w.work_date = "2025-04-" + std::string(sequence_ < 10 ? "0" : "") + std::to_string(sequence_);
    ApiReply r = post("/api/import", {{"payload", w.code()}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["document"]["id"].get<std::int64_t>();
  }
  // The ASSERTs end only this helper, not the test that called it; after a failure here the caller
  // still runs on with an unassigned worksheet.
  void assign_to_new_object(std::int64_t doc) {
    ApiReply obj = post("/api/objects",
                        {{"name", "Māja " + std::to_string(doc)}, {"address", "Rīga"}, {"object_type", "Gabaldarbs"}});
    ASSERT_EQ(obj.status, 201) << obj.raw.body;
    ApiReply link = post(path(doc, "/object"), {{"object_id", obj.body["object"]["id"]}, {"billing_type", "HOUSE"}});
    ASSERT_EQ(link.status, 200) << link.raw.body;
  }
  static std::string path(std::int64_t doc, const std::string& rest = "") {
    return "/api/documents/" + std::to_string(doc) + rest;
  }
  Json editable(std::int64_t doc) { return get(path(doc, "/office")).body["original"]; }
  // A snapshot of what the office side keeps for one worksheet: its office copy, edit log,
  // approved works and state. Two snapshots compare equal only if no row was added, removed or
  // altered in the selected columns, which is how the tests show that a refusal stored nothing.
  Json stored(std::int64_t doc) {
    const std::string k = std::to_string(doc);
    return Json{{"office", rows("SELECT * FROM document_office_state WHERE document_id = " + k)},
                {"log", rows("SELECT * FROM document_edit_log WHERE document_id = " + k)},
                {"works", rows("SELECT * FROM approved_works WHERE canonical_document_id = " + k)},
                {"state", rows("SELECT lifecycle_state, status FROM documents WHERE id = " + k)}};
  }

  // Gives each import of a test its own id and date. It doubles as the day of April, so one test
  // can import at most 30 worksheets before the date stops existing. GoogleTest builds a new
  // fixture for each test, so counting restarts.
  int sequence_ = 0;
};

// The calculation reads a number 0 as "no coefficient" (1) and the text "0" as zero; for the transport
// coefficient the two give different totals, which the editable form must carry over unchanged.
TEST_F(OfficeReview, ImportedCoefficientsApproveUnchangedWithTheImportedTotal) {
  // Coefficients come as numbers, as text and as text with a decimal comma. The row with 1.1 also
  // pins the rounding: 10.01 × 1.1 = 11.011 is expected as 11.02, up to the next cent and not to
  // the nearest. Number 0 leaves 10.01 as it is, while "0" and "0,0" bring it to 0.
  const struct {
    Json work;
    Json transport;
    double transport_amount;  // of a transport price of 10.01
  } cases[] = {
      {0, 1, 10.01},   {"0", 1, 10.01}, {1.2, 1, 10.01}, {1, 0, 10.01},       {1, "0", 0.0},
      {1, 1.1, 11.02}, {0, 0, 10.01},   {"0", "0", 0.0}, {"1,5", "0,0", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("work " + c.work.dump() + ", transport " + c.transport.dump());
    Worksheet w;
    w.items = Json::array({{{"code", "MN4.1"}, {"quantity", 2}, {"unit_price", 12.5}, {"mechanism", true}}});
    // The values are positional: work coefficient, transport coefficient and transport price come
    // first, and the VAT rate in percent is last.
    w.parameters = Json::array({c.work, c.transport, 10.01, 6, 21});
    const std::int64_t doc = import(w);
    const Json imported = get(path(doc)).body["document"];
    ASSERT_EQ(imported["transport_amount"], c.transport_amount);
    assign_to_new_object(doc);
    EXPECT_EQ(get(path(doc, "/approval")).body["blockers"], Json::array());

    // The form is posted back untouched, so any difference in the totals below comes from the
    // conversion between the imported worksheet and the office form.
    const Json form = editable(doc);
    ApiReply preview = post(path(doc, "/office-preview"), {{"data", form}});
    ASSERT_EQ(preview.status, 200) << preview.raw.body;
    EXPECT_EQ(preview.body["data"]["calculations"]["total"], imported["total"]);
    ApiReply approved = post(path(doc, "/approve"), {{"data", form}});
    ASSERT_EQ(approved.status, 200) << approved.raw.body;
    EXPECT_EQ(approved.body["office"]["total"], imported["total"]);
    const Json data = approved.body["office"]["data"];
    EXPECT_EQ(data["calculations"]["transport_amount"], c.transport_amount);
    EXPECT_EQ(data["calculations"]["work_coefficient_amount"], imported["work_coefficient_amount"]);

    // The stored office record reads back to the same total: saving it again changes nothing of the money.
    ApiReply again = post(path(doc, "/office-preview"), {{"data", data}});
    ASSERT_EQ(again.status, 200) << again.raw.body;
    EXPECT_EQ(again.body["data"]["calculations"], data["calculations"]);
  }
}

TEST_F(OfficeReview, RefusedValuesNameTheirField) {
  const std::int64_t doc = import(Worksheet{});
  const Json form = editable(doc);
  const Json unchanged = stored(doc);
  const struct {
    const char* pointer;
    Json value;
    const char* message;
  } cases[] = {
      {"/work_coefficient", -1, office::WORK_COEFFICIENT_NEGATIVE.data()},
      {"/transport_coefficient", "-0,5", office::TRANSPORT_COEFFICIENT_NEGATIVE.data()},
      {"/transport_price", -1, office::TRANSPORT_PRICE_NEGATIVE.data()},
      {"/mechanism_rate", -6, office::MECHANISM_RATE_NEGATIVE.data()},
      {"/vat_rate", "-21", office::VAT_RATE_NEGATIVE.data()},
      {"/work_coefficient", "x", "Nederīga skaitliska darba koeficients."},
  };
  for (const auto& c : cases) {
    // Every case starts from a clean copy of the form, so exactly one field is wrong and the
    // message can be tied to it.
    Json data = form;
    data[Json::json_pointer(c.pointer)] = c.value;
    for (const char* route : {"/office-preview", "/office"}) {
      ApiReply r = post(path(doc, route), {{"data", data}});
      EXPECT_EQ(r.status, 400) << c.pointer << route;
      EXPECT_EQ(r.body["error"], c.message) << c.pointer << route;
    }
  }
  // One comparison covers all twelve refused posts, six values on two routes; a trace left by any
  // of them would show here.
  EXPECT_EQ(stored(doc), unchanged);
}

TEST_F(OfficeReview, ImpossibleDatesAreRefusedAndNothingIsStored) {
  const std::int64_t doc = import(Worksheet{});
  assign_to_new_object(doc);
  const Json form = editable(doc);
  const Json unchanged = stored(doc);
  // All are well formed as year-month-day, so only a calendar check can refuse them: days past the
  // end of the month, 29 February in a common year, month 13, and month or day zero.
  for (const char* date : {"2026-02-31", "2025-02-29", "2026-13-01", "2026-00-10", "2026-04-31", "2026-01-00"}) {
    Json data = form;
    data["work_date"] = date;
    for (const char* route : {"/office-preview", "/office", "/approve"}) {
      ApiReply r = post(path(doc, route), {{"data", data}});
      EXPECT_EQ(r.status, 400) << date << route;
      EXPECT_EQ(r.body["error"], std::string(office::DATE_NOT_IN_CALENDAR)) << date << route;
    }
  }
  // Has to run before the leap-day save below, which does write to these rows.
  EXPECT_EQ(stored(doc), unchanged);
  // The counterpart to the refused 2025-02-29: 2024 is a leap year, so the same day must be
  // accepted and stored.
  Json leap = form;
  leap["work_date"] = "2024-02-29";
  ApiReply saved = post(path(doc, "/office"), {{"data", leap}});
  ASSERT_EQ(saved.status, 200) << saved.raw.body;
  EXPECT_EQ(saved.body["office"]["work_date"], "2024-02-29");
}

// A negative quantity or expense passes the import; the office copy would refuse it, so the worksheet says so
// from the start and an approval of it as imported is refused with the same words, storing nothing.
TEST_F(OfficeReview, BlockersKnownAtImportAreShownAtOnce) {
  const struct {
    Json items;
    Json expenses;
    const char* message;
  } cases[] = {
      {Json::array({{{"code", "MN4.1"}, {"quantity", -2}, {"unit_price", 12.5}, {"mechanism", false}}}), Json::array(),
       "Darba ieraksta #1 daudzumam jābūt lielākam par 0."},
      {Json::array({{{"code", "MN4.1"}, {"quantity", 2}, {"unit_price", -1}, {"mechanism", false}}}), Json::array(),
       "Darba ieraksta #1 cena nedrīkst būt negatīva."},
      {Worksheet{}.items, Json::array({{{"description", "Degviela"}, {"amount", -5}}}),
       "Citu izdevumu ieraksta #1 summa nedrīkst būt negatīva."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Worksheet w;
    w.items = c.items;
    w.expenses = c.expenses;
    const std::int64_t doc = import(w);
    assign_to_new_object(doc);
    // The blocker list carries the prefix in front of the message, while the error of the refused
    // approval further down is the bare message.
    const std::string blocker = std::string(std::string(office::DATA_BLOCKER_PREFIX)) + c.message;
    // Compares the whole list, so the bad value must be the only blocker once an object is
    // assigned.
    EXPECT_EQ(get(path(doc, "/approval")).body["blockers"], Json::array({blocker}));

    const Json unchanged = stored(doc);
    ApiReply refused = post(path(doc, "/approve"), {{"data", editable(doc)}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], c.message);
    EXPECT_EQ(stored(doc), unchanged);

    // Once corrected and saved, the blocker is gone.
    Json fixed = editable(doc);
    // The office form calls the code "service_code", where the imported items call it "code".
    // Items and expenses are both replaced, so the same correction serves all three cases.
    fixed["items"] = Json::array({{{"service_code", "MN4.1"}, {"quantity", 2}, {"unit_price", 12.5}}});
    fixed["expenses"] = Json::array();
    ASSERT_EQ(post(path(doc, "/office"), {{"data", fixed}}).status, 200);
    EXPECT_EQ(get(path(doc, "/approval")).body["blockers"], Json::array());
  }
}

TEST_F(OfficeReview, ApprovalStatusNamesTheClosedPeriod) {
  const std::int64_t doc = import(Worksheet{});
  // Before the worksheet has an object there is no period to be closed, so the lock is null.
  EXPECT_TRUE(get(path(doc, "/approval")).body["period_lock"].is_null());
  ApiReply obj =
      post("/api/objects", {{"name", "Periodiskā māja"}, {"address", "Rīga"}, {"object_type", "Periodisks"}});
  ASSERT_EQ(obj.status, 201) << obj.raw.body;
  const std::int64_t object_id = obj.body["object"]["id"];
  ASSERT_EQ(post(path(doc, "/object"), {{"object_id", object_id}, {"billing_type", "HOUSE"}}).status, 200);
  // The period is written straight into the table once the assignment has gone through. The
  // worksheet is dated 2025-04-01, the period's first day, so this also checks that the start date
  // counts as inside.
  sql("INSERT INTO object_periods (object_id, date_from, date_to, state, invoice_batch) VALUES (" +
      std::to_string(object_id) + ", '2025-04-01', '2025-04-30', 'SUBMITTED', 0)");
  const Json status = get(path(doc, "/approval")).body;
  const std::string closed = std::string(objects::WORK_DATE_PERIOD_CLOSED);
  EXPECT_EQ(status["period_lock"], closed);
  // Looks for the message among the blockers instead of comparing the list, so other blockers may
  // stand beside it.
  EXPECT_NE(std::find(status["blockers"].begin(), status["blockers"].end(), Json(closed)), status["blockers"].end());
}

TEST_F(OfficeReview, EditLogSaysWhatChanged) {
  const std::int64_t doc = import(Worksheet{});
  Json data = editable(doc);
  data["work_date"] = "2025-05-20";
  // Quantity and expense amount are sent as text, the latter with a decimal comma; the log is
  // expected to show them as the numbers 3.0 and 4.5.
  data["items"][0]["quantity"] = "3";
  data["expenses"] = Json::array({{{"description", "Degviela"}, {"amount", "4,50"}}});
  ASSERT_EQ(post(path(doc, "/office"), {{"data", data}}).status, 200);
  // Continues from the same form that was just saved, so the second log entry should hold only the
  // address, the added item and the total that follows from them.
  data["address"] = "Brīvības iela 14, Rīga";
  data["items"].push_back({{"service_code", "mn9"}, {"quantity", 1}, {"unit_price", 2}});
  ApiReply second = post(path(doc, "/office"), {{"data", data}});
  ASSERT_EQ(second.status, 200) << second.raw.body;

  // Newest first: index 0 is the second save and index 1 the first. Positions inside the changes
  // count from 1, so items[0] is logged as position 1.
  const Json history = second.body["office"]["history"];
  ASSERT_EQ(history.size(), 2u);
  // The first correction against the imported worksheet: 2 × 12.50 + 0 → 3 × 12.50 + 4.50, VAT 21 %.
  EXPECT_EQ(history[1]["changes"], Json::parse(R"([
    {"field": "work_date", "position": null, "before": "2025-04-01", "after": "2025-05-20"},
    {"field": "quantity", "position": 1, "before": 2.0, "after": 3.0},
    {"field": "expense", "position": 1, "before": null, "after": {"description": "Degviela", "amount": 4.5}},
    {"field": "total", "position": null, "before": 30.25, "after": 50.82}])"));
  // The total is 3 × 12.50 + 4.50 + 1 × 2.00 = 44.00, with 21 % VAT 53.24. The code sent as "mn9"
  // is logged in capitals, and the mechanism flag left out of the form is logged as false.
  EXPECT_EQ(history[0]["changes"], Json::parse(R"([
    {"field": "address", "position": null, "before": "Brīvības iela 12, Rīga", "after": "Brīvības iela 14, Rīga"},
    {"field": "item", "position": 2, "before": null,
     "after": {"code": "MN9", "quantity": 1.0, "unit_price": 2.0, "mechanism": false}},
    {"field": "total", "position": null, "before": 50.82, "after": 53.24}])"));
}

}  // namespace
}  // namespace oske::e2e
