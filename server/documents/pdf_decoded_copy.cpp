#include "server/documents/pdf_decoded_copy.h"

// The qpdf 11 headers warn unless told which PointerHolder form the code uses; this file uses none.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace oske::documents {

void write_decoded_pdf(const std::string& drawn, const std::string& source, const std::string& description,
                       std::FILE* file) {
  // qpdf keeps the name pointers, so both texts belong to the caller and outlive the writer.
  QPDF pdf;
  pdf.processMemoryFile(source.c_str(), drawn.data(), drawn.size());
  QPDFWriter writer(pdf);
  writer.setOutputFile(description.c_str(), file, false);
  writer.setCompressStreams(false);
  writer.setDecodeLevel(qpdf_dl_generalized);
  writer.write();
}

}  // namespace oske::documents
