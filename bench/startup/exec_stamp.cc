// Executes a program with the moment of its start in its environment:
// QUENFOLD_BENCH_EXEC_NS holds CLOCK_MONOTONIC in nanoseconds, read right
// before execvp, so the load probe can measure from process start.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: quenfold_bench_exec PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  const std::string stamp = std::to_string(std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec);
  setenv("QUENFOLD_BENCH_EXEC_NS", stamp.c_str(), 1);
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "quenfold_bench_exec: cannot execute %s: %s\n", argv[1],
               std::strerror(errno));
  return 127;
}
