/* The loudness reference for the level analysis's tests: libebur128 over 32-bit float samples
   (interleaved, on standard input) at the rate and channel count given as arguments. Prints one
   JSON line: integrated, range, momentary and short-term maxima (null where libebur128 has
   none) and the largest true peak of the channels. Momentary and short-term values are read
   after every 100 ms, as the analysis under test steps its windows. */
#include <ebur128.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static void put(const char* key, double v, int ok, const char* end) {
  if (ok && isfinite(v)) printf("\"%s\":%.6f%s", key, v, end);
  else printf("\"%s\":null%s", key, end);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  unsigned long rate = strtoul(argv[1], NULL, 10);
  unsigned channels = (unsigned)strtoul(argv[2], NULL, 10);
  ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M |
                                                      EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
  if (!st) return 3;
  size_t seg = (size_t)((double)rate / 10 + 0.5);
  float* buf = malloc(seg * channels * sizeof(float));
  double mmax = -INFINITY, smax = -INFINITY;
  size_t total = 0, got;
  while ((got = fread(buf, sizeof(float) * channels, seg, stdin)) > 0) {
    ebur128_add_frames_float(st, buf, got);
    total += got;
    double v;
    if (total >= 4 * seg && ebur128_loudness_momentary(st, &v) == EBUR128_SUCCESS && v > mmax) mmax = v;
    if (total >= 30 * seg && ebur128_loudness_shortterm(st, &v) == EBUR128_SUCCESS && v > smax) smax = v;
  }
  double integrated, range, peak = 0;
  int has_i = ebur128_loudness_global(st, &integrated) == EBUR128_SUCCESS;
  int has_r = ebur128_loudness_range(st, &range) == EBUR128_SUCCESS;
  for (unsigned c = 0; c < channels; c++) {
    double p;
    if (ebur128_true_peak(st, c, &p) == EBUR128_SUCCESS && p > peak) peak = p;
  }
  printf("{");
  put("integrated", integrated, has_i, ",");
  put("range", range, has_r, ",");
  put("momentaryMax", mmax, 1, ",");
  put("shortTermMax", smax, 1, ",");
  put("truePeak", peak, 1, "}\n");
  ebur128_destroy(&st);
  free(buf);
  return 0;
}
