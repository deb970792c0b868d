/*
 * Runs the office record's validation and catalog refresh through their public functions, against
 * a store where a test inserts the catalog rows it needs. The refusal tests take a valid record,
 * spoil it at a JSON pointer and compare the message or the field name carried by the
 * ValidationError. Another test passes whole records with competing faults to pin the order of the
 * checks. The rest compare accepted or refreshed records as exact text or value by value, so a
 * change of key order, rounding or defaults shows up here. Pointers count entries from 0, messages
 * and field names from 1.
 */
#include "server/office/office_data.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common_core/core/core_messages.h"
#include "common_core/core/errors.h"
#include "server/office/office_messages.h"
#include "server/store/store_test_support.h"

namespace oske::office {
namespace {

using store::testing::AppTest;

// A valid edited record in the editable form's shape; each case below spoils one thing.
Json valid_input() {
  // The code is in lower case on purpose: the built record must show it as MN4.1. The one item
  // comes to 2 × 12.5 = 25, the base of the sums expected when the parameters are left out. A
  // change to these values shifts expectations in several tests.
  return Json::parse(R"({
    "work_date": "2025-05-06", "address": "Brīvības iela 12, Rīga", "workers": ["Jānis Ozols"],
    "items": [{"service_code": "mn4.1", "quantity": 2, "unit_price": 12.5, "mechanism": false}],
    "expenses": [], "work_coefficient": 1, "transport_coefficient": 1, "transport_price": 0,
    "mechanism_rate": 6, "vat_rate": 21})");
}

// The tests need the store even when they insert nothing, because the validation reads the catalog
// on its own connection and not on one passed in.
class OfficeDataTest : public AppTest {
 protected:
  // The code is stored exactly as given, so a test can make its case differ from the record's. The
  // unit is fixed at m2, which the expected texts below repeat as catalog_unit.
  void add_catalog_item(const std::string& code, const std::string& name, double price, bool active = true) {
    with([&](store::Db& db) {
      db.run(
          "INSERT INTO catalog (code, name, unit, price, active, created_at, updated_at) "
          "VALUES (?, ?, 'm2', ?, ?, '2025-01-01T00:00:00', '2025-01-01T00:00:00')",
          code, name, price, active);
    });
  }
};

// Turns the outcome into a text that can be compared directly. An exception of another type is not
// caught here and fails the running test.
std::string refusal(const Json& data) {
  try {
    validate_office_data(data);
  } catch (const ValidationError& e) {
    return e.what();
  }
  // Equals none of the expected messages, so a record that passes by mistake shows up as a
  // mismatch beside the message that was due.
  return "(accepted)";
}

// Each case changes the valid record at one path (a JSON pointer; "" replaces the whole record, a null
// `value` with `remove` removes the key) and expects the message of the first failing check.
TEST_F(OfficeDataTest, RefusesEachCheckWithItsMessage) {
  const struct {
    const char* pointer;
    const char* value;  // JSON text
    bool remove;
    // An owned string, because number_invalid builds its texts at run time. The constants are
    // passed through data(), which works since each views a whole string literal and so ends in a
    // null character; a view of part of a text could not be passed this way.
    std::string message;
  } cases[] = {
      {"", "[]", false, OFFICE_DATA_INVALID.data()},
      {"", "null", false, OFFICE_DATA_INVALID.data()},
      {"/work_date", "\"2025-5-06\"", false, DATE_FORM.data()},
      {"/work_date", "\"06.05.2025\"", false, DATE_FORM.data()},
      {"/work_date", "null", true, DATE_FORM.data()},
      {"/work_date", "\"２０２５-05-06\"", false, DATE_FORM.data()},  // digits are ASCII
      {"/address", "\" \\t \"", false, ADDRESS_REQUIRED.data()},
      {"/address", "null", false, ADDRESS_REQUIRED.data()},
      {"/workers", "\"Jānis\"", false, WORKERS_NOT_LIST.data()},
      {"/workers", "{\"a\": 1}", false, WORKERS_NOT_LIST.data()},
      {"/workers", "[]", false, WORKERS_REQUIRED.data()},
      {"/workers", "\"\"", false, WORKERS_REQUIRED.data()},
      {"/workers", "null", true, WORKERS_REQUIRED.data()},
      {"/workers", "[\" \", null, \"\"]", false, WORKERS_REQUIRED.data()},
      {"/items", "[]", false, ITEMS_REQUIRED.data()},
      {"/items", "{\"service_code\": \"A\"}", false, ITEMS_REQUIRED.data()},
      {"/items/0", "\"MN4.1\"", false, "Nederīgs darba ieraksts #1."},
      {"/items/1", "[\"A\", 1, 1, 0]", false, "Nederīgs darba ieraksts #2."},
      {"/items/0/service_code", "\"  \"", false, "Darba ierakstam #1 trūkst pakalpojuma koda."},
      {"/items/0/service_code", "null", true, "Darba ierakstam #1 trūkst pakalpojuma koda."},
      {"/items/0/quantity", "null", true, core::number_invalid("daudzums 1")},
      {"/items/0/quantity", "true", false, core::number_invalid("daudzums 1")},
      {"/items/0/quantity", "\"NaN\"", false, core::number_invalid("daudzums 1")},
      {"/items/0/quantity", "\"Infinity\"", false, core::number_invalid("daudzums 1")},
      {"/items/0/quantity", "\"1,5,0\"", false, core::number_invalid("daudzums 1")},
      {"/items/0/quantity", "\"1.5,0\"", false, core::number_invalid("daudzums 1")},
      {"/items/0/quantity", "\"2 €\"", false, core::number_invalid("daudzums 1")},
      {"/items/0/unit_price", "\"abc\"", false, core::number_invalid("cena 1")},
      {"/items/0/quantity", "0", false, "Darba ieraksta #1 daudzumam jābūt lielākam par 0."},
      {"/items/0/quantity", "\"-1\"", false, "Darba ieraksta #1 daudzumam jābūt lielākam par 0."},
      {"/items/0/unit_price", "-0.01", false, "Darba ieraksta #1 cena nedrīkst būt negatīva."},
      {"/expenses", "\"x\"", false, EXPENSES_NOT_LIST.data()},
      {"/expenses/0", "\"Degviela\"", false, "Nederīgs citu izdevumu ieraksts #1."},
      {"/expenses/0", "{\"description\": \"\"}", false, core::number_invalid("citu izdevumu summa 1")},
      {"/expenses/0", "{\"description\": \" \", \"amount\": 5}", false,
       "Citu izdevumu ierakstam #1 vajadzīgs apraksts."},
      {"/expenses/0", "{\"description\": \"Degviela\", \"amount\": \"-2\"}", false,
       "Citu izdevumu ieraksta #1 summa nedrīkst būt negatīva."},
      {"/work_coefficient", "null", false, core::number_invalid(WORK_COEFFICIENT_LABEL)},
      {"/transport_coefficient", "\"x\"", false, core::number_invalid(TRANSPORT_COEFFICIENT_LABEL)},
      {"/transport_price", "[]", false, core::number_invalid(TRANSPORT_PRICE_LABEL)},
      {"/mechanism_rate", "\"\"", false, core::number_invalid(MECHANISM_RATE_LABEL)},
      {"/vat_rate", "null", false, core::number_invalid(VAT_RATE_LABEL)},
      {"/work_date", "\"2026-02-31\"", false, DATE_NOT_IN_CALENDAR.data()},
      {"/work_date", "\"2025-02-29\"", false, DATE_NOT_IN_CALENDAR.data()},
      {"/work_date", "\"2026-13-01\"", false, DATE_NOT_IN_CALENDAR.data()},
      {"/work_date", "\"2026-00-10\"", false, DATE_NOT_IN_CALENDAR.data()},
      {"/work_coefficient", "-1", false, WORK_COEFFICIENT_NEGATIVE.data()},
      {"/transport_coefficient", "\"-0,1\"", false, TRANSPORT_COEFFICIENT_NEGATIVE.data()},
      {"/transport_price", "-1", false, TRANSPORT_PRICE_NEGATIVE.data()},
      {"/mechanism_rate", "-6", false, MECHANISM_RATE_NEGATIVE.data()},
      {"/vat_rate", "\"-21\"", false, VAT_RATE_NEGATIVE.data()},
  };
  for (const auto& c : cases) {
    // A new copy for each case, so that one case's damage cannot cause the refusal expected of the
    // next.
    Json data = valid_input();
    const Json::json_pointer at(c.pointer);
    if (c.remove) {
      // Erasing needs the parent object and the last key separately: /items/0/quantity removes
      // quantity from /items/0, and /work_date removes it from the root. A removed key is not the
      // same as a null one: a missing coefficient takes its default, while a null one is refused.
      data[at.parent_pointer()].erase(at.back());
    } else {
      // Assigning through a pointer also creates what is not there yet: /items/1 adds a second
      // entry behind the valid first one, which is why its message says #2. The empty pointer is
      // the root, so the whole record is replaced.
      data[at] = Json::parse(c.value);
    }
    EXPECT_EQ(refusal(data), c.message) << c.pointer << " = " << c.value;
  }
}

// The page marks the field a refusal names; a refusal about the whole record or a whole entry names none.
TEST_F(OfficeDataTest, NamesTheFieldOfEachRefusal) {
  // There is no remove flag here; a case only sets a value. An empty field means that the refusal
  // names no field.
  const struct {
    const char* pointer;
    const char* value;
    const char* field;
  } cases[] = {
      {"", "[]", ""},
      {"/work_date", "\"2025-5-06\"", "work_date"},
      {"/work_date", "\"2026-02-31\"", "work_date"},
      {"/address", "\" \"", "address"},
      {"/workers", "[]", "workers"},
      {"/workers", "\"Jānis\"", "workers"},
      {"/items", "[]", "items"},
      {"/items/0", "5", ""},
      {"/items/0/service_code", "\" \"", "items.1.service_code"},
      {"/items/0/quantity", "\"x\"", "items.1.quantity"},
      {"/items/0/quantity", "0", "items.1.quantity"},
      {"/items/0/unit_price", "\"x\"", "items.1.unit_price"},
      {"/items/0/unit_price", "-1", "items.1.unit_price"},
      {"/items/1", "{\"service_code\": \"B\", \"quantity\": 1, \"unit_price\": -1}", "items.2.unit_price"},
      {"/expenses", "5", ""},
      {"/expenses/0", "{\"description\": \"\", \"amount\": \"x\"}", "expenses.1.amount"},
      {"/expenses/0", "{\"description\": \"\", \"amount\": 5}", "expenses.1.description"},
      {"/expenses/0", "{\"description\": \"D\", \"amount\": -5}", "expenses.1.amount"},
      {"/work_coefficient", "\"x\"", "work_coefficient"},
      {"/vat_rate", "-1", "vat_rate"},
  };
  for (const auto& c : cases) {
    Json data = valid_input();
    // For /items/1 the first item stays valid, so the refusal must come from the added entry and
    // carry its number: items.2.unit_price.
    data[Json::json_pointer(c.pointer)] = Json::parse(c.value);
    try {
      validate_office_data(data);
      // Without this line a case that throws nothing would pass unnoticed, since the comparison
      // sits in the catch block.
      ADD_FAILURE() << c.pointer << " = " << c.value << " was accepted";
    } catch (const ValidationError& e) {
      EXPECT_EQ(e.field(), c.field) << c.pointer << " = " << c.value << ": " << e.what();
    }
  }
}

// When several values are bad, the checks' order decides the message.
TEST_F(OfficeDataTest, FirstFailingCheckWins) {
  // The first four cases walk down the record, each pairing a bad value with one for the following
  // check: date and address, address and workers, workers and items, items and expenses. Moving a
  // check in the validation changes which message comes back. The last case has a bad VAT rate
  // too, yet expects the work coefficient's message.
  const struct {
    const char* data;
    std::string message;
  } cases[] = {
      {R"({"work_date": "x", "address": ""})", std::string(DATE_FORM)},
      {R"({"work_date": "2025-01-01", "address": "", "workers": 5})", std::string(ADDRESS_REQUIRED)},
      {R"({"work_date": "2025-01-01", "address": "A", "workers": 5, "items": []})", std::string(WORKERS_NOT_LIST)},
      {R"({"work_date": "2025-01-01", "address": "A", "workers": ["B"], "items": [],
          "expenses": 5})",
       ITEMS_REQUIRED.data()},
      // item 1's bad price is found before item 2 is looked at; within an item, the numbers before the ranges
      {R"({"work_date": "2025-01-01", "address": "A", "workers": ["B"],
          "items": [{"service_code": "X", "quantity": 0, "unit_price": "x"}, 5]})",
       core::number_invalid("cena 1")},
      {R"({"work_date": "2025-01-01", "address": "A", "workers": ["B"],
          "items": [{"service_code": "X", "quantity": 0, "unit_price": -1}]})",
       "Darba ieraksta #1 daudzumam jābūt lielākam par 0."},
      // a dropped expense row still needs a readable amount, and keeps its number for the next rows' messages
      {R"({"work_date": "2025-01-01", "address": "A", "workers": ["B"],
          "items": [{"service_code": "X", "quantity": 1, "unit_price": 1}],
          "expenses": [{"description": "", "amount": 0}, {"description": "", "amount": 5}]})",
       "Citu izdevumu ierakstam #2 vajadzīgs apraksts."},
      {R"({"work_date": "2025-01-01", "address": "A", "workers": ["B"],
          "items": [{"service_code": "X", "quantity": 1, "unit_price": 1}],
          "expenses": [{"description": "", "amount": 0}], "vat_rate": -1, "work_coefficient": "x"})",
       core::number_invalid(WORK_COEFFICIENT_LABEL)},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(Json::parse(c.data)), c.message) << c.data;
}

