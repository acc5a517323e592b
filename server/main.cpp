// QDBServer: the database server program, headless.
//
// Start-up follows the order of the process entry (serverinstance.h): names, the entry INI file, the
// named-instance switch, the single-instance lock (a second process of the same executable and instance
// ends at once, silently, with exit status 1, having written nothing), the description of a named
// instance stored, the service-manager check. INSTALL and UNINSTALL write or
// remove the service unit and end. Otherwise the host starts the engine (serverhost.h) and the program
// runs until SIGINT or SIGTERM, then stops the engine and ends with exit status 0. Failures of start-up
// are printed and end the program with exit status 1.
#include <signal.h>

#include <exception>
#include <iostream>
#include <string>

#include "frame/kdbversion.h"
#include "platform/paths.h"
#include "platform/servicemanager.h"
#include "server/servercmdline.h"
#include "server/serverhost.h"
#include "server/serverinstance.h"
#include "server/serverlog.h"
#include "server/serverservice.h"

namespace kdb {
namespace {

constexpr int kExitFailure = 1;

int RunInstaller(const TServerCommandLine& command_line, const TServerInstance& instance,
                 const TPlatformPaths& paths, TServerLog& log) {
  const std::string unit = ServiceUnitPath(instance, paths);
  const std::string service = ServiceNameOf(instance.InstanceName);
  if (command_line.Install()) {
    InstallService(instance, paths);
    log.Line("Installed the service " + service + " (" + instance.DisplayName + "): " + unit);
    log.Line("Run \"systemctl daemon-reload\" and \"systemctl enable --now " + service + "\" to start it.");
    return 0;
  }
  if (!UninstallService(instance, paths)) {
    log.Line("The service " + service + " is not installed (no file " + unit + ")");
    return kExitFailure;
  }
  log.Line("Removed the service " + service + ": " + unit);
  log.Line("Run \"systemctl daemon-reload\" to let the service manager forget it.");
  return 0;
}

// Waits for SIGINT or SIGTERM, which the caller has blocked in every thread.
int WaitForStopSignal(const sigset_t& signals) {
  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
  return signal_number;
}

int RunServer(const TServerInstance& instance, const TPlatformPaths& paths, const sigset_t& signals,
              TServerLog& log) {
  TServerHost host(instance, paths, log);
  host.StartUp();
  if (!host.StartEngine()) return kExitFailure;
  if (instance.ServiceMode) NotifyServiceManager("READY=1");
  log.Line("QDBServer " + instance.InstanceName + " is running; stop it with Ctrl-C or SIGTERM");
  const int signal_number = WaitForStopSignal(signals);
  log.Line(std::string("Stopping on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
  if (instance.ServiceMode) NotifyServiceManager("STOPPING=1");
  host.StopEngine();
  log.Line("QDBServer " + instance.InstanceName + " stopped");
  return 0;
}

int Main(int argc, char** argv) {
  // Blocked before any thread exists, so every thread inherits the mask and only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TServerLog log(std::cout);
  try {
    const TServerCommandLine command_line = TServerCommandLine::FromMain(argc, argv);
    const TPlatformPaths paths = TPlatformPaths::OfProcess();
    TServerInstance instance = ResolveServerInstance(command_line, paths, ExecutablePath());
    const auto lock = LockServerInstance(instance, paths);
    if (lock == nullptr) return kExitFailure;  // another process serves this instance
    StoreDescriptionOverride(instance, paths);

    log.Line("QDBServer " + std::string(kEngineVersionText) + ": instance " + instance.InstanceName + " (" +
             instance.DisplayName + ")");
    if (!paths.Notice().empty()) log.Line(paths.Notice());
    if (instance.Installing) return RunInstaller(command_line, instance, paths, log);
    instance.ServiceMode = StartedForServiceUnit(ServiceNameOf(instance.InstanceName));
    if (instance.ServiceMode) {
      instance.Interactive = false;  // the service manager gives a service no desktop
      log.Line("Started by the service manager as " + ServiceNameOf(instance.InstanceName) + ".service");
    }
    return RunServer(instance, paths, signals, log);
  } catch (const std::exception& error) {
    log.Line("QDBServer could not start: " + std::string(error.what()));
    return kExitFailure;
  }
}

}  // namespace
}  // namespace kdb

int main(int argc, char** argv) { return kdb::Main(argc, argv); }
