/* Preloaded (LD_PRELOAD) into every 32-bit x86 program that scripts/with-i386-emulation runs under qemu-i386
 * user-mode emulation. It mends three gaps of the emulator that 32-bit Wine falls into; plain programs do not
 * notice it.
 *
 * 1. qemu keeps one descriptor table for all threads of a process, so the thread-local-storage descriptor that
 *    glibc loads into %gs is overwritten by every new thread, and a thread that reloads %gs (every return from a
 *    signal handler does) gets another thread's storage. Here every thread gets an LDT entry of its own for %gs;
 *    pthread_create puts the creator back on the shared descriptor only for the moment of the clone.
 * 2. For the same reason Wine's %fs (its thread block) must not live in the shared table: Wine's request for a
 *    new table entry (set_thread_area with entry -1) is refused, so Wine takes its own per-thread LDT entries.
 * 3. qemu leaves trapno at -1 in the signal context, and Wine then cannot tell a page fault from a breakpoint.
 *    The handlers Wine installs for the fault signals are wrapped; the wrapper sets trapno from the signal and its
 *    si_code before calling them.
 *
 * Built with the host gcc as -m32 -nostdlib -ffreestanding: no 32-bit headers are needed; the few libc functions
 * used are found at run time in the process's own libc. */

typedef unsigned int u32;
typedef __builtin_va_list va_list;
#define va_start(ap, last) __builtin_va_start(ap, last)
#define va_arg(ap, type) __builtin_va_arg(ap, type)
#define va_end(ap) __builtin_va_end(ap)

#define RTLD_NEXT ((void*)-1l)
#define SYS_modify_ldt 123
#define SYS_rt_sigprocmask 175
#define SYS_sched_yield 158
#define SYS_set_thread_area 243
#define SIG_BLOCK 0
#define SIG_SETMASK 2
#define SA_SIGINFO 4
#define ENOSYS 38
#define REG_TRAPNO 12

extern void* dlsym(void* handle, const char* name);
extern void* malloc(unsigned long size);
extern void free(void* p);
extern int* __errno_location(void);
extern int pthread_key_create(unsigned int* key, void (*destructor)(void*));
extern int pthread_setspecific(unsigned int key, const void* value);

/* struct user_desc of the kernel's i386 ABI; flags: seg_32bit 0x01, limit_in_pages 0x10, useable 0x40. */
struct user_desc {
  u32 entry_number;
  u32 base_addr;
  u32 limit;
  u32 flags;
};
#define TLS_DESC_FLAGS 0x51u

static long raw_syscall3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("int $0x80" : "=a"(result) : "0"(number), "b"(a), "c"(b), "d"(c) : "memory");
  return result;
}

static u32 gs_selector(void) {
  u32 sel;
  __asm__ volatile("movl %%gs, %0" : "=r"(sel));
  return sel & 0xffff;
}

static void load_gs(u32 sel) {
  __asm__ volatile("movl %0, %%gs" : : "r"(sel) : "memory");
}

/* glibc's thread control block starts with a pointer to itself: the base of this thread's %gs. */
static u32 gs_base(void) {
  u32 base;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(base));
  return base;
}

/* ---- one LDT entry per thread for %gs ---------------------------------------------------------------------- */

/* Wine allocates its LDT entries from the bottom of the table; ours come from the top. An entry is given back when
 * its thread ends and taken again only once the fresh ones are spent. */
#define LDT_ENTRIES 8192
#define FIRST_OWN_ENTRY 4096
static volatile int next_fresh = LDT_ENTRIES - 1;
static volatile unsigned char given_back[LDT_ENTRIES];
static unsigned int entry_key;
static volatile int key_ready;
/* The GDT selector glibc gave the first thread; clones are made from it (glibc passes %gs >> 3 as the entry of
 * the new thread's descriptor, and qemu accepts only table entries 6 to 8 there). */
static u32 gdt_selector;

static volatile int create_lock;

