#include "server/intake/duplicate_scoring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/intake/intake_messages.h"

namespace oske::intake {
namespace {

// A decoded-worksheet-style record; items are [code, quantity, unit_price] triples.
Json doc(const char* date, const char* address, std::vector<std::string> workers, const Json& items, double total) {
  Json list = Json::array();
  for (const Json& it : items) list.push_back({{"code", it[0]}, {"quantity", it[1]}, {"unit_price", it[2]}});
  return {{"work_date", date},
          {"address", address},
          {"workers", workers},
          {"items", list},
          {"calculations", {{"subtotal", 0}, {"total", total}}}};
}

const Json ITEMS = Json::parse(R"([["K-12", 2, 15.5], ["M-3", 1.25, 40]])");
const Json OTHER_ITEMS = Json::parse(R"([["X-1", 3, 9]])");

TEST(AddressRatioTest, KnownValues) {
  const std::string popular_b = std::string(190, 'z') + "abcdefghij";  // 200 code points, 'z' occurs 190 times
  const struct {
    std::string a;
    std::string b;
    double ratio;
  } cases[] = {
      {"abcd", "bcde", 6.0 / 8},  // one block "bcd"
      {"abcd", "abcd", 1.0},
      {"abcd", "wxyz", 0.0},
      {"", "abcd", 0.0},
      {"", "", 0.0},
      // Code points, not bytes: block "brīvības iela 1" (15), the rest has no counterpart → 30/40.
      {"rīga brīvības iela 1", "brīvības iela 1 rīga", 30.0 / 40},
      // Ties: 'a' of a pairs with the first 'a' of b; then "a " pairs left to right: a0-b0, a1-b3, a2-b5 → 6/10.
      // Taking the last tie in a or in b would give 0.4 or 0.2.
      {"aa ", "ab ab a", 6.0 / 10},
      // b has 200 code points: 'z' (190 times > 200/100 + 1) cannot seed a block, so "abc" is the block and the
      // ten z's of a find nothing right of it → 2·3/213. Without the rule the block is "zzzzzzzzzz" → 2·10/213.
      {"abc" + std::string(10, 'z'), popular_b, 6.0 / 213},
      // The same with 199 code points: no popular characters, the z run is the block.
      {"abc" + std::string(10, 'z'), std::string(189, 'z') + "abcdefghij", 20.0 / 212},
      // Only popular characters in common: the empty search result at the start is extended over them.
      {std::string(5, 'z'), popular_b, 10.0 / 205},
      // A found block grows over popular neighbours on both sides: "zzabczz" → 14/208.
      {"zzabczzq", std::string(190, 'z') + "abczzdefgh", 14.0 / 208},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(address_ratio(c.a, c.b), c.ratio) << c.a << " / " << c.b;
}

TEST(DocSignatureTest, NormalisesWorkersAndRoundsItemsHalfToEven) {
  const Json a = Json::parse(R"({"workers": ["  ANNA  Kalniņa", "Jānis Bērziņš", "anna kalniņa"],
      "items": [{"code": "k-12", "quantity": 1.00004, "unit_price": 0.125},
                {"code": "", "service_code": "Ā-1", "quantity": 2, "unit_price": 2.675},
                {"quantity": 1, "unit_price": 0.375}]})");
  const DocSignature s = doc_signature(a);
  EXPECT_EQ(s.workers, (std::vector<std::string>{"anna kalniņa", "anna kalniņa", "jānis bērziņš"}));
  // 0.125 and 0.375 are exact halves in binary (to even); 2.675 is just below its half.
  EXPECT_EQ(s.items, (std::vector<ItemKey>{{"", 1, 0.38}, {"k-12", 1, 0.12}, {"ā-1", 2, 2.67}}));

  // A stored record names the code service_code; same items in another order and case give the same signature.
  const Json b = Json::parse(R"({"items": [{"service_code": "Ā-1", "quantity": 2.0, "unit_price": 2.67},
      {"quantity": 1, "unit_price": 0.38}, {"service_code": "K-12", "quantity": 1, "unit_price": 0.12}]})");
  EXPECT_EQ(doc_signature(b).items, s.items);
  EXPECT_TRUE(doc_signature(Json::object()).items.empty());
}

