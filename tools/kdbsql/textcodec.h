// Text at the shell's edges: people type and read UTF-8, the engine holds Windows-1252.
#pragma once

#include <string>
#include <string_view>

namespace kdb::tools {

// Typed or read text for the engine. Valid UTF-8 is converted (characters Windows-1252 lacks become
// "?"); anything else is taken to be Windows-1252 already, as older script files are, and kept.
std::string ToEngineText(std::string_view text);

// Engine text for the terminal: Windows-1252 converted to UTF-8.
std::string ToTerminalText(std::string_view text);

}  // namespace kdb::tools