// Feeds untidy but acceptable input through the whole validation, to fix both the normalisation
// and the stored form.
TEST_F(OfficeDataTest, BuildsTheRecordInKeyOrderWithCatalogFields) {
  // A paused catalog item under the upper-case code: the record must still find it from mn4.1, and
  // report catalog_active as false.
  add_catalog_item("MN4.1", "Jumta tīrīšana", 12.5, /*active=*/false);
  Json data = valid_input();
  // A leap day inside blanks: the blanks are trimmed and 2024-02-29 is accepted, while the refusal
  // table has 2025-02-29 turned down.
  data["work_date"] = " 2024-02-29 ";
  data["address"] = "  Brīvības   iela 12,\tRīga ";
  // The blank and the null are dropped. The second spelling of the first name counts as a
  // duplicate once case, including that of Ā, and repeated blanks are ignored; the first spelling
  // is the one kept.
  data["workers"] = Json::parse(R"(["Jānis Ozols", " ", null, "JĀNIS  OZOLS", "Anna  Liepa"])");
  // Covers the text forms of an item: the code is trimmed and put in upper case, 1,5 is read with
  // a decimal comma, and a non-empty text switches the mechanism on. ZZ9 is not in the catalog, so
  // its catalog fields are null and not left out.
  data["items"].push_back(Json::parse(R"({"service_code": " zz9 ", "quantity": "1,5", "unit_price": " 10 ",
                                          "mechanism": "jā"})"));
  // The row without description and with amount 0 is dropped, so the fuel row becomes position 1
  // although it was entered second. Its 3,333 is rounded to 3.33.
  data["expenses"] =
      Json::parse(R"([{"description": "", "amount": 0}, {"description": " Degviela ", "amount": "3,333"}])");
  data.erase("vat_rate");  // the default, 21
  data["mechanism_rate"] = "10";

  const Json record = validate_office_data(data);
  // Compared as text, which also pins the key order and number forms such as 2.0. The service base
  // is 2 × 12.5 + 1.5 × 10 = 40; the mechanism share is 10 % of the second item's 15 alone, so
  // 1.5; with the expense of 3.33 the subtotal is 44.83. Coefficients of 1 add nothing.
  EXPECT_EQ(office_json(record),
            R"({"work_date":"2024-02-29","address":"Brīvības iela 12, Rīga","workers":["Jānis Ozols","Anna Liepa"],)"
            R"("items":[{"position":1,"code":"MN4.1","quantity":2.0,"unit_price":12.5,"mechanism":false,)"
            R"("line_total":25.0,"service_code":"MN4.1","catalog_name":"Jumta tīrīšana","catalog_unit":"m2",)"
            R"("catalog_price":12.5,"catalog_active":false},)"
            R"({"position":2,"code":"ZZ9","quantity":1.5,"unit_price":10.0,"mechanism":true,"line_total":15.0,)"
            R"("service_code":"ZZ9","catalog_name":null,"catalog_unit":null,"catalog_price":null,)"
            R"("catalog_active":null}],)"
            R"("expenses":[{"position":1,"description":"Degviela","amount":3.33}],)"
            R"("work_coefficient":1.0,"transport_coefficient":1.0,"transport_price":0.0,"mechanism_rate":10.0,)"
            R"("vat_rate":21.0,"calculations":{"service_base":40.0,"expense_total":3.33,"mechanism_amount":1.5,)"
            R"("work_coefficient_amount":0.0,"transport_amount":0.0,"subtotal":44.83,"vat_amount":9.42,)"
            R"("total":54.25}})");
}

