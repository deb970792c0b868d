#pragma once

#include <cstdio>
#include <string>

namespace oske::documents {

// Writes the whole PDF `drawn` to `file` again with every stream decoded. `source` and `description` name the input
// and the output in qpdf's own messages. Throws on a document qpdf cannot read or write.
void write_decoded_pdf(const std::string& drawn, const std::string& source, const std::string& description,
                       std::FILE* file);

}  // namespace oske::documents
