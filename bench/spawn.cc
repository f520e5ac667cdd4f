// qxspawn OUT -- PROGRAM ARGS...: runs PROGRAM with its output (standard
// output and error) in the file OUT, and prints "wall cpu maxrss status":
// seconds from fork to wait4, user + system seconds and peak resident KiB
// from wait4's rusage, and the wait status.
//
// A separate, statically linked program because the kernel counts into a
// child's peak resident size the memory it had before exec, which a fork of
// the driver would bring along: this one is small, so what it measures is
// the program's own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: qxspawn OUT -- PROGRAM ARGS...\n");
    return 2;
  }
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("%.6f %.6f %ld %d\n", wall, cpu, ru.ru_maxrss, status);
  return 0;
}
