// The command line of QDBServer: switch words and value switches.
//
// A switch is an argument that begins with "-", "/" or "\" followed by the switch name (compared ignoring
// letter case): "/INSTALL", "-noInteract". A value switch is a switch character, the name, "=" and the
// value: "/QDBServer=Shop1" has the value "Shop1"; the bare name without "=" is not a value switch.
// The first matching argument wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdb {

inline constexpr std::string_view kSwitchInstall = "INSTALL";
inline constexpr std::string_view kSwitchUninstall = "UNINSTALL";
inline constexpr std::string_view kSwitchNoInteract = "NOINTERACT";
inline constexpr std::string_view kSwitchInstance = "QDBServer";
inline constexpr std::string_view kSwitchDescription = "desc";

class TServerCommandLine {
 public:
  // `arguments`: the arguments after the program name.
  explicit TServerCommandLine(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}
  static TServerCommandLine FromMain(int argc, char** argv);

  bool FindSwitch(std::string_view name) const;
  // The value of the first value switch of that name; nothing when there is none.
  std::optional<std::string> FindValueSwitch(std::string_view name) const;

  bool Install() const { return FindSwitch(kSwitchInstall); }
  bool Uninstall() const { return FindSwitch(kSwitchUninstall); }
  bool NoInteract() const { return FindSwitch(kSwitchNoInteract); }
  std::optional<std::string> InstanceName() const { return FindValueSwitch(kSwitchInstance); }
  std::string Description() const { return FindValueSwitch(kSwitchDescription).value_or(""); }

 private:
  std::vector<std::string> arguments_;
};

}  // namespace kdb
