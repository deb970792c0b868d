/*
 * Reads every object, newest creation first with the higher id breaking ties, into a JSON array;
 * the row positions 0 to 3 follow the SELECT's column order, so the two must change together.
 */
#include <nlohmann/json.hpp>

#include "server/objects/objects.h"

namespace oske::objects {

Json list_object_choices() {
  return store::with_read_db([](store::Db& db) {
    Json choices = Json::array();
    db.prepare("SELECT id, object_code, name, status FROM objects ORDER BY created_at DESC, id DESC")
        .each([&](const store::RowCursor& row) {
          Json choice = Json::object();
          choice["id"] = row.integer(0);
          choice["object_code"] = row.json(1);
          choice["name"] = row.json(2);
          choice["status"] = row.json(3);
          choices.push_back(std::move(choice));
        });
    return choices;
  });
}

}  // namespace oske::objects
