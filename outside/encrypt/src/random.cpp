#include "zvx/encrypt.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <ntsecapi.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

extern "C" int ZvxRandomBytes(unsigned char* out, unsigned int len) {
  if (!out && len) return ZVX_E_PARAM;
#ifdef _WIN32
  if (len && !RtlGenRandom(out, len)) {
    std::memset(out, 0, len);
    return ZVX_E_RANDOM;
  }
#else
  unsigned int done = 0;
  while (done < len) {
    ssize_t got = getrandom(out + done, len - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::memset(out, 0, len);
      return ZVX_E_RANDOM;
    }
    done += unsigned(got);
  }
#endif
  return ZVX_OK;
}

extern "C" void ZvxSecureZero(void* p, size_t len) {
  if (!p || len == 0) return;
  std::memset(p, 0, len);
  // Nothing reads the memory again, so the compiler may drop a plain memset:
  // the barrier says it is still looked at. (A byte loop through a volatile
  // pointer did the same a byte at a time over every key schedule and
  // exponentiation scratch.)
  __asm__ __volatile__("" : : "r"(p) : "memory");
}
