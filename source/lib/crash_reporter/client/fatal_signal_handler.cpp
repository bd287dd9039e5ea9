/*
 * Turns a fatal signal into a text dump, sends it to the reporter's socket and then lets the
 * signal end the process. The constructor does in advance what a signal handler must not do, then
 * installs OnFatalSignal; the destructor puts the earlier actions back. The handler is a free
 * function, so it shares its state with the class through atomics and static buffers at file
 * scope. Alternate stacks belong to single threads, so each thread that should report a stack
 * overflow has to call EnsureAlternateStack itself.
 */
#include "lib/crash_reporter/client/fatal_signal_handler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/assert.h"

namespace veldrin::crash_reporter::client {
namespace {

// gPreviousActions is indexed in this order, on installing and on restoring.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr int kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
constexpr int kMaxFrames = 64;
constexpr size_t kAlternateStackSize = 64 * 1024;

// Everything the handler touches exists before it can run.
std::atomic<int> gReporterSocket{-1};
// Set just before a deliberate abort, which has told its cause already and must leave no dump.
std::atomic<bool> gFatalErrorInProgress{false};
std::atomic<bool> gInstalled{false};
// The id of the thread that writes the dump, 0 while there is none. It isn't reset, because the
// process ends after the first dump.
std::atomic<long> gHandlingThread{0};
struct sigaction gPreviousActions[kSignalCount];
char gModuleLine[512];  // formatted at install: where the engine was loaded
// Static, so that the large buffers take nothing from the 64 KB alternate stack. One copy is
// enough, since a single thread gets as far as filling them.
char gDump[16384];
char gStatus[8192];

// Appends to a fixed buffer, dropping what does not fit.
class Text {
 public:
  // No terminating zero is written. A caller that needs one passes a capacity one smaller than the
  // buffer and sees to the zero itself.
  Text(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  Text& Add(const char* text) {
    while (*text && size_ < capacity_) buffer_[size_++] = *text++;
    return *this;
  }
  Text& AddDecimal(unsigned long long value) {
    char digits[24];
    int count = 0;
    // The loop runs at least once, so 0 gives "0". Digits come out lowest first, 735 as 5, 3, 7,
    // and are copied back in reverse.
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    while (count && size_ < capacity_) buffer_[size_++] = digits[--count];
    return *this;
  }
  Text& AddSigned(long long value) {
    if (value < 0) {
      Add("-");
      // Negating as unsigned also works for the smallest value, whose positive counterpart doesn't
      // fit a long long: -6 becomes 6.
      return AddDecimal(0ULL - static_cast<unsigned long long>(value));
    }
    return AddDecimal(static_cast<unsigned long long>(value));
  }
  Text& AddHex(unsigned long long value) {
    Add("0x");
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value);
    while (count && size_ < capacity_) buffer_[size_++] = digits[--count];
    return *this;
  }
  const char* Data() const { return buffer_; }
  size_t Size() const { return size_; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t size_ = 0;
};

// Goes on after a partial or interrupted write. Any other failure drops the rest without a word,
// as a crashing process can do nothing about it.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<size_t>(written);
  }
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGSYS:
      return "SIGSYS";
    default:
      return "signal";
  }
}

// The number after "Name:" in /proc/self/status, in kB; 0 when missing.
unsigned long long StatusField(const char* status, const char* name) {
  const size_t length = std::strlen(name);
  for (const char* line = status; *line;) {
    // The colon must follow directly, so a name cannot match a longer one that begins the same
    // way. "VmRSS:   5120 kB" gives 5120.
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      const char* digit = line + length + 1;
      while (*digit == ' ' || *digit == '\t') ++digit;
      unsigned long long value = 0;
      while (*digit >= '0' && *digit <= '9')
        value = value * 10 + static_cast<unsigned>(*digit++ - '0');
      return value;
    }
    const char* end = std::strchr(line, '\n');
    if (!end) break;
    line = end + 1;
  }
  return 0;
}

// The memory line, from /proc/self/status read with plain system calls.
void AddMemoryLine(Text& text) {
  size_t size = 0;
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    for (;;) {
      // One byte stays free for the terminator. Once the buffer is full the read asks for 0 bytes,
      // gets 0 and ends the loop; if the file cannot be opened, the text stays empty and the
      // figures are 0.
      const ssize_t got = read(fd, gStatus + size, sizeof gStatus - 1 - size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      size += static_cast<size_t>(got);
    }
    close(fd);
  }
  gStatus[size] = '\0';
  text.Add("Memory Stats: Fatal Exception: committed ")
      .AddDecimal(StatusField(gStatus, "VmData") + StatusField(gStatus, "VmStk"))
      .Add(" kB, resident ")
      .AddDecimal(StatusField(gStatus, "VmRSS"))
      .Add(" kB\n");
}

// Restores the default action, so that the process ends by the signal itself and its parent sees
// that in the exit status.
void ResetAndRaise(int signal) {
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Delivered once the handler returns; a fault simply happens again.
  raise(signal);
}