TEST_F(OfficeDataTest, MissingParametersTakeTheirDefaults) {
  Json data = valid_input();
  for (const char* key :
       {"work_coefficient", "transport_coefficient", "transport_price", "mechanism_rate", "vat_rate"}) {
    data.erase(key);
  }
  // Switches the mechanism on, since otherwise the default rate of 6 would not affect any amount
  // and the total could not confirm it.
  data["items"][0]["mechanism"] = 1;
  const Json record = validate_office_data(data);
  EXPECT_EQ(record["work_coefficient"], 1.0);
  EXPECT_EQ(record["transport_coefficient"], 1.0);
  EXPECT_EQ(record["transport_price"], 0.0);
  EXPECT_EQ(record["mechanism_rate"], 6.0);
  EXPECT_EQ(record["vat_rate"], 21.0);
  EXPECT_EQ(record["calculations"]["mechanism_amount"], 1.5);  // 6 % of 25
  // The exact product is 32.065, so this also pins the rounding to 32.07.
  EXPECT_EQ(record["calculations"]["total"], 32.07);           // (25 + 1.5) × 1.21
}

// The flag depends on whether the value is empty or zero, not on what a text says: "0" and "nē"
// both switch it on, and so does a list holding a single 0.
TEST_F(OfficeDataTest, MechanismFlagFollowsTruthiness) {
  const struct {
    const char* value;  // absent when null
    bool on;
  } cases[] = {{nullptr, false}, {"null", false},  {"false", false}, {"0", false},   {"0.0", false},
               {"\"\"", false},  {"[]", false},    {"{}", false},    {"true", true}, {"1", true},
               {"\"0\"", true},  {"\"nē\"", true}, {"[0]", true}};
  for (const auto& c : cases) {
    Json data = valid_input();
    data["items"][0].erase("mechanism");
    // A null pointer leaves the key out, whereas the text "null" stores a JSON null; both must
    // read as off.
    if (c.value) data["items"][0]["mechanism"] = Json::parse(c.value);
    EXPECT_EQ(validate_office_data(data)["items"][0]["mechanism"], c.on) << (c.value ? c.value : "absent");
  }
}

