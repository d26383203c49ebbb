/*
 * Trims and judges a typed address; a failing one gets its reason from the scheme separator, then
 * the host name.
 */
#include "book/WebAddress.h"

#include "base/Utf8.h"
#include "http/Url.h"

namespace bf {

Text TrimAddress(const Text& address) { return TrimSpaceAndFormat(address); }

bool IsCleanWebAddress(const Text& address) {
  return ParseUrl(address).has_value() && !HasControlCharacter(address);
}

AddressProblem WebAddressProblem(const Text& address) {
  if (IsCleanWebAddress(address)) return AddressProblem::kNone;
  // A missing "://" is told first, before the host is looked at.
  if (address.find("://") == Text::npos) return AddressProblem::kNoScheme;
  return HasUnconvertibleHostName(address) ? AddressProblem::kHostNameNotUsable
                                           : AddressProblem::kNotWebAddress;
}

}  // namespace bf
