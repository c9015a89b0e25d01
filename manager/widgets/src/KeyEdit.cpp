/*
 * Passes a typed character on to the edit control only when KeyEditAccepts takes it.
 */
#include "widgets/KeyEdit.h"

#include "widgets/WidgetMath.h"

BEGIN_MESSAGE_MAP(CKeyEdit, CWnd)
    ON_WM_CHAR()
END_MESSAGE_MAP()

void CKeyEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags)
{
    if (KeyEditAccepts(m_bHexOnly, nChar))
        CEdit::OnChar(nChar, nRepCnt, nFlags);
}
