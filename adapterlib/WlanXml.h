// CWlanXml: profile records to WLAN profile XML and back, through the
// system's XML DOM. The conversion stays in memory: a profile text holds the
// key in the clear, so it is never written to a file.
#pragma once

#include "PwkCommon.h"

namespace pwk {

class CWlanXml {
public:
    // Record to text; 0, 87 for a record the library cannot read safely, 6
    // when the XML document cannot be created, or the DOM's error.
    DWORD RecordToText(const PWKPROFILE& record, std::wstring& text);
    // Text to record: fills the fields the text names and leaves the others.
    // 0, 6, 13 for a text that is not well-formed XML, or the DOM's error.
    DWORD TextToRecord(const std::wstring& text, PWKPROFILE& record);

    // Notes of the last text-to-record conversion.
    std::string keyMaterialNote;
    bool passphraseNote = false;
    bool protectedNote = false;
    bool oneXNote = false;
};

}  // namespace pwk
