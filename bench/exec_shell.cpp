// exec-shell: starts a program with a file as its standard input, for whole-process timings;
// runs "PROGRAM [ARG...] [<FILE]".
//
// hyperfine 1.15 gives a program no standard input of its choosing; a real shell that would
// redirect it costs more to start than the plug-in itself, and that cost would swamp the
// figures. This one links no C library: it splits the command at spaces, opens the file named
// after "<" as standard input and replaces itself with the program by execve. It knows no
// quoting, variables or pipes.

namespace {

long systemCall(long number, long a, long b, long c) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return result;
}

constexpr long kOpen = 2, kClose = 3, kDup2 = 33, kExecve = 59, kExit = 60;
constexpr int kMaxWords = 64;

[[noreturn]] void quit(long status) {
  for (;;) systemCall(kExit, status, 0, 0);
}

bool equal(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

// Called by _start with the initial stack: argc, argv..., 0, envp..., 0.
extern "C" [[noreturn]] void execShellMain(long* stack) {
  long argc = stack[0];
  char** argv = reinterpret_cast<char**>(stack + 1);
  char** envp = argv + argc + 1;
  if (argc != 3 || !equal(argv[1], "-c")) quit(2);

  char* words[kMaxWords + 1];
  int count = 0;
  char* input = nullptr;
  for (char* p = argv[2]; *p != 0;) {
    if (*p == ' ') {
      *p++ = 0;
      continue;
    }
    if (*p == '<') {
      input = p + 1;
    } else if (count < kMaxWords) {
      words[count++] = p;
    } else {
      quit(2);
    }
    while (*p != 0 && *p != ' ') ++p;
  }
  if (count == 0) quit(0);  // nothing to run
  words[count] = nullptr;

  if (input != nullptr) {
    long fd = systemCall(kOpen, reinterpret_cast<long>(input), 0 /* O_RDONLY */, 0);
    if (fd < 0 || systemCall(kDup2, fd, 0, 0) < 0) quit(126);
    if (fd != 0) systemCall(kClose, fd, 0, 0);
  }
  systemCall(kExecve, reinterpret_cast<long>(words[0]), reinterpret_cast<long>(words),
             reinterpret_cast<long>(envp));
  quit(127);
}

asm(R"(
  .globl _start
_start:
  mov %rsp, %rdi
  and $-16, %rsp
  call execShellMain
)");
