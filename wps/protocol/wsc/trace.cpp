/*
 * Formats one line, cut to 511 characters, for the Windows debug output and optionally stderr.
 */
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zv::wsc {

void trace(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
#ifdef _WIN32
  OutputDebugStringA(line);
#endif
  // Looked up on the first call only; later environment changes have no effect.
  static const bool toStderr = std::getenv("ZV_WSC_TRACE") != nullptr;
  if (toStderr) std::fputs(line, stderr);
}

}  // namespace zv::wsc
