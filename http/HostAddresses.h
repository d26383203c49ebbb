#pragma once
// Addresses given for host names, as curl's --resolve gives them: a connection to HOST:PORT
// goes to ADDRESS instead of where the name is looked up to. The Host line, SNI and the
// certificate check still use the name.

#include <map>
#include <optional>
#include <utility>

#include "base/Text.h"
#include "http/Url.h"

namespace bf {

// "host:port" (the host as ParseUrl holds it) to a dotted IPv4 address.
using HostAddresses = std::map<Text, Text>;

// One "HOST:PORT:ADDRESS": its key and address; none when the host is no usable name, the
// port is not 1 to 65535 or the address is no IPv4 address.
std::optional<std::pair<Text, Text>> ParseHostAddress(const Text& text);

// The address given for the URL's host and port; empty: none.
Text GivenAddress(const HostAddresses& addresses, const Url& url);

}  // namespace bf
