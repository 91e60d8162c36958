// Process entry of the Epay payment plug-in: one request on stdin, one response on stdout.
#include <csignal>
#include <cstdlib>

#include "payment-plugins/epay.h"
#include "payment-plugins/rpc_runner.h"
#include "platform/http_client.h"
#include "platform/io.h"

int main() {
  // A host that stops reading must give a write error (exit status 1), not a killed process.
  std::signal(SIGPIPE, SIG_IGN);

  platform::HttpClient client(plugins::kGatewayClientOptions);
  auto provider = plugins::NewEpayProvider(&client);
  platform::FdReader input(0);
  platform::FdWriter output(1);
  if (!plugins::RunRPC(provider.get(), input, output)) std::_Exit(1);
  return 0;
}
