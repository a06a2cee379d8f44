/*
 * socket-copy: the yardstick of the VXI-11 benchmark. A plain loopback TCP copy of a file's
 * bytes into another file, in C with read(), write() and fsync() and nothing between them.
 *
 *   socket-copy serve SOURCE     holds SOURCE's bytes in memory, prints "socket-copy
 *                                127.0.0.1:PORT" and "ready", then sends them whole to each
 *                                connection, one after another, until it is killed
 *   socket-copy fetch PORT DEST  connects to 127.0.0.1:PORT, reads what comes in 1 MiB blocks
 *                                and writes each block to DEST, then fsyncs and closes DEST
 *
 * A fetch is what the benchmark times as a whole process, as it times a capture of the
 * program against a harkopix-scope that is already running: the server has its bytes before
 * the client starts.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static int serve(const char* source) {
  const int in = open(source, O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    perror("socket-copy: the source");
    return 1;
  }
  char* bytes = malloc((size_t)st.st_size + 1);
  size_t have = 0;
  while (bytes && have < (size_t)st.st_size) {
    const ssize_t n = read(in, bytes + have, (size_t)st.st_size - have);
    if (n <= 0) return 1;
    have += (size_t)n;
  }
  close(in);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (!bytes || listener < 0 || bind(listener, (struct sockaddr*)&a, sizeof a) != 0 ||
      listen(listener, 4) != 0 || getsockname(listener, (struct sockaddr*)&a, &len) != 0) {
    perror("socket-copy: listening");
    return 1;
  }
  printf("socket-copy 127.0.0.1:%d\nready\n", ntohs(a.sin_port));
  fflush(stdout);
  signal(SIGPIPE, SIG_IGN);
  for (;;) {
    const int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    (void)write_all(fd, bytes, have);
    close(fd);
  }
}

static int fetch(const char* port, const char* dest) {
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((unsigned short)atoi(port));
  const int conn = socket(AF_INET, SOCK_STREAM, 0);
  if (conn < 0 || connect(conn, (const struct sockaddr*)&a, sizeof a) != 0) {
    perror("socket-copy: connecting");
    return 1;
  }
  const int out = open(dest, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* block = malloc(kBlock);
  if (out < 0 || !block) {
    perror("socket-copy");
    return 1;
  }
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
  }
  if (fsync(out) != 0 || close(out) != 0) {
    perror("socket-copy: closing the file");
    return 1;
  }
  free(block);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "serve") == 0) return serve(argv[2]);
  if (argc == 4 && strcmp(argv[1], "fetch") == 0) return fetch(argv[2], argv[3]);
  fprintf(stderr, "usage: socket-copy serve SOURCE | socket-copy fetch PORT DEST\n");
  return 2;
}
