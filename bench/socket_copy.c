/*
 * socket-copy: the yardstick of the VXI-11 benchmark. A plain loopback TCP copy of a file's
 * bytes into another file, in C with read() and write() and nothing between them: a sender
 * process that holds the bytes in memory writes them to the socket, and this process reads
 * them in 1 MiB blocks and writes each block to the file.
 *
 *   socket-copy SOURCE DEST
 *
 * Prints "BYTES SECONDS": from the accepted connection to the closed file. The sender has
 * read SOURCE before it connects, so the source file is not part of the time.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static int send_file(const char* source, const struct sockaddr_in* to) {
  const int in = open(source, O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) return 1;
  char* bytes = malloc((size_t)st.st_size + 1);
  size_t have = 0;
  while (bytes && have < (size_t)st.st_size) {
    const ssize_t n = read(in, bytes + have, (size_t)st.st_size - have);
    if (n <= 0) return 1;
    have += (size_t)n;
  }
  close(in);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (!bytes || fd < 0 || connect(fd, (const struct sockaddr*)to, sizeof *to) != 0) return 1;
  const int rc = write_all(fd, bytes, have) != 0;
  close(fd);
  free(bytes);
  return rc;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: socket-copy SOURCE DEST\n");
    return 2;
  }
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, (struct sockaddr*)&a, sizeof a) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr*)&a, &len) != 0) {
    perror("socket-copy: listening");
    return 1;
  }
  const pid_t sender = fork();
  if (sender == 0) _exit(send_file(argv[1], &a));
  const int conn = accept(listener, NULL, NULL);
  const double start = now();
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* block = malloc(kBlock);
  if (conn < 0 || out < 0 || !block) {
    perror("socket-copy");
    return 1;
  }
  unsigned long long got = 0;
  for (;;) {
    const ssize_t n = read(conn, block, kBlock);
    if (n < 0) {
      perror("socket-copy: reading");
      return 1;
    }
    if (n == 0) break;
    if (write_all(out, block, (size_t)n) != 0) {
      perror("socket-copy: writing");
      return 1;
    }
    got += (unsigned long long)n;
  }
  if (close(out) != 0) return 1;
  const double seconds = now() - start;
  int status = 0;
  waitpid(sender, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "socket-copy: the sender failed\n");
    return 1;
  }
  printf("%llu %.6f\n", got, seconds);
  free(block);
  return 0;
}
