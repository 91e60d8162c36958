// notify-endpoint: a merchant's notify URL for the demonstration. Serves HTTP on 127.0.0.1 and
// answers every GET and POST by running a command the CGI way, so that the host's handling of a
// notification can be a short script.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "stop_signals.h"

extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: notify-endpoint [--port N] -- COMMAND [ARGUMENT...]\n"
    "Serves HTTP on 127.0.0.1 until SIGINT or SIGTERM and answers every GET and POST by running\n"
    "COMMAND as a CGI script: REQUEST_METHOD, QUERY_STRING (exactly as sent), PATH_INFO,\n"
    "CONTENT_TYPE and CONTENT_LENGTH in its environment, the request body on its standard\n"
    "input. Its output is the answer: header lines (\"Status: 200 OK\", \"Content-Type: ...\"),\n"
    "a blank line, the body. Prints one JSON line with the URL and port once it accepts\n"
    "connections.\n";

// Notifications are a few hundred bytes; a body this small fits the pipe to the command whole.
constexpr size_t kMaxBodyBytes = 32 * 1024;
constexpr size_t kMaxOutputBytes = 64 * 1024;
constexpr std::chrono::seconds kCommandTimeout{60};

struct Answer {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

[[noreturn]] void fail(const std::string& message, int status) {
  std::cerr << "notify-endpoint: " << message << "\n";
  std::exit(status);
}

// The command's output as an answer: header lines up to the first blank line, then the body.
std::expected<Answer, std::string> readCgiOutput(std::string_view output) {
  Answer answer;
  while (true) {
    size_t end = output.find('\n');
    if (end == std::string_view::npos) return std::unexpected("no blank line after the headers");
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected("a header line without ':'");
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "Status") {
      auto [stop, error] =
          std::from_chars(value.data(), value.data() + value.size(), answer.status);
      if (error != std::errc() || answer.status < 100 || answer.status > 599) {
        return std::unexpected("an unreadable Status header");
      }
    } else if (name == "Content-Type") {
      answer.contentType = value;
    }
  }
  answer.body = output;
  return answer;
}

// The process's environment and the CGI variables of the request.
std::vector<std::string> cgiEnvironment(const httplib::Request& request) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  size_t mark = request.target.find('?');
  std::string_view target(request.target);
  variables.push_back("GATEWAY_INTERFACE=CGI/1.1");
  variables.push_back("REQUEST_METHOD=" + request.method);
  variables.push_back("PATH_INFO=" + std::string(target.substr(0, mark)));
  variables.push_back("QUERY_STRING=" +
                      (mark == std::string::npos ? "" : std::string(target.substr(mark + 1))));
  variables.push_back("CONTENT_TYPE=" + request.get_header_value("Content-Type"));
  variables.push_back("CONTENT_LENGTH=" + std::to_string(request.body.size()));
  return variables;
}

// Pointers to the texts, ended by a null pointer, as exec wants them.
std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A started command: its process, the write end of its standard input and the read end of its
// standard output.
struct Child {
  pid_t pid = 0;
  int input = -1;
  int output = -1;
};

std::expected<Child, std::string> spawnWithPipes(std::vector<std::string> command,
                                                 std::vector<std::string> environment) {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return std::unexpected("no pipe");
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return std::unexpected("no pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  auto argv = nullTerminated(command);
  auto envp = nullTerminated(environment);
  Child child{.input = input[1], .output = output[0]};
  int spawned = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  if (spawned != 0) {
    close(child.input);
    close(child.output);
    return std::unexpected("cannot start " + command[0]);
  }
  return child;
}

// Gives the body to the command and closes its input. The body fits the pipe (kMaxBodyBytes),
// so this does not wait for the command to read.
void feedInput(int fd, std::string_view body) {
  while (!body.empty()) {
    ssize_t n = write(fd, body.data(), body.size());
    if (n <= 0) break;
    body.remove_prefix(static_cast<size_t>(n));
  }
  close(fd);
}

// Reads the command's output to its end, unless it grows past kMaxOutputBytes or the command
// takes longer than kCommandTimeout; nothing when it did not end in time.
std::optional<std::string> readOutput(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
  while (text.size() <= kMaxOutputBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return std::nullopt;
}

// Runs the command with the request in its environment and on its standard input; gives its
// standard output, or why it could not be had.
std::expected<std::string, std::string> runCommand(const std::vector<std::string>& command,
                                                   const httplib::Request& request) {
  auto child = spawnWithPipes(command, cgiEnvironment(request));
  if (!child) return std::unexpected(child.error());
  feedInput(child->input, request.body);
  auto text = readOutput(child->output);
  close(child->output);
  if (!text) kill(child->pid, SIGKILL);
  int status = 0;
  waitpid(child->pid, &status, 0);
  if (!text) return std::unexpected(command[0] + " gave no complete answer in time");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(command[0] + " failed");
  }
  return *text;
}

void answer(const std::vector<std::string>& command, const httplib::Request& request,
            httplib::Response& response) {
  auto output = runCommand(command, request);
  auto parsed = output ? readCgiOutput(*output) : std::unexpected(output.error());
  if (!parsed) {
    std::cerr << "notify-endpoint: " << parsed.error() << "\n";
    response.status = 500;
    response.set_content("fail", "text/plain; charset=utf-8");
    return;
  }
  response.status = parsed->status;
  response.set_content(parsed->body, parsed->contentType);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    std::string_view value = i + 1 < argc ? argv[i + 1] : "";
    auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (flag != "--port" || value.empty() || error != std::errc() ||
        stop != value.data() + value.size() || port < 0 || port > 65535) {
      fail(std::string("unknown flag or value ") + argv[i] + "\n" + kUsage, 2);
    }
    ++i;
  }
  if (command.empty()) fail(std::string("no command given\n") + kUsage, 2);

  const sigset_t stopSignals = sandbox::blockStopSignals();

  httplib::Server server;
  server.set_payload_max_length(kMaxBodyBytes);
  auto handler = [&command](const httplib::Request& request, httplib::Response& response) {
    answer(command, request, response);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) fail("cannot listen on 127.0.0.1:" + std::to_string(port), 1);
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  platform::JsonWriter ready;
  ready.beginObject();
  ready.key("url");
  ready.string("http://127.0.0.1:" + std::to_string(bound));
  ready.key("port");
  ready.integer(bound);
  ready.endObject();
  std::cout << ready.text() << std::endl;

  sandbox::awaitStopSignal(stopSignals);
  server.stop();
  serving.join();
  return 0;
}
