/*
 * lxi-capture: one hardcopy from a VXI-11 server through liblxi, a client we did not write.
 *
 *   lxi-capture HOST DEVICE FILE [SET-UP COMMAND]
 *
 * Prints the identification reply, then "BYTES SECONDS" of the transfer (the file written
 * included). liblxi finds the server through the portmapper on port 111.
 */
#include <lxi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kTimeoutMs = 30000 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: lxi-capture HOST DEVICE FILE [SET-UP COMMAND]\n");
    return 2;
  }
  lxi_init();
  int dev = lxi_connect(argv[1], 0, argv[2], kTimeoutMs, VXI11);
  if (dev == LXI_ERROR) {
    fprintf(stderr, "lxi-capture: cannot connect to %s %s\n", argv[1], argv[2]);
    return 1;
  }
  char reply[256];
  if (lxi_send(dev, "ID?", 3, kTimeoutMs) < 0) return 1;
  int n = lxi_receive(dev, reply, sizeof reply - 1, kTimeoutMs);
  if (n < 0) return 1;
  reply[n] = '\0';
  printf("%s\n", reply);
  if (argc == 5 && lxi_send(dev, argv[4], (int)strlen(argv[4]), kTimeoutMs) < 0) return 1;

  /* liblxi reads one message per call, up to the length given: ask for more than comes. */
  const size_t capacity = (size_t)512 << 20;
  char* data = malloc(capacity);
  if (!data) return 1;
  const double start = now();
  if (lxi_send(dev, "COPY START", 10, kTimeoutMs) < 0) return 1;
  n = lxi_receive(dev, data, (int)capacity, kTimeoutMs);
  if (n < 0) {
    fprintf(stderr, "lxi-capture: receiving the hardcopy failed\n");
    return 1;
  }
  FILE* out = fopen(argv[3], "wb");
  if (!out || fwrite(data, 1, (size_t)n, out) != (size_t)n || fclose(out) != 0) return 1;
  const double seconds = now() - start;
  printf("%d %.6f\n", n, seconds);
  free(data);
  lxi_disconnect(dev);
  return 0;
}
