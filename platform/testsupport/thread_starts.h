// Windows test programs end only after every thread they started has got
// past its start-up (see thread_starts.cpp).
#pragma once

// Waits until every other thread of the process has run its attach
// notifications, at most boundMs; answers how many had not when it returned.
int ZvWaitForThreadStarts(unsigned long boundMs);
