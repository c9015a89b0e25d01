// The file under Pelwick's INI profile store: read whole, and replaced whole
// so that a failure leaves the old file as it was. The system's calls on
// Windows, POSIX calls in a native build.
#pragma once

#include "PwkCommon.h"

#include <string>

namespace pwk {

// A missing file reads as an empty one (0); other failures give the
// system's error and an empty text.
DWORD ReadTextFile(const std::string& path, std::string& text);
// Writes text to a temporary file beside path, readable by its owner only,
// and renames it over path; 0 or the system's error (the old file stays).
DWORD ReplaceTextFile(const std::string& path, const std::string& text);

}  // namespace pwk