static void lock(volatile int* l) {
  while (__atomic_exchange_n(l, 1, __ATOMIC_ACQUIRE)) raw_syscall3(SYS_sched_yield, 0, 0, 0);
}

static void unlock(volatile int* l) {
  __atomic_store_n(l, 0, __ATOMIC_RELEASE);
}

static int take_entry(void) {
  int fresh = __atomic_fetch_sub(&next_fresh, 1, __ATOMIC_ACQ_REL);
  if (fresh >= FIRST_OWN_ENTRY) return fresh;
  for (int i = FIRST_OWN_ENTRY; i < LDT_ENTRIES; i++)
    if (__atomic_exchange_n(&given_back[i], 0, __ATOMIC_ACQ_REL)) return i;
  return -1;
}

static void give_back(void* value) {
  int entry = (int)(long)value - 1;
  if (entry >= FIRST_OWN_ENTRY && entry < LDT_ENTRIES) __atomic_store_n(&given_back[entry], 1, __ATOMIC_RELEASE);
}

/* Moves the calling thread's %gs to an LDT entry of its own with the same base. */
static void own_gs_entry(void) {
  if (!(gs_selector() & 4) && gs_selector() != 0) {
    int entry = take_entry();
    if (entry < 0) return;
    struct user_desc desc = {(u32)entry, gs_base(), 0xfffff, TLS_DESC_FLAGS};
    if (raw_syscall3(SYS_modify_ldt, 1, (long)&desc, sizeof desc) != 0) return;
    load_gs(((u32)entry << 3) | 7);
    if (key_ready) pthread_setspecific(entry_key, (void*)(long)(entry + 1));
  }
}

typedef int (*pthread_create_fn)(void*, const void*, void* (*)(void*), void*);

struct start {
  void* (*routine)(void*);
  void* arg;
  u32 mask[2];
};

static void* thread_start(void* p) {
  struct start start = *(struct start*)p;
  free(p);
  own_gs_entry();
  unlock(&create_lock);
  raw_syscall3(SYS_rt_sigprocmask, SIG_SETMASK, (long)start.mask, 8);
  return start.routine(start.arg);
}

int pthread_create(void* thread, const void* attr, void* (*routine)(void*), void* arg) {
  static pthread_create_fn real;
  if (!real) real = (pthread_create_fn)dlsym(RTLD_NEXT, "pthread_create");
  struct start* start = malloc(sizeof *start);
  if (!start) return 11; /* EAGAIN */
  start->routine = routine;
  start->arg = arg;
  /* No signal may arrive while this thread runs on the shared descriptor: returning from its handler would
   * reload %gs from an entry the clone has just rewritten. The new thread restores the mask itself. */
  u32 all[2] = {0xffffffffu, 0xffffffffu};
  u32 mask[2];
  raw_syscall3(SYS_rt_sigprocmask, SIG_BLOCK, (long)all, (long)mask);
  start->mask[0] = mask[0];
  start->mask[1] = mask[1];
  lock(&create_lock);
  u32 own = gs_selector();
  if ((own & 4) && gdt_selector) {
    struct user_desc desc = {gdt_selector >> 3, gs_base(), 0xfffff, TLS_DESC_FLAGS};
    if (raw_syscall3(SYS_set_thread_area, (long)&desc, 0, 0) == 0) load_gs(gdt_selector);
  }
  int result = real(thread, attr, thread_start, start);
  load_gs(own);
  if (result != 0) {
    unlock(&create_lock);
    free(start);
  }
  raw_syscall3(SYS_rt_sigprocmask, SIG_SETMASK, (long)mask, 0);
  return result;
}

/* ---- Wine's %fs stays out of the shared table -------------------------------------------------------------- */

typedef long (*syscall_fn)(long, long, long, long, long, long, long);

