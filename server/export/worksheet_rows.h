#pragma once

// The register's columns of one worksheet, shared by the register export and an object's worksheets sheet.

#include <vector>

#include "server/export/workbook.h"
#include "server/register/register.h"

namespace oske::exporter {

std::vector<Column> worksheet_columns();

// A JSON number as a cell (null, text or anything else: blank).
Cell number_cell(const Json& value);
Cell text_cell(const Json& value);

}  // namespace oske::exporter
