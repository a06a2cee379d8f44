/*
 * lxi-capture: one hardcopy from a VXI-11 server through liblxi, a client we did not write.
 *
 *   lxi-capture [--block=BYTES --size=BYTES] HOST DEVICE FILE [SET-UP COMMAND]
 *
 * Prints the identification reply, then "BYTES SECONDS" of the transfer (the file written
 * included). liblxi finds the server through the portmapper on port 111.
 *
 * By default the whole hardcopy comes in one lxi_receive into memory and is written to the
 * file after. With --block, a receive loop of that many bytes a call writes each piece to the
 * file as it comes, as a client would that does not hold the whole message: lxi_receive does
 * not tell whether the message ended, so the loop ends at a shorter piece or after --size
 * bytes (the hardcopy's size, which the caller knows).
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

static int starts(const char* arg, const char* prefix, long long* value) {
  const size_t n = strlen(prefix);
  if (strncmp(arg, prefix, n) != 0) return 0;
  *value = atoll(arg + n);
  return 1;
}

int main(int argc, char** argv) {
  long long block = 0, size = 0;
  int arg = 1;
  while (arg < argc &&
         (starts(argv[arg], "--block=", &block) || starts(argv[arg], "--size=", &size)))
    ++arg;
  if (argc - arg < 3 || argc - arg > 4 || block < 0 || block > (1 << 30) ||
      (block > 0) != (size > 0)) {
    fprintf(stderr,
            "usage: lxi-capture [--block=BYTES --size=BYTES] HOST DEVICE FILE [SET-UP COMMAND]\n");
    return 2;
  }
  const char* host = argv[arg];
  const char* device = argv[arg + 1];
  const char* path = argv[arg + 2];
  const char* setup = argc - arg == 4 ? argv[arg + 3] : NULL;
  lxi_init();
  int dev = lxi_connect(host, 0, device, kTimeoutMs, VXI11);
  if (dev == LXI_ERROR) {
    fprintf(stderr, "lxi-capture: cannot connect to %s %s\n", host, device);
    return 1;
  }
  char reply[256];
  if (lxi_send(dev, "ID?", 3, kTimeoutMs) < 0) return 1;
  int n = lxi_receive(dev, reply, sizeof reply - 1, kTimeoutMs);
  if (n < 0) return 1;
  reply[n] = '\0';
  printf("%s\n", reply);
  if (setup && lxi_send(dev, setup, (int)strlen(setup), kTimeoutMs) < 0) return 1;

  /* One receive: liblxi reads one message per call, up to the length given, so ask for more
   * than comes. */
  const size_t capacity = block > 0 ? (size_t)block : (size_t)512 << 20;
  char* data = malloc(capacity);
  if (!data) return 1;
  const double start = now();
  if (lxi_send(dev, "COPY START", 10, kTimeoutMs) < 0) return 1;
  FILE* out = NULL;
  long long total = 0;
  if (block > 0) {
    out = fopen(path, "wb");
    if (!out) return 1;
    do {
      n = lxi_receive(dev, data, (int)block, kTimeoutMs);
      if (n < 0) break;
      if (fwrite(data, 1, (size_t)n, out) != (size_t)n) return 1;
      total += n;
    } while (n == block && total < size);
  } else {
    n = lxi_receive(dev, data, (int)capacity, kTimeoutMs);
    total = n;
    out = n >= 0 ? fopen(path, "wb") : NULL;
    if (out && fwrite(data, 1, (size_t)n, out) != (size_t)n) return 1;
  }
  if (n < 0) {
    fprintf(stderr, "lxi-capture: receiving the hardcopy failed after %lld bytes\n", total);
    return 1;
  }
  if (!out || fclose(out) != 0) return 1;
  const double seconds = now() - start;
  printf("%lld %.6f\n", total, seconds);
  free(data);
  lxi_disconnect(dev);
  return 0;
}
