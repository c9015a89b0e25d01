// Moving a child control with the right mouse button held: dragged as it is,
// or (rubber band) to a rectangle spanned from the press point.
#pragma once

#include <windows.h>

namespace widgets {

// Runs until the right button is released (Esc cancels); moves the control
// to the tracked rectangle when it changed. TRUE when the control moved.
BOOL TrackControlRect(HWND hControl, POINT pressClient, BOOL bRubberBand);

}  // namespace widgets
