/*
 * Reports the PDF library used, as "qpdf " followed by QPDF::QPDFVersion().
 */
#include "reader/LibraryVersions.h"

#include <qpdf/QPDF.hh>

namespace bf {

Text ReaderLibraryVersions() {
  return "qpdf " + QPDF::QPDFVersion();
}

}  // namespace bf
