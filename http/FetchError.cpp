/*
 * Reads an error's short log name from the error table's row.
 */
#include "http/FetchError.h"

#include "http/FetchErrorTable.h"

namespace bf {

const char* FetchErrorName(FetchError error) { return FetchErrorInfo(error).name; }

}  // namespace bf
