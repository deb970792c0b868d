/*
 * Drives the worksheet codec from both ends and compares its results with fixed texts. One test
 * encodes a good worksheet, inspects the compressed body and decodes it again. A second feeds a
 * table of broken inputs to the decoder and expects one exact message for each. A third covers
 * unusual spellings that must still be accepted. The last two build their codes with code_of and
 * worksheet instead of encode_tn1, so a fault in one element reaches the decoder without passing
 * through the encoder first.
 */
#include "common_core/core/tn1.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common_core/core/code_layers.h"
#include "common_core/core/core_messages.h"
#include "common_core/core/errors.h"

namespace oske::core {
namespace {

// A code around any JSON text, so each test states only the element it breaks.
std::string code_of(const std::string& json_text) { return "TN1:" + base64url_encode(zlib_compress(json_text)); }

// Each row is code, quantity, unit price and mechanism flag. The first line gives 2 * 10.005 =
// 20.01 and the second 1.5 * 3.333 = 4.9995, which is expected as 5.0, so the service base is
// 25.01. Only the first row counts as mechanism work.
const char* const GOOD_ITEMS = R"([["A1",2,10.005,1],["B2",1.5,3.333,0]])";
// The amount is a text with a decimal comma, and the decoded record must show it as the number
// 4.5.
const char* const GOOD_EXPENSES = R"([["Materiāli","4,50"]])";
// In order: work coefficient, transport coefficient, transport price, mechanism rate, VAT rate.
// The expected amounts fit rounding up to the cent: 6 % of 20.01 is 1.2006 and gives 1.21, 0.2 *
// (25.01 + 1.21) is 5.244 and gives 5.25, and 21 % of 50.97 is 10.7037 and gives 10.71.
const char* const GOOD_PARAMS = "[1.2,1,15,6,21]";

// The eight elements of a good worksheet, as JSON texts.
std::string worksheet(const std::string& id = R"("TN-A1-2025-7")", const std::string& revision = "2",
                      const std::string& date = R"("2025-03-04")", const std::string& address = R"("Rīga")",
                      const std::string& workers = R"(["Jānis"])", const std::string& items = GOOD_ITEMS,
                      const std::string& expenses = GOOD_EXPENSES, const std::string& params = GOOD_PARAMS) {
  // The parts are joined without any check, so a caller can pass a wrong type for one element.
  // Text elements must bring their own JSON quotes.
  return "[" + id + "," + revision + "," + date + "," + address + "," + workers + "," + items + "," + expenses + "," +
         params + "]";
}

// Returns the refusal message, or an empty string when the input was accepted, so a row that
// wrongly passes shows up as a mismatch with its message. Any other exception type escapes and
// fails the test.
std::string decode_error(const Json& input) {
  try {
    decode_tn1(input);
  } catch (const ValidationError& e) {
    return e.what();
  }
  return "";
}

// Pins the exact body and the exact record, so a change in key order, number form or rounding
// fails here.
TEST(Tn1Test, EncodeDecodeRoundTrip) {
  const Json items = Json::parse(GOOD_ITEMS);
  const Json expenses = Json::parse(GOOD_EXPENSES);
  const Json params = Json::parse(GOOD_PARAMS);
  // The revision goes in as text and the date as D.M.YYYY, so the body below proves that both were
  // converted: "3" becomes 3 and "4.3.2025" becomes "2025-03-04".
  const std::string code = encode_tn1("TN-TIRVA-2025-17", "3", "4.3.2025", "Rīga, Brīvības iela 1",
                                      Json::array({"Jānis Bērziņš", "Anna"}), items, expenses, params);
  // Searching backwards from position 0 can match only at the start, which makes this a
  // starts-with check.
  EXPECT_EQ(code.rfind("TN1:", 0), 0u);
  EXPECT_EQ(code.find('='), std::string::npos);
  // The body is compact UTF-8 JSON with the date normalized and the revision a number.
  EXPECT_EQ(zlib_decompress(base64url_decode(code.substr(4))),
            R"(["TN-TIRVA-2025-17",3,"2025-03-04","Rīga, Brīvības iela 1",["Jānis Bērziņš","Anna"],)"
            R"([["A1",2,10.005,1],["B2",1.5,3.333,0]],[["Materiāli","4,50"]],[1.2,1,15,6,21]])");

  // The white space around the code must be ignored, and source_payload below holds the code
  // without it.
  const Json record = decode_tn1("  " + code + "\n");
  // The comparison is made on the dumped text because Json equality treats 2 and 2.0 as equal. The
  // text also pins the order of the keys.
  EXPECT_EQ(json_dumps(record),
            R"({"format":"TN1","document_id":"TN-TIRVA-2025-17","revision":3,"work_date":"2025-03-04",)"
            R"("address":"Rīga, Brīvības iela 1","workers":["Jānis Bērziņš","Anna"],"items":[)"
            R"({"position":1,"code":"A1","quantity":2.0,"unit_price":10.005,"mechanism":true,"line_total":20.01},)"
            R"({"position":2,"code":"B2","quantity":1.5,"unit_price":3.333,"mechanism":false,"line_total":5.0}],)"
            R"("expenses":[{"position":1,"description":"Materiāli","amount":4.5}],"work_coefficient":1.2,)"
            R"("transport_coefficient":1.0,"transport_price":15.0,"mechanism_rate":6.0,"vat_rate":21.0,)"
            R"("calculations":{"service_base":25.01,"expense_total":4.5,"mechanism_amount":1.21,)"
            R"("work_coefficient_amount":5.25,"transport_amount":15.0,"subtotal":50.97,"vat_amount":10.71,)"
            R"("total":61.68},"source_payload":")" +
                code + R"("})");
  // The string_view overload must give the same record as the std::string one, even without the
  // outer white space.
  EXPECT_EQ(decode_tn1(std::string_view(code)), record);
  EXPECT_EQ(TN1_FORMAT_VERSION, 1);

