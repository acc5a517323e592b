// Which client addresses the server lets in.
//
// A pattern is matched against the dotted IPv4 text of the client's address: "*" stands for any run of
// characters (also none), every other character must be equal. An address is allowed when it matches
// at least one authorized pattern and no blocked pattern; an empty authorized list allows nobody.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kdb {

bool MatchAddressPattern(std::string_view pattern, std::string_view address);
bool IsAddressAllowed(std::string_view address, const std::vector<std::string>& authorized,
                      const std::vector<std::string>& blocked);

}  // namespace kdb
