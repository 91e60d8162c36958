// Process entry of the Epay payment plug-in: one request on stdin, one response on stdout.
#include <csignal>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "command_line.h"
#include "diagnose.h"
#include "payment-plugins/epay.h"
#include "payment-plugins/rpc_runner.h"
#include "platform/http_client.h"
#include "platform/input_deadline.h"
#include "platform/io.h"

// How long the request may take to arrive, from the start. A build for tests sets a shorter one;
// nothing a host sends can change it.
#ifndef PAYMENT_INPUT_DEADLINE_MS
#define PAYMENT_INPUT_DEADLINE_MS 30000
#endif

namespace {

// Installed as the new-handler: an allocation that fails ends the run at once with the fixed
// answer (exit status 1 when even that cannot be written). Nothing unwinds through the C
// libraries' callbacks, nothing aborts, and the fixed text needs no memory.
[[noreturn]] void answerOutOfMemory() {
  std::_Exit(platform::writeAllToFd(1, plugins::kInternalErrorResponse) ? 0 : 1);
}

bool inputIsATerminal() {
#ifdef _WIN32
  return _isatty(0) != 0;
#else
  return isatty(0) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // The process holds the merchant key and private keys: a crash must never leave them in a
  // core file, and no other process of the user may read its memory.
  prctl(PR_SET_DUMPABLE, 0);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // A run is one operation: memory it frees is soon asked for again (an envelope may repeat a
  // record of 10,000 entries over and over), and each page given back to the system costs a
  // fault when asked for again. So blocks under 1 MiB (larger ones have their own pages) come
  // from the heap, and the heap is not trimmed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  std::set_new_handler(answerOutOfMemory);
#ifdef _WIN32
  // Every byte passes unchanged: no CR LF translation, no end of input at Ctrl-Z.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#else
  // A host that stops reading must give a write error (exit status 1), not a killed process.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  platform::FdWriter output(1);
  // A host that leaves standard input open after half a request must not hold the run forever:
  // past the deadline the request counts as unreadable. The exchange with the gateway that may
  // follow has a limit of its own, so a run ends within the two. The readers live as long as the
  // process, so that the functions called once reading has ended can reach them.
  constexpr std::chrono::milliseconds kInputDeadline(PAYMENT_INPUT_DEADLINE_MS);
  switch (cmd::parseCommandLine(argc, argv)) {
    case cmd::Command::Version:
      std::_Exit(platform::writeAllToFd(1, cmd::versionLine()) ? 0 : 1);
    case cmd::Command::Help:
      std::_Exit(platform::writeAllToFd(1, cmd::helpText()) ? 0 : 1);
    case cmd::Command::Diagnose: {
      static platform::DeadlineReader input(0, kInputDeadline, cmd::kLateEnvelopeReport, 1);
      std::_Exit(cmd::runDiagnosis(input, output, [] { input.finish(); }) ? 0 : 1);
    }
    case cmd::Command::Serve:
      break;
  }
  static platform::DeadlineReader input(0, kInputDeadline, plugins::kInvalidRequestResponse, 0);
  if (inputIsATerminal()) platform::writeAllToFd(2, cmd::kTerminalHint);

  platform::HttpClient client(plugins::gatewayClientOptions());
  auto provider = plugins::NewEpayProvider(&client);
  // Ends at once: the response is written unbuffered, and running the static destructors of
  // the libraries would only touch pages this run never needed.
  std::_Exit(
      plugins::RunRPC(provider.get(), input, output, [] { input.finish(); }) ? 0 : 1);
}