  // An empty date must stop the encoder. The empty worker list in the same call must not be what
  // it complains about.
  try {
    encode_tn1("TN-A-2025-1", 1, "", "a", Json::array(), items, expenses, params);
    // Without this line the test would pass silently if nothing were thrown.
    ADD_FAILURE();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.what(), WORK_DATE_MISSING);
  }
}

TEST(Tn1Test, EachStepRefusesWithItsMessage) {
  const std::string prefix_msg = std::string(TN1_PREFIX_MISSING);
  // Decoding failures share one opening text and end with the name of the layer that failed, so a
  // row states only the layer.
  auto decode_failed = [](std::string_view layer) { return std::string(TN1_DECODE_FAILED) + std::string(layer); };
  // A valid body without its four-character prefix, reused by rows that damage the prefix or the
  // characters around it.
  const std::string body = code_of(worksheet()).substr(4);
  // A trailing "*" marks a message checked up to that point (zlib words its complaint by the bytes it meets).
  const struct {
    // Held as Json so that null, a number and an array can stand in the same table as texts.
    Json input;
    // Must not be empty, because the loop below looks at its last character.
    std::string message;
  } cases[] = {
      {nullptr, std::string(SCAN_NOT_TEXT)},
      {42, std::string(SCAN_NOT_TEXT)},
      {Json::array({"TN1:x"}), std::string(SCAN_NOT_TEXT)},
      {"", prefix_msg},
      {"tn1:" + body, prefix_msg},
      {"TN2:" + body, prefix_msg},
      {" x TN1:" + body, prefix_msg},
      {"TN1:", std::string(TN1_EMPTY)},
      {"TN1: \u00a0\t", std::string(TN1_EMPTY)},
      {"TN1:" + body.substr(0, 10) + "\n" + body.substr(10), std::string(TN1_BAD_CHARACTERS)},
      {"TN1:" + body.substr(0, 10) + " " + body.substr(10), std::string(TN1_BAD_CHARACTERS)},
      {"TN1:" + body + "=", std::string(TN1_BAD_CHARACTERS)},
      {"TN1:ab+/", std::string(TN1_BAD_CHARACTERS)},
      {"TN1:abcde", decode_failed(LAYER_BASE64)},
      {"TN1:" + base64url_encode(zlib_compress(worksheet()).substr(2)), decode_failed(LAYER_ZLIB)},
      {"TN1:" + base64url_encode(zlib_compress(worksheet()).substr(0, 20)), decode_failed(LAYER_ZLIB)},
      {"TN1:" + base64url_encode(zlib_compress("[\"\xed\xa0\x80\"]")), decode_failed(LAYER_UTF8)},
      {code_of("\xef\xbb\xbf" + worksheet()), decode_failed(LAYER_JSON)},
      {code_of("{\"a\":1}"), std::string(TN1_NOT_EIGHT)},
      {code_of("[1,2,3,4,5,6,7]"), std::string(TN1_NOT_EIGHT)},
      {code_of(worksheet().substr(0, worksheet().size() - 1) + ",9]"), std::string(TN1_NOT_EIGHT)},
      {code_of(worksheet("7")), std::string(DOCUMENT_ID_INVALID)},
      {code_of(worksheet(R"("TN-A-25-7")")), std::string(DOCUMENT_ID_INVALID)},
      {code_of(worksheet(R"("tn-A-2025-7")")), std::string(DOCUMENT_ID_INVALID)},
      {code_of(worksheet(R"("TN--2025-7")")), std::string(DOCUMENT_ID_INVALID)},
      {code_of(worksheet(R"("TN-A-2025-")")), std::string(DOCUMENT_ID_INVALID)},
      {code_of(worksheet(R"("TN-A B-2025-7")")), std::string(DOCUMENT_ID_INVALID)},
      {code_of(worksheet(R"("TN-A-2025-7x")")), std::string(DOCUMENT_ID_INVALID)},
      {code_of(worksheet(R"("TN-A-2025-7")", "null")), std::string(REVISION_NOT_WHOLE)},
      {code_of(worksheet(R"("TN-A-2025-7")", R"("2.0")")), std::string(REVISION_NOT_WHOLE)},
      {code_of(worksheet(R"("TN-A-2025-7")", R"("two")")), std::string(REVISION_NOT_WHOLE)},
      {code_of(worksheet(R"("TN-A-2025-7")", "[2]")), std::string(REVISION_NOT_WHOLE)},
      {code_of(worksheet(R"("TN-A-2025-7")", R"("1_0")")), std::string(REVISION_NOT_WHOLE)},
      {code_of(worksheet(R"("TN-A-2025-7")", "9223372036854775808")), std::string(REVISION_NOT_WHOLE)},
      {code_of(worksheet(R"("TN-A-2025-7")", "0")), std::string(REVISION_BELOW_ONE)},
      {code_of(worksheet(R"("TN-A-2025-7")", "-1")), std::string(REVISION_BELOW_ONE)},
      {code_of(worksheet(R"("TN-A-2025-7")", "0.5")), std::string(REVISION_BELOW_ONE)},
      {code_of(worksheet(R"("TN-A-2025-7")", "false")), std::string(REVISION_BELOW_ONE)},
      {code_of(worksheet(R"("TN-A-2025-7")", R"("-99999999999999999999")")), std::string(REVISION_BELOW_ONE)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", "null")), std::string(WORK_DATE_MISSING)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-02-30")")), std::string(WORK_DATE_FORM)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("   ")")), std::string(ADDRESS_MISSING)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", "5")), std::string(ADDRESS_MISSING)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", "[]")), std::string(WORKERS_MISSING)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"("Jānis")")),
       std::string(WORKERS_MISSING)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["Jānis", 5])")),
       std::string(WORKER_INVALID)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["\u00a0"])")),
       std::string(WORKER_INVALID)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", "[]")),
       std::string(ITEMS_MISSING)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", R"({"a":1})")),
       std::string(ITEMS_MISSING)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", GOOD_ITEMS, "{}")),
       std::string(EXPENSES_NOT_ARRAY)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", GOOD_ITEMS, "null")),
       std::string(EXPENSES_NOT_ARRAY)},
      {code_of(
           worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", GOOD_ITEMS, "[]", "[1,1,0,0]")),
       std::string(PARAMETERS_NOT_FIVE)},
      {code_of(
           worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", GOOD_ITEMS, "[]", R"({"a":1})")),
       std::string(PARAMETERS_NOT_FIVE)},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", R"([["X","y",1,0]])")),
       number_invalid("daudzums 1")},
      // Step 16: values the calculation never had to read.
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", R"([["X",0,1,0]])", "[]",
                         R"([1,1,0,0,"x"])")),
       number_invalid("vērtība")},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", R"([["X",1,1,0]])", "[]",
                         R"([1,1,0,"x",0])")),
       number_invalid("vērtība")},
      {code_of(worksheet(R"("TN-A-2025-7")", "1", R"("2025-01-01")", R"("a")", R"(["J"])", GOOD_ITEMS, "[]",
                         "[false,1,0,0,0]")),
       number_invalid("vērtība")},
  };
  for (const auto& c : cases) {
    const std::string got = decode_error(c.input);
    if (c.message.back() == '*') {
      // Both sides are cut to the length of the message without its star. A result that is too
      // short simply compares unequal.
      EXPECT_EQ(got.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1));
    } else {
      // All rows share this assertion, so the input is printed to tell which one failed.
      EXPECT_EQ(got, c.message) << c.input.dump();
    }
  }
}

