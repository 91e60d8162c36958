// Process entry of the Epay payment plug-in: one request on stdin, one response on stdout.
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "payment-plugins/epay.h"
#include "payment-plugins/rpc_runner.h"
#include "platform/http_client.h"
#include "platform/io.h"

int main() {
#ifdef _WIN32
  // Every byte passes unchanged: no CR LF translation, no end of input at Ctrl-Z.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#else
  // A host that stops reading must give a write error (exit status 1), not a killed process.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  platform::HttpClient client(plugins::kGatewayClientOptions);
  auto provider = plugins::NewEpayProvider(&client);
  platform::FdReader input(0);
  platform::FdWriter output(1);
  // Ends at once: the response is written unbuffered, and running the static destructors of
  // the libraries would only touch pages this run never needed.
  std::_Exit(plugins::RunRPC(provider.get(), input, output) ? 0 : 1);
}
