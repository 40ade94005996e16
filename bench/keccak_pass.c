/* The peer of bench/hash.sh: one raw Keccak-256 pass over a file through OpenSSL's assembler
   (the absorption object taken from Debian's static libcrypto), read in 4 MiB chunks. Prints the
   digest as "0x" and hex, as `uxm hash` does. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

size_t SHA3_absorb(uint64_t A[5][5], const unsigned char *inp, size_t len, size_t r);

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  FILE *f = fopen(argv[1], "rb");
  if (!f) return 1;
  enum { kRate = 136, kChunk = 4 << 20 };
  static unsigned char chunk[kChunk + kRate];
  uint64_t A[5][5] = {{0}};
  size_t held = 0, got;
  while ((got = fread(chunk + held, 1, kChunk, f)) > 0) {
    size_t total = held + got;
    size_t left = SHA3_absorb(A, chunk, total, kRate);
    memmove(chunk, chunk + total - left, left);
    held = left;
  }
  fclose(f);
  memset(chunk + held, 0, kRate - held);
  chunk[held] ^= 0x01;
  chunk[kRate - 1] ^= 0x80;
  SHA3_absorb(A, chunk, kRate, kRate);
  printf("0x");
  for (int i = 0; i < 32; ++i) printf("%02x", (unsigned)(A[0][i / 8] >> (8 * (i % 8))) & 0xff);
  printf("\n");
  return 0;
}
