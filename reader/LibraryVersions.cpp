#include "reader/LibraryVersions.h"

#include <zip.h>

#include <qpdf/QPDF.hh>

namespace bf {

Text ReaderLibraryVersions() {
  return "qpdf " + QPDF::QPDFVersion() + ", libzip " + zip_libzip_version();
}

}  // namespace bf
