// What the sandbox's key files need on Windows that its C library lacks: mkdtemp, and the open
// flag that keeps a file out of child processes.
#pragma once

#include <direct.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

// Not inherited, and binary: Windows would otherwise write each line feed as CR LF.
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)

inline char* mkdtemp(char* pattern) {
  if (_mktemp_s(pattern, strlen(pattern) + 1) != 0 || _mkdir(pattern) != 0) return nullptr;
  return pattern;
}
