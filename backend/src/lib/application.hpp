#pragma once

#include "call_limits.hpp"

namespace veyra {

class Shell;
class PathResolver;
class TaskRunner;
class Lane;
class ProcessLauncher;
class PortProbe;
class ProxySettings;
class UuidSource;
class CoreState;
struct CoreExecutable;

// Operating-system services the program's logic reaches through small
// interfaces. Later services are added here as pointers, so a missing one is
// visible at once in tests that do not need it.
struct Platform {
  PathResolver* paths = nullptr;
  ProcessLauncher* processes = nullptr;
  PortProbe* port_probe = nullptr;
  ProxySettings* proxy_settings = nullptr;
  UuidSource* uuids = nullptr;
  const CoreExecutable* core_executable = nullptr;
};

// The application handle that commands and handlers receive: the shell, the
// platform services, the task runner for the asynchronous commands, the lane
// for the commands that wait on a child process or the state file, the
// managed state and the network commands' time limits.
struct Application {
  Shell& shell;
  Platform& platform;
  TaskRunner& tasks;
  Lane& lane;
  // The one core child process, registered at start-up.
  CoreState* core_state = nullptr;
  CallLimits limits{};
};

}  // namespace veyra