TEST_F(OfficeDataTest, EnrichRefreshesCatalogFieldsInPlace) {
  add_catalog_item("AB1", "Krāsošana", 4);
  // The first entry has both codes, and code must win over the outdated service_code. The second
  // has only service_code and no catalog row. The 7 is not an object and must come through
  // untouched.
  Json stored = Json::parse(R"({"items": [
      {"position": 1, "code": "ab1", "service_code": "old", "catalog_name": "Vecais", "catalog_unit": "gab",
       "catalog_price": 1.0, "catalog_active": false, "extra": 1},
      {"service_code": "Nav"}, 7]})");
  enrich_office_catalog(stored);
  // The lookup ignores case, but service_code takes the entry's own ab1 and not the catalog's AB1.
  // Existing keys, extra among them, stay where they were, while the second entry gets its four
  // catalog keys at the end.
  EXPECT_EQ(json_dumps(stored),
            R"({"items":[{"position":1,"code":"ab1","service_code":"ab1","catalog_name":"Krāsošana",)"
            R"("catalog_unit":"m2","catalog_price":4.0,"catalog_active":true,"extra":1},)"
            R"({"service_code":"Nav","catalog_name":null,"catalog_unit":null,"catalog_price":null,)"
            R"("catalog_active":null},7]})");
  Json no_items = Json::parse(R"({"address": "A"})");
  // The call returns the record it was given, so this shows that no empty items list was added.
  EXPECT_EQ(enrich_office_catalog(no_items), Json::parse(R"({"address": "A"})"));
}

}  // namespace
}  // namespace oske::office