long syscall(long number, ...) {
  static syscall_fn real;
  va_list ap;
  va_start(ap, number);
  long a1 = va_arg(ap, long), a2 = va_arg(ap, long), a3 = va_arg(ap, long);
  long a4 = va_arg(ap, long), a5 = va_arg(ap, long), a6 = va_arg(ap, long);
  va_end(ap);
  if (number == SYS_set_thread_area && a1 && ((struct user_desc*)a1)->entry_number == 0xffffffffu) {
    *__errno_location() = ENOSYS;
    return -1;
  }
  if (!real) real = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
  return real(number, a1, a2, a3, a4, a5, a6);
}

/* ---- trapno for Wine's fault handlers ---------------------------------------------------------------------- */

/* glibc's i386 struct sigaction. */
struct k_sigaction {
  void* handler;
  u32 mask[32];
  int flags;
  void* restorer;
};
typedef int (*sigaction_fn)(int, const struct k_sigaction*, struct k_sigaction*);

#define MAX_SIGNAL 32
static void* volatile wrapped_handler[MAX_SIGNAL];
static volatile int wrapped_flags[MAX_SIGNAL];

static int fault_signal(int sig) {
  return sig == 4 /* SIGILL */ || sig == 5 /* SIGTRAP */ || sig == 7 /* SIGBUS */ || sig == 8 /* SIGFPE */ ||
         sig == 11 /* SIGSEGV */;
}

/* The x86 trap number the kernel would have put into the context for this signal. */
static u32 trap_number(int sig, int code) {
  switch (sig) {
    case 4:
      return 6; /* invalid opcode */
    case 5:
      return code == 2 /* TRAP_TRACE */ ? 1 : 3; /* single step : breakpoint */
    case 7:
      return code == 1 /* BUS_ADRALN */ ? 17 : 14;
    case 8:
      return code == 1 /* FPE_INTDIV */ ? 0 : code == 2 /* FPE_INTOVF */ ? 4 : 16;
    default:
      return code == 0x80 /* SI_KERNEL: a protection fault */ ? 13 : 14; /* page fault */
  }
}

static void fault_trampoline(int sig, void* info, void* context) {
  /* ucontext_t: uc_flags, uc_link, uc_stack (12 bytes), then mcontext's gregs. */
  u32* gregs = (u32*)((char*)context + 20);
  if (gregs[REG_TRAPNO] == 0xffffffffu) gregs[REG_TRAPNO] = trap_number(sig, ((int*)info)[2]);
  void* handler = wrapped_handler[sig];
  if (wrapped_flags[sig] & SA_SIGINFO)
    ((void (*)(int, void*, void*))handler)(sig, info, context);
  else
    ((void (*)(int))handler)(sig);
}

static void copy_action(struct k_sigaction* to, const struct k_sigaction* from) {
  const volatile u32* src = (const volatile u32*)from;
  volatile u32* dst = (volatile u32*)to;
  for (unsigned i = 0; i < sizeof *to / sizeof(u32); i++) dst[i] = src[i];
}

int sigaction(int sig, const struct k_sigaction* act, struct k_sigaction* old) {
  static sigaction_fn real;
  if (!real) real = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");
  if (sig <= 0 || sig >= MAX_SIGNAL || !fault_signal(sig)) return real(sig, act, old);
  void* previous = wrapped_handler[sig];
  int previous_flags = wrapped_flags[sig];
  struct k_sigaction copy;
  const struct k_sigaction* use = act;
  if (act && act->handler != (void*)0 && act->handler != (void*)1) {
    copy_action(&copy, act);
    wrapped_flags[sig] = act->flags;
    wrapped_handler[sig] = act->handler;
    copy.handler = (void*)fault_trampoline;
    copy.flags |= SA_SIGINFO;
    use = &copy;
  }
  int result = real(sig, use, old);
  if (result == 0 && old && old->handler == (void*)fault_trampoline) {
    old->handler = previous;
    old->flags = previous_flags;
  }
  return result;
}

__attribute__((constructor)) static void start_up(void) {
  u32 sel = gs_selector();
  if (sel && !(sel & 4)) gdt_selector = sel;
  if (pthread_key_create(&entry_key, give_back) == 0) key_ready = 1;
  own_gs_entry();
}
