// The executable's command line: a host starts it with no argument; an operator may ask for
// --version, --help or --diagnose.
#pragma once

#include <string>

namespace cmd {

enum class Command { Serve, Version, Help, Diagnose };

// What the first argument asks for. Anything but the three options (no argument, an unknown one,
// one a host adds by habit) serves the envelope as a host expects: no argument ever changes an
// answer.
Command parseCommandLine(int argc, const char* const* argv);

// One line: the release, the platform and the libraries it is built with.
std::string versionLine();

// The short usage that --help prints.
std::string helpText();

// The line written to standard error when standard input is a terminal: a person, not a host,
// started the plug-in, and would otherwise see it wait in silence.
inline constexpr const char* kTerminalHint =
    "payment-epay: reading one JSON request envelope from standard input "
    "(payment-epay --help says more)\n";

}  // namespace cmd
