// The entry field for network keys: with the hex-only flag set it lets
// through only hexadecimal digits and backspace.
#pragma once

#include <zvafx/afx.h>

class CKeyEdit : public CEdit {
public:
    CKeyEdit() = default;
    ~CKeyEdit() override = default;

    bool m_bHexOnly = false;  // the owner writes it directly

protected:
    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);

    DECLARE_MESSAGE_MAP()
};
