// Runs a program with system calls refused by the kernel, as kernels that lack them and sandboxes
// that deny them refuse them:
//
//   refuse_calls [--memfd ERRNO] [--tmpfile ERRNO] PROGRAM ARG...
//
// --memfd makes memfd_create fail with ERRNO (a number), --tmpfile makes every open of a file
// without a name (O_TMPFILE) fail with ERRNO. The refusal is a seccomp filter, so it holds for
// the program whichever way it makes the call, and for everything it starts.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NV_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NV_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "refuse_calls: no seccomp architecture for this processor"
#endif

// The low word of a call's argument (the flags of an open fit in it).
#define NV_ARG(n) (offsetof(struct seccomp_data, args) + (n) * sizeof(__u64))

enum { kMostInstructions = 32 };

struct program {
  struct sock_filter at[kMostInstructions];
  unsigned short count;
};

static void add(struct program* p, struct sock_filter instruction) {
  if (p->count == kMostInstructions) {
    fputs("refuse_calls: filter too long\n", stderr);
    exit(2);
  }
  p->at[p->count++] = instruction;
}

// Refuses the call `nr` with `error`.
static void refuse(struct program* p, int nr, int error) {
  add(p, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  add(p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
  add(p, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)));
}

// Refuses the call `nr` with `error` when its argument `flags_arg` holds O_TMPFILE.
static void refuse_tmpfile(struct program* p, int nr, int flags_arg, int error) {
  add(p, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  add(p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 4));
  add(p, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, NV_ARG(flags_arg)));
  add(p, (struct sock_filter)BPF_STMT(BPF_ALU | BPF_AND | BPF_K, __O_TMPFILE));
  add(p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __O_TMPFILE, 0, 1));
  add(p, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)));
}

int main(int argc, char** argv) {
  struct program p = {.count = 0};
  // Calls of another architecture's table pass unexamined.
  add(&p, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  add(&p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NV_AUDIT_ARCH, 1, 0));
  add(&p, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const int error = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--memfd") == 0) {
      refuse(&p, __NR_memfd_create, error);
    } else if (strcmp(argv[i], "--tmpfile") == 0) {
      refuse_tmpfile(&p, __NR_openat, 2, error);
#ifdef __NR_open
      refuse_tmpfile(&p, __NR_open, 1, error);
#endif
    } else {
      break;
    }
  }
  if (i >= argc) {
    fputs("usage: refuse_calls [--memfd ERRNO] [--tmpfile ERRNO] PROGRAM ARG...\n", stderr);
    return 2;
  }
  add(&p, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog filter = {.len = p.count, .filter = p.at};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    perror("refuse_calls: seccomp");
    return 2;
  }
  execv(argv[i], argv + i);
  perror("refuse_calls: exec");
  return 2;
}
