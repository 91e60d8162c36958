// Runs the built plug-in executable over real pipes, with a time limit.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Starts an executable with a chosen environment, arguments and process settings, feeds it input
// and collects its output and exit state. runPlugin builds the argument and environment arrays
// before fork, applies the options in the child before execve, and then serves all the pipes from
// one poll loop in the parent. A deadline bounds that loop, and a run that passes it is killed.
// With keepInputOpen the child then gets a further span of the same length to exit by itself.
extern char** environ;

namespace testsupport {

std::string pluginBinary() {
  if (const char* path = std::getenv("PAYMENT_EPAY_BINARY")) return path;
  return PAYMENT_EPAY_BINARY;
}

std::string shortInputDeadlineBinary() {
  if (const char* path = std::getenv("PAYMENT_EPAY_SHORT_INPUT_DEADLINE_BINARY")) return path;
  return PAYMENT_EPAY_SHORT_INPUT_DEADLINE_BINARY;
}

PluginRun runPlugin(const std::string& input, const PluginRunOptions& options) {
  // Writing to a child that has closed its input would otherwise end the test process; ignored,
  // the signal becomes an EPIPE error from write. The setting stays in force after the call, and
  // the child inherits it.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the program, while the copies dup2 makes on 0,
  // 1 and 2 stay open. A writing end of its own input left in the child would keep it from ever
  // seeing end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return {};
  }
  if (options.inputIsTerminal) {
    // The terminal's master side stands where the pipe's writing end was.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return {};
    close(in[0]);
    close(in[1]);
    in[0] = terminal;
    in[1] = master;
  }
  // The test's entries replace the inherited ones of the same name; a bare name removes one.
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                      [&](const std::string& own) { return nameOf(own) == nameOf(*e); });
    if (!replaced) envStrings.emplace_back(*e);
  }
  // With env {"A=1", "B"} the loop above has dropped the inherited A and B, and only A=1 is added
  // here.
  for (const std::string& e : options.env) {
    if (e.find('=') != std::string::npos) envStrings.push_back(e);
  }
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = options.binary.empty() ? pluginBinary() : options.binary;

  std::vector<char*> argv = {binary.data()};
  std::vector<std::string> args = options.args;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (options.inputIsTerminal) setsid();  // a session of its own, as a shell gives a program
    dup2(in[0], 0);
    if (options.nonBlockingInput && fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0) {
      _exit(126);
    }
    if (options.closeOutput) {
      close(1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    if (options.addressSpaceLimit) {
      const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.allowCoreFiles) {
      rlimit core{};
      getrlimit(RLIMIT_CORE, &core);
      // Raising the soft limit as far as the hard one needs no privilege.
      core.rlim_cur = core.rlim_max;
      if (setrlimit(RLIMIT_CORE, &core) != 0) _exit(126);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    // The signal mask and ignored signals survive execve, so the program starts with both in
    // place.
    for (int number : options.blockedSignals) sigaddset(&blocked, number);
    if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) _exit(126);
    for (int number : options.ignoredSignals) {
      if (signal(number, SIG_IGN) == SIG_ERR) _exit(126);
    }
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent holds its own copies of the writing ends, reads from out and err would never
  // reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (options.brokenOutput) close(out[0]);
  if (options.onStart) options.onStart(pid);

  PluginRun run;
  size_t written = 0;
  bool inputOpen = true;
  int outFd = options.brokenOutput ? -1 : out[0];
  int errFd = err[0];
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // A full pipe must not block the parent in write: if the child were waiting to write its output
  // meanwhile, neither side would move.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  while (outFd >= 0 || errFd >= 0) {
    // Closing the writing end of the pipe tells the child that its input is complete; with empty
    // input this happens in the first round.
    if (inputOpen && written == input.size() && !options.keepInputOpen) {
      close(in[1]);
      inputOpen = false;
    }
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inputOpen && written < input.size()) fds[n++] = {in[1], POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds, so less than one counts as expired and poll
    // never gets a negative timeout, which would wait without limit.
    if (left.count() <= 0) {
      run.timedOut = true;
      break;
    }
    if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = input.size();  // reader gone: stop feeding
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& target = fds[i].fd == outFd ? run.out : run.err;
      // End of file and a read error both close the stream and set its descriptor to -1, which
      // leaves it out of the next poll.
      if (r > 0) {
        target.append(buf, static_cast<size_t>(r));
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
    if (options.keepInputOpen && outFd < 0 && errFd < 0) break;
    // With input held open, the answer is complete once the line feed arrived.
    if (options.keepInputOpen && !run.out.empty() && run.out.back() == '\n') break;
  }
  if (run.timedOut) kill(pid, SIGKILL);
  int status = 0;
  if (!run.timedOut && options.keepInputOpen) {
    // The process must exit on its own, with its input still open.
    auto stop = std::chrono::steady_clock::now() + options.timeout;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > stop) {
        run.timedOut = true;
        kill(pid, SIGKILL);
        // The killed child still has to be reaped, and this fills in the status that is decoded
        // below.
        waitpid(pid, &status, 0);
        break;
      }
      usleep(1000);
    }
  } else {
    waitpid(pid, &status, 0);
  }
  if (inputOpen) close(in[1]);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  // A child ended by a signal has exitStatus -1 and its signal number; one that exited by itself
  // has signal 0.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.coreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
  return run;
}

}  // namespace testsupport
