// Runs the built plug-in executable over real pipes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct PluginRun {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 when killed by a signal
  bool timedOut = false;
};

struct PluginRunOptions {
  // Keep standard input open after writing `input`; the run must answer without end of input.
  bool keepInputOpen = false;
  // Start the process with standard output already closed.
  bool closeOutput = false;
  // Start the process with standard output a pipe whose reader has gone.
  bool brokenOutput = false;
  std::vector<std::string> env;  // extra NAME=value entries
  std::chrono::milliseconds timeout{60000};
};

// The path of the plug-in executable under test (PAYMENT_EPAY_BINARY, or the environment
// variable PAYMENT_EPAY_BINARY when set, e.g. to test another build of it).
std::string pluginBinary();

PluginRun runPlugin(const std::string& input, const PluginRunOptions& options = {});

}  // namespace testsupport