// Runs on the thread that received the signal, possibly with a corrupt heap or a lock held, so it
// must not allocate or use streams.
void OnFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const long thread = syscall(SYS_gettid);
  long expected = 0;
  if (gFatalErrorInProgress.load()) {
    ResetAndRaise(signal);
    errno = savedErrno;
    return;
  }
  // On failure `expected` receives the owner's id, which tells a fault inside this handler from a
  // crash on a second thread.
  if (!gHandlingThread.compare_exchange_strong(expected, thread)) {
    // A fault inside the handler ends the process at once; another thread
    // waits while the first one writes its dump.
    if (expected == thread) {
      ResetAndRaise(signal);
      return;
    }
    // Returning would run the faulting instruction again or let the abort finish, and could end
    // the process before the dump is out.
    for (;;) pause();
  }

  // Zeroed and filled to one less than its size, so it remains a C string for the dump below.
  char memory[160] = {};
  Text memoryLine(memory, sizeof memory - 1);
  AddMemoryLine(memoryLine);
  WriteAll(STDERR_FILENO, "brindlemoor: ", 13);
  WriteAll(STDERR_FILENO, memoryLine.Data(), memoryLine.Size());

  const int socket = gReporterSocket.load();
  // Without a reporter the memory line on standard error is all that is written.
  if (socket >= 0) {
    // The kernel writes at most 16 bytes, terminator included.
    char threadName[17] = {};
    prctl(PR_GET_NAME, threadName, 0, 0, 0);
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    Text dump(gDump, sizeof gDump);
    dump.Add("Brindlemoor crash dump\n")
        .Add("signal: ")
        .AddDecimal(static_cast<unsigned>(signal))
        .Add(" ")
        .Add(SignalName(signal))
        .Add("\ncode: ")
        .AddSigned(info ? info->si_code : 0)
        .Add("\naddress: ")
        .AddHex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0)
        .Add("\nprocess: ")
        .AddDecimal(static_cast<unsigned long long>(getpid()))
        .Add("\nthread: ")
        .AddDecimal(static_cast<unsigned long long>(thread))
        .Add(" ")
        .Add(threadName)
        .Add("\n")
        .Add(gModuleLine)
        .Add(memory)
        .Add("backtrace:\n");
    // Raw addresses only, as looking up symbol names would allocate. With the module's load
    // address they still give offsets: 0x7f0000012340 in a module at 0x7f0000000000 is 0x12340.
    for (int i = 0; i < count; ++i) {
      dump.Add("  #")
          .AddDecimal(static_cast<unsigned>(i))
          .Add(" ")
          .AddHex(reinterpret_cast<uintptr_t>(frames[i]))
          .Add("\n");
    }
    WriteAll(socket, dump.Data(), dump.Size());
    // Tells the reader that the dump is complete.
    shutdown(socket, SHUT_WR);
  }
  ResetAndRaise(signal);
  errno = savedErrno;
}

// Looks up the module by the address of a function known to be in it. If that fails the line is
// empty and the dump goes without it.
void FormatModuleLine() {
  Dl_info info;
  Text line(gModuleLine, sizeof gModuleLine - 1);
  if (dladdr(reinterpret_cast<void*>(&OnFatalSignal), &info) && info.dli_fname) {
    line.Add("module: ")
        .Add(info.dli_fname)
        .Add(" at ")
        .AddHex(reinterpret_cast<uintptr_t>(info.dli_fbase))
        .Add("\n");
  }
  gModuleLine[line.Size()] = '\0';
}

}  // namespace

// Takes over the socket, which may be -1 for no reporter. The signal actions come last, since a
// signal may arrive as soon as the first is set.
FatalSignalHandler::FatalSignalHandler(int reporterSocket) {
  ASSERT(!gInstalled.exchange(true));
  FormatModuleLine();
  // The first backtrace loads the unwinder; that must not happen in the
  // handler.
  void* frames[2];
  backtrace(frames, 2);
  gReporterSocket.store(reporterSocket);
  EnsureAlternateStack();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &OnFatalSignal;
  // SA_ONSTACK lets the handler run when the thread's own stack is used up. The signal being
  // handled stays blocked meanwhile, while the empty mask lets the other fatal signals in, which
  // is how the handler can be entered twice on one thread.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &action, &gPreviousActions[i]);
}

FatalSignalHandler::~FatalSignalHandler() {
  // The actions go back before the socket is closed, so a later signal doesn't start a dump on a
  // closed descriptor.
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &gPreviousActions[i], nullptr);
  const int socket = gReporterSocket.exchange(-1);
  if (socket >= 0) close(socket);
  gInstalled.store(false);
}

void FatalSignalHandler::MarkFatalErrorInProgress() { gFatalErrorInProgress.store(true); }

void FatalSignalHandler::EnsureAlternateStack() {
  struct AlternateStack {
    void* memory = nullptr;
    size_t size = 0;
    // Runs when the thread ends. The stack is disabled before it is unmapped, or the kernel would
    // still hold a pointer to freed memory.
    ~AlternateStack() {
      if (!memory) return;
      stack_t off;
      std::memset(&off, 0, sizeof off);
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
      munmap(memory, size);
    }
  };
  thread_local AlternateStack stack;
  stack_t current;
  // Repeated calls cost little, and an alternate stack set up by someone else is kept and isn't
  // freed here.
  if (stack.memory || (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)))
    return;
  // The system may ask for more than 64 KB, for example where the processor's saved registers are
  // large; the greater size wins, and -1 for unknown falls back to 64 KB.
  const long minimum = sysconf(_SC_SIGSTKSZ);
  const size_t size = minimum > 0 && static_cast<size_t>(minimum) > kAlternateStackSize
                          ? static_cast<size_t>(minimum)
                          : kAlternateStackSize;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Not an error for the caller: the thread goes on, and its handler runs on the normal stack.
  if (memory == MAP_FAILED) return;
  stack_t alternate;
  std::memset(&alternate, 0, sizeof alternate);
  alternate.ss_sp = memory;
  alternate.ss_size = size;
  if (sigaltstack(&alternate, nullptr) != 0) {
    munmap(memory, size);
    return;
  }
  // Recorded only after success, so the destructor undoes nothing that wasn't installed.
  stack.memory = memory;
  stack.size = size;
}

}  // namespace veldrin::crash_reporter::client