TEST(CompareDocsTest, ScoresAndCandidatesAroundEachThreshold) {
  const std::vector<std::string> crew = {"Jānis Bērziņš", "Anna Kalniņa"};
  const struct {
    const char* name;
    Json a;
    Json b;
    int score;
    std::vector<std::string_view> reasons;
    bool candidate;
  } cases[] = {
      {"same date and address alone: no identity signal",
       doc("2025-03-04", "Rīga, Brīvības iela 1", {"Ed Ozols"}, ITEMS, 10),
       doc("2025-03-04", "Rīga, Brīvības iela 1", {"Ilze Liepa"}, OTHER_ITEMS, 20),
       60,
       {REASON_SAME_DATE.data(), REASON_SAME_ADDRESS.data()},
       false},
      {"ratio 0.9 and one shared worker",
       doc("2025-03-04", "Ozolu 12-3", crew, ITEMS, 10),
       doc("2025-03-04", "Ozolu 12-4", {"jānis bērziņš"}, OTHER_ITEMS, 20),
       58,
       {REASON_SAME_DATE.data(), REASON_SIMILAR_ADDRESS.data(), REASON_SHARED_WORKER.data()},
       true},
      {"ratio exactly 0.88 counts as similar",
       doc("2025-03-04", "abcdefghijkl", crew, ITEMS, 10),
       doc("2025-03-04", "abcdefghijkXY", {"Anna Kalniņa"}, OTHER_ITEMS, 20),
       58,
       {REASON_SAME_DATE.data(), REASON_SIMILAR_ADDRESS.data(), REASON_SHARED_WORKER.data()},
       true},
      {"ratio 0.875 fails the address test despite 80 points",
       doc("2025-03-04", "Ozolu 1a", crew, ITEMS, 25),
       doc("2025-03-04", "Ozolu 1b", crew, ITEMS, 25),
       80,
       {REASON_SAME_DATE.data(), REASON_SAME_CREW.data(), REASON_SAME_ITEMS.data(), REASON_SAME_TOTAL.data()},
       false},
      {"case, stops and white space do not make addresses differ",
       doc("2025-03-04", "Rīgas iela 5", crew, ITEMS, 25.0),
       doc("2025-03-04", "rīgas  iela 5.", {"ANNA KALNIŅA", "jānis  bērziņš"}, ITEMS, 25.004),
       110,
       {REASON_SAME_DATE.data(), REASON_SAME_ADDRESS.data(), REASON_SAME_CREW.data(), REASON_SAME_ITEMS.data(),
        REASON_SAME_TOTAL.data()},
       true},
      {"totals 25.00 and 25.01 differ; item codes alone give 15",
       doc("2025-03-04", "Rīgas iela 5", {}, ITEMS, 25.0),
       doc("2025-03-04", "Rīgas iela 5", {}, Json::parse(R"([["k-12", 3, 15.5], ["M-3", 1.25, 40]])"), 25.01),
       75,
       {REASON_SAME_DATE.data(), REASON_SAME_ADDRESS.data(), REASON_SAME_CODES.data()},
       true},
      {"equal totals are an identity signal",
       doc("2025-03-04", "Rīgas iela 5", {}, ITEMS, 25.0),
       doc("2025-03-04", "Rīgas iela 5", {}, OTHER_ITEMS, 25.0),
       70,
       {REASON_SAME_DATE.data(), REASON_SAME_ADDRESS.data(), REASON_SAME_TOTAL.data()},
       true},
      {"different dates never match",
       doc("2025-03-04", "Rīgas iela 5", crew, ITEMS, 25),
       doc("2025-03-05", "Rīgas iela 5", crew, ITEMS, 25),
       80,
       {REASON_SAME_ADDRESS.data(), REASON_SAME_CREW.data(), REASON_SAME_ITEMS.data(), REASON_SAME_TOTAL.data()},
       false},
      {"a name listed twice changes the crew",
       doc("2025-03-04", "Rīgas iela 5", {"Ed Ozols", "Ed Ozols"}, OTHER_ITEMS, 1),
       doc("2025-03-04", "Rīgas iela 5", {"ed ozols"}, ITEMS, 2),
       68,
       {REASON_SAME_DATE.data(), REASON_SAME_ADDRESS.data(), REASON_SHARED_WORKER.data()},
       true},
      {"codeless items share the empty code but it is no identity signal",
       doc("2025-03-04", "Rīgas iela 5", {"A"}, Json::parse(R"([["", 1, 5]])"), 1),
       doc("2025-03-04", "Rīgas iela 5", {"B"}, Json::parse(R"([["", 2, 5]])"), 2),
       75,
       {REASON_SAME_DATE.data(), REASON_SAME_ADDRESS.data(), REASON_SAME_CODES.data()},
       false},
      {"empty addresses and no items score nothing there",
       doc("2025-03-04", " , ", {"A"}, Json::array(), 1),
       doc("2025-03-04", "", {"A"}, Json::array(), 1),
       55,
       {REASON_SAME_DATE.data(), REASON_SAME_CREW.data(), REASON_SAME_TOTAL.data()},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Comparison cmp = compare_docs(c.a, c.b);
    EXPECT_EQ(cmp.score, c.score);
    EXPECT_EQ(cmp.reasons, c.reasons);
    EXPECT_EQ(is_match_candidate(c.a, c.b), c.candidate);
    EXPECT_EQ(is_match_candidate(c.a, c.b, &cmp), c.candidate);
    const ComparedDoc a = compared_doc(c.a);
    const ComparedDoc b = compared_doc(c.b);
    EXPECT_EQ(compare_docs(a, b).to_json(), cmp.to_json());
    EXPECT_EQ(is_match_candidate(a, b), c.candidate);
  }
}

TEST(CompareDocsTest, FieldsAndJsonShape) {
  // b is a stored worksheet detail record: codes under service_code and its own total.
  const Json a = doc("2025-03-04", "Ozolu 12-3", {"Jānis Bērziņš", "Anna Kalniņa"}, ITEMS, 61.68);
  const Json b = Json::parse(R"({"work_date": "2025-03-04", "address": "OZOLU 12-4", "workers": ["ANNA KALNIŅA"],
      "items": [{"service_code": "M-3", "quantity": 1.25, "unit_price": 40.0},
                {"service_code": "K-12", "quantity": 2, "unit_price": 15.5}], "total": 61.68})");
  const Comparison cmp = compare_docs(a, b);
  EXPECT_EQ(json_dumps(cmp.to_json()),
            R"({"score":93,"reasons":["vienāds datums","ļoti līdzīga adrese","sakrīt vismaz viens darbinieks",)"
            R"("vienāda darbu kombinācija","vienāda gala summa"],"fields":{"date":true,"address":0.9,)"
            R"("workers":[["anna kalniņa","jānis bērziņš"],["anna kalniņa"]],"items":true,"total":true}})");

  const Comparison empty = compare_docs(Json::object(), Json::object());
  EXPECT_EQ(json_dumps(empty.to_json()),
            R"({"score":40,"reasons":["vienāds datums","vienāda gala summa"],"fields":{"date":true,"address":0.0,)"
            R"("workers":[[],[]],"items":true,"total":true}})");
}

}  // namespace
}  // namespace oske::intake
