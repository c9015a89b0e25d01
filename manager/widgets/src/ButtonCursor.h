// The cursor a skinned button shows while the pointer is over it, shared by
// the button classes that offer one.
#pragma once

#include <zvafx/afx.h>

namespace widgets_detail {

// Replaces `cursor` by the cursor resource `id` (0: none). Answers 0 when the
// button has what was asked for, 1 when the resource did not load.
inline int ReplaceButtonCursor(CWnd& button, HCURSOR& cursor, UINT id, BOOL redraw)
{
    if (cursor)
        ::DestroyCursor(cursor);
    cursor = nullptr;
    if (id == 0)
        return 0;
    cursor = static_cast<HCURSOR>(
        ::LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id), IMAGE_CURSOR, 0, 0, LR_DEFAULTCOLOR));
    if (redraw && button.m_hWnd)
        button.Invalidate();
    return cursor ? 0 : 1;
}

}  // namespace widgets_detail
