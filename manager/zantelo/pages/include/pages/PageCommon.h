// The shared look and messages of the pages and their dialogs.
#pragma once

#include "pages/PageLogic.h"

#include <widgets/ImageButton.h>
#include <zvafx/afx.h>

// The text of key (key and default equal) through the text store.
CString PageText(const char* key);
// Shows a message of the pages (texts through the text store, title by the
// model, OK button); number fills the message that names a length.
int ShowPageMessage(CWnd* owner, pages::Message m, int number = 0);
// Arial of height 15, weight 400, swiss family.
void CreatePageFont(CFont& font);
// A skinned push button: normal and pressed images (disabled 0 for none),
// caption through the text store, Arial 15, the two text colours.
void SetupPageButton(CImageButton& button, UINT normal, UINT pressed, UINT disabled, const char* caption,
                     COLORREF second = RGB(0, 0, 0));
// The rounded frame (17 x 17 corners, 1-pixel RGB(157,157,161)) around the
// window rectangle of an invisible static of dlg.
void DrawPageFrame(CDC& dc, CWnd* dlg, int staticId);
// Text of a control, and a control's visibility and enabled state.
CString ControlText(CWnd* dlg, int id);
void ShowControl(CWnd* dlg, int id, bool show);
void EnableControl(CWnd* dlg, int id, bool enable);

// Holds back the main window's auto-reconnect thread while a page applies a
// profile: resets the adapter-present event for its lifetime and sets it
// again only when it was set before (an absent adapter stays absent).
class CHoldReconnect {
public:
    CHoldReconnect();
    ~CHoldReconnect();
    CHoldReconnect(const CHoldReconnect&) = delete;
    CHoldReconnect& operator=(const CHoldReconnect&) = delete;

private:
    HANDLE m_hEvent;
    bool m_bWasSet;
};
