#include "server/office/office_data.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_core/core/core_messages.h"
#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/text.h"
#include "common_core/core/work_date.h"
#include "server/catalog/catalog_fields.h"
#include "server/common/money.h"
#include "server/common/worksheet.h"
#include "server/intake/names.h"
#include "server/office/office_messages.h"
#include "server/register/register.h"

namespace oske::office {
namespace {

using server::Decimal;

const Json& field(const Json& record, const char* key) {
  static const Json absent;
  const auto it = record.find(key);
  return it == record.end() ? absent : *it;
}

// Text fields: absent and null are empty text, other values their JSON text.
std::string text_of(const Json& record, const char* key) { return core::value_text(field(record, key)); }

// "Absent, null or empty" lists: null and any empty value (text, list, record) stand for no entries.
bool no_entries(const Json& value) {
  return value.is_null() || ((value.is_array() || value.is_object()) && value.empty()) ||
         (value.is_string() && value.get_ref<const std::string&>().empty());
}

// The field of entry `n` (counted from 1) of a list, for the page to mark: "items.2.quantity".
std::string entry_field(std::string_view list, std::string_view n, std::string_view key) {
  return std::string(list) + "." + std::string(n) + "." + std::string(key);
}

// A decimal of the record, whose refusal names the field it came from.
Decimal decimal_of(const Json& value, const std::string& label, const std::string& field_name) {
  try {
    return server::strict_dec(value, label);
  } catch (const ValidationError& e) {
    throw ValidationError(e.what(), field_name);
  }
}

bool is_date_form(const std::string& text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 4 || i == 7;
    if (hyphen ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// An impossible day (31 February, month 13) would be stored, logged and billed as if it were one.
void check_work_date(const std::string& text) {
  if (!is_date_form(text)) throw ValidationError(std::string(DATE_FORM), "work_date");
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  if (!core::is_calendar_date(year, month, day)) throw ValidationError(std::string(DATE_NOT_IN_CALENDAR), "work_date");
}

Json validated_workers(const Json& data) {
  const Json& raw = field(data, "workers");
  Json workers = Json::array();
  if (no_entries(raw)) throw ValidationError(std::string(WORKERS_REQUIRED), "workers");
  if (!raw.is_array()) throw ValidationError(std::string(WORKERS_NOT_LIST), "workers");
  std::vector<std::string> names;
  for (const Json& entry : raw) {
    std::string name = core::collapse_whitespace(core::value_text(entry));
    if (!name.empty()) names.push_back(std::move(name));
  }
  if (names.empty()) throw ValidationError(std::string(WORKERS_REQUIRED), "workers");
  std::unordered_set<std::string> seen;
  for (std::string& name : names) {
    if (seen.insert(intake::normalize_name(name)).second) workers.push_back(std::move(name));
  }
  return workers;
}

struct ItemInput {
  std::string code;
  Decimal quantity;
  Decimal unit_price;
  bool mechanism = false;
};

std::vector<ItemInput> validated_items(const Json& data) {
  const Json& raw = field(data, "items");
  if (!raw.is_array() || raw.empty()) throw ValidationError(std::string(ITEMS_REQUIRED), "items");
  std::vector<ItemInput> items;
  items.reserve(raw.size());
  std::size_t k = 0;
  for (const Json& item : raw) {
    const std::string n = std::to_string(++k);
    if (!item.is_object()) throw ValidationError(item_invalid(n));
    ItemInput in;
    in.code = core::upper_case(core::trim_whitespace(text_of(item, "service_code")));
    if (in.code.empty()) throw ValidationError(item_code_missing(n), entry_field("items", n, "service_code"));
    in.quantity =
        decimal_of(field(item, "quantity"), std::string(core::QUANTITY_LABEL) + n, entry_field("items", n, "quantity"));
    in.unit_price = decimal_of(field(item, "unit_price"), std::string(core::PRICE_LABEL) + n,
                               entry_field("items", n, "unit_price"));
    if (in.quantity <= Decimal(0)) {
      throw ValidationError(item_quantity_not_positive(n), entry_field("items", n, "quantity"));
    }
    if (in.unit_price < Decimal(0)) {
      throw ValidationError(item_price_negative(n), entry_field("items", n, "unit_price"));
    }
    in.mechanism = core::truthy(field(item, "mechanism"));
    items.push_back(std::move(in));
  }
  return items;
}

struct ExpenseInput {
  std::string description;
  Decimal amount;
};

std::vector<ExpenseInput> validated_expenses(const Json& data) {
  const Json& raw = field(data, "expenses");
  std::vector<ExpenseInput> expenses;
  if (no_entries(raw)) return expenses;
  if (!raw.is_array()) throw ValidationError(std::string(EXPENSES_NOT_LIST));
  std::size_t k = 0;
  for (const Json& expense : raw) {
    const std::string n = std::to_string(++k);
    if (!expense.is_object()) throw ValidationError(expense_invalid(n));
    ExpenseInput in;
    in.description = core::collapse_whitespace(text_of(expense, "description"));
    in.amount = decimal_of(field(expense, "amount"), std::string(EXPENSE_AMOUNT_LABEL) + n,
                           entry_field("expenses", n, "amount"));
    if (in.description.empty() && in.amount.is_zero()) continue;
    if (in.description.empty()) {
      throw ValidationError(expense_description_missing(n), entry_field("expenses", n, "description"));
    }
    if (in.amount < Decimal(0)) {
      throw ValidationError(expense_amount_negative(n), entry_field("expenses", n, "amount"));
    }
    expenses.push_back(std::move(in));
  }
  return expenses;
}

Decimal parameter(const Json& data, const char* key, std::string_view label, long long fallback,
                  std::string_view negative) {
  const auto it = data.find(key);
  Decimal value = it == data.end() ? Decimal(fallback) : decimal_of(*it, std::string(label), key);
  if (value < Decimal(0)) throw ValidationError(std::string(negative), key);
  return value;
}

// The office's values mean what they say: a coefficient of 0 is zero. The calculation reads a number 0 as "no
// coefficient" (that is, 1) and only the text "0" as zero, so a zero goes to it as that text.
Json literal_value(const Decimal& value) { return value.is_zero() ? Json("0") : Json(server::fnum(value)); }

void set_catalog_fields(store::Db& db, Json& item) {
  std::string code;
  for (const char* key : {"code", "service_code"}) {
    const auto it = item.find(key);
    if (it != item.end()) {
      code = core::value_text(*it);
      break;
    }
  }
  item["service_code"] = code;
  if (std::optional<store::Row> found = catalog::catalog_item_by_code(db, code)) {
    item["catalog_name"] = found->text("name");
    item["catalog_unit"] = found->text("unit");
    item["catalog_price"] = found->real("price");
    item["catalog_active"] = found->boolean("active");
  } else {
    item["catalog_name"] = nullptr;
    item["catalog_unit"] = nullptr;
    item["catalog_price"] = nullptr;
    item["catalog_active"] = nullptr;
  }
}

}  // namespace

std::optional<Json> original_editable_document(std::int64_t dbid) {
  const Json doc = registry::get_document_original(dbid);
  if (doc.is_null()) return std::nullopt;
  Json form = Json::object();
  form["work_date"] = doc.at("work_date");
  form["address"] = doc.at("address");
  form["workers"] = doc.at("workers");
  Json& items = form["items"] = Json::array();
  for (const Json& item : doc.at("items")) {
    items.push_back(Json{{"service_code", item.at("service_code")},
                         {"quantity", item.at("quantity")},
                         {"unit_price", item.at("unit_price")},
                         {"mechanism", core::truthy(item.at("mechanism"))}});
  }
  Json& expenses = form["expenses"] = Json::array();
  for (const Json& expense : doc.at("expenses")) {
    expenses.push_back(Json{{"description", expense.at("description")}, {"amount", expense.at("amount")}});
  }
  for (const char* key :
       {"work_coefficient", "transport_coefficient", "transport_price", "mechanism_rate", "vat_rate"}) {
    form[key] = doc.at(key);
  }
  // The code's transport coefficient is stored as a number, and both of the code's zeros end up as 0 there: the
  // number 0, which the calculation counted as 1 (full transport base), and the text "0", a real zero. The
  // stored transport amount tells which it was; the form carries what the office's literal reading needs to give
  // the imported total again. (A work coefficient of 0 needs nothing: 0 and 1 both add no surcharge.)
  if (doc.at("transport_coefficient").get<double>() == 0.0) {
    const Decimal base = server::strict_money_round(doc.at("transport_price"));
    if (!base.is_zero() && server::strict_money_round(doc.at("transport_amount")) == base) {
      form["transport_coefficient"] = 1.0;
    }
  }
  return form;
}

Json validate_office_data(const Json& data) {
  if (!data.is_object()) throw ValidationError(std::string(OFFICE_DATA_INVALID));

  std::string work_date = core::trim_whitespace(text_of(data, "work_date"));
  check_work_date(work_date);
  std::string address = core::collapse_whitespace(text_of(data, "address"));
  if (address.empty()) throw ValidationError(std::string(ADDRESS_REQUIRED), "address");
  Json workers = validated_workers(data);
  const std::vector<ItemInput> items = validated_items(data);
  const std::vector<ExpenseInput> expenses = validated_expenses(data);

  // Each refused value names its field, so the clerk knows which one to change. A coefficient of 0 is allowed:
  // about one code in six carries one, and the worksheet must stay approvable with its imported total.
  const Decimal work_coefficient =
      parameter(data, "work_coefficient", WORK_COEFFICIENT_LABEL, 1, WORK_COEFFICIENT_NEGATIVE);
  const Decimal transport_coefficient =
      parameter(data, "transport_coefficient", TRANSPORT_COEFFICIENT_LABEL, 1, TRANSPORT_COEFFICIENT_NEGATIVE);
  const Decimal transport_price =
      parameter(data, "transport_price", TRANSPORT_PRICE_LABEL, 0, TRANSPORT_PRICE_NEGATIVE);
  const Decimal mechanism_rate = parameter(data, "mechanism_rate", MECHANISM_RATE_LABEL, 6, MECHANISM_RATE_NEGATIVE);
  const Decimal vat_rate = parameter(data, "vat_rate", VAT_RATE_LABEL, 21, VAT_RATE_NEGATIVE);

  // The calculation gets the values as the doubles they are stored as, so a stored record recalculates alike.
  Json item_rows = Json::array();
  for (const ItemInput& item : items) {
    item_rows.push_back(
        Json::array({item.code, server::fnum(item.quantity), server::fnum(item.unit_price), item.mechanism ? 1 : 0}));
  }
  Json expense_rows = Json::array();
  for (const ExpenseInput& expense : expenses) {
    expense_rows.push_back(Json::array({expense.description, server::fnum(expense.amount)}));
  }
  const double parameters[] = {server::fnum(work_coefficient), server::fnum(transport_coefficient),
                               server::fnum(transport_price), server::fnum(mechanism_rate), server::fnum(vat_rate)};
  const core::CalculationResult calc =
      server::calculate_document(item_rows, expense_rows, literal_value(work_coefficient),
                                 literal_value(transport_coefficient), parameters[2], parameters[3], parameters[4]);

  Json record = Json::object();
  record["work_date"] = std::move(work_date);
  record["address"] = std::move(address);
  record["workers"] = std::move(workers);
  Json& out_items = record["items"] = Json::array();
  for (const core::WorkItem& item : calc.items) out_items.push_back(item.to_json());
  Json& out_expenses = record["expenses"] = Json::array();
  for (const core::Expense& expense : calc.expenses) out_expenses.push_back(expense.to_json());
  record["work_coefficient"] = parameters[0];
  record["transport_coefficient"] = parameters[1];
  record["transport_price"] = parameters[2];
  record["mechanism_rate"] = parameters[3];
  record["vat_rate"] = parameters[4];
  record["calculations"] = calc.calculations.to_json();
  return enrich_office_catalog(record);
}

Json& enrich_office_catalog(store::Db& db, Json& data) {
  if (!data.is_object()) return data;
  const auto items = data.find("items");
  if (items == data.end() || !items->is_array()) return data;
  for (Json& item : *items) {
    if (item.is_object()) set_catalog_fields(db, item);
  }
  return data;
}

Json& enrich_office_catalog(Json& data) {
  if (!data.is_object() || !data.contains("items")) return data;
  store::with_db([&](store::Db& db) { enrich_office_catalog(db, data); });
  return data;
}

std::string office_json(const Json& data) { return json_dumps(data, JsonStyle::kCompact); }

}  // namespace oske::office