// Covers input that is untidy but valid, and checks what is cleaned up and what is kept as
// written.
TEST(Tn1Test, AcceptedVariants) {
  // Fixes the date, the items and an empty expense list, so each call varies only the elements
  // under test.
  const auto decode = [](const std::string& id, const std::string& revision, const std::string& address,
                         const std::string& workers, const std::string& params = GOOD_PARAMS) {
    return decode_tn1(code_of(worksheet(id, revision, R"("4.3.2025")", address, workers, GOOD_ITEMS, "[]", params)));
  };
  // The address holds a tab, spaces and no-break spaces, and each run must shrink to one ordinary
  // space. The parameters mix null, zero, numeric texts and a number.
  const Json r = decode(R"(" TN-A-B-2025-7 ")", "2.7", "\" Rīga,\\t  Brīvības\\u00a0\\u00a0iela 1 \"",
                        R"(["  Jānis   Bērziņš ", "Anna", "Anna"])", R"([null, 0, "10,01", "6", 21])");
  EXPECT_EQ(r["document_id"], "TN-A-B-2025-7");
  EXPECT_EQ(r["revision"], 2);
  EXPECT_EQ(r["work_date"], "2025-03-04");
  EXPECT_EQ(r["address"], "Rīga, Brīvības iela 1");
  // Names are tidied inside and out, but a repeated name stays in the list.
  EXPECT_EQ(r["workers"], Json::parse(R"(["Jānis Bērziņš", "Anna", "Anna"])"));
  // An empty expense list is valid, unlike an empty list of workers or items.
  EXPECT_EQ(r["expenses"], Json::array());
  // The record shows the values as written; the calculation used 1 for the absent and zero coefficients.
  EXPECT_EQ(json_dumps(r["work_coefficient"]), "0.0");
  EXPECT_EQ(json_dumps(r["transport_coefficient"]), "0.0");
  EXPECT_EQ(json_dumps(r["transport_price"]), "10.01");
  // The price 10.01 times the substituted coefficient 1 is 10.01; the written zero would have
  // given 0.
  EXPECT_EQ(r["calculations"]["transport_amount"], 10.01);
  // A coefficient of 1 adds no surcharge, so the amount is zero.
  EXPECT_EQ(r["calculations"]["work_coefficient_amount"], 0.0);

  // The last entry is the JSON number 2.0. The same characters as a JSON text are refused in the
  // table above, while the text " +2 " passes.
  for (const char* revision : {"2", "2.7", R"(" +2 ")", "2.0"}) {
    EXPECT_EQ(decode(R"("TN-A-2025-7")", revision, R"("a")", R"(["J"])")["revision"], 2) << revision;
  }
  // Booleans count as 1 and 0, so true is revision 1 while false is refused above as below one.
  EXPECT_EQ(decode(R"("TN-A-2025-7")", "true", R"("a")", R"(["J"])")["revision"], 1);

  // White space between the prefix and the body is kept in the stored payload; outer white space is not.
  const std::string code = code_of(worksheet());
  // The outer white space includes a no-break space, which must be trimmed like the others.
  const Json spaced = decode_tn1("\u00a0 TN1: \t" + code.substr(4) + " \r\n");
  EXPECT_EQ(spaced["source_payload"], "TN1: \t" + code.substr(4));
}

}  // namespace
}  // namespace oske::core
