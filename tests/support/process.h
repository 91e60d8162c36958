// Runs the built plug-in executable over real pipes.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct PluginRun {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when killed by a signal
  int signal = 0;       // the signal that killed it, or 0
  bool coreDumped = false;
  bool timedOut = false;
};

struct PluginRunOptions {
  // Keep standard input open after writing `input`; the run must answer without end of input.
  bool keepInputOpen = false;
  // Start the process with standard output already closed.
  bool closeOutput = false;
  // Start the process with standard output a pipe whose reader has gone.
  bool brokenOutput = false;
  // NAME=value entries, in place of inherited ones of the same name; a bare NAME removes one.
  std::vector<std::string> env;
  std::chrono::milliseconds timeout{60000};
  // Set for the child before it starts the executable: an address-space limit in bytes, the
  // core-file limit raised to its hard limit, and a working directory (empty: the test's own).
  std::optional<rlim_t> addressSpaceLimit;
  bool allowCoreFiles = false;
  std::string workingDirectory;
  // Runs another executable in place of the plug-in (a control for what a test observes).
  std::string binary;
  // Command-line arguments after the program's name.
  std::vector<std::string> args;
  // Standard input handed down non-blocking (O_NONBLOCK), as some hosts leave their pipes.
  bool nonBlockingInput = false;
  // Standard input a terminal (a pseudo-terminal, `input` typed into it) instead of a pipe.
  bool inputIsTerminal = false;
  // Signals blocked, and signals ignored, in the child before it starts the executable: the
  // signal state a host hands down (a blocked mask and ignored signals survive exec).
  std::vector<int> blockedSignals;
  std::vector<int> ignoredSignals;
  // Called with the process id once the process was started, before any input is written.
  std::function<void(int pid)> onStart;
};

// The path of the plug-in executable under test (PAYMENT_EPAY_BINARY, or the environment
// variable PAYMENT_EPAY_BINARY when set, e.g. to test another build of it).
std::string pluginBinary();

// The plug-in built with an input deadline of 2 seconds (PAYMENT_EPAY_SHORT_INPUT_DEADLINE_BINARY,
// or the environment variable of that name when set, e.g. for another build of it).
std::string shortInputDeadlineBinary();

PluginRun runPlugin(const std::string& input, const PluginRunOptions& options = {});

}  // namespace testsupport
