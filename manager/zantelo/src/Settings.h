// [Current Setting] of the program's settings file, read and written as the
// windows need them (no cache: another instance or tool may change it).
#pragma once

#include "core/ProfileSetting.h"

#include <zvafx/str.h>

class CProfileStore;

#define ZANTELO_INI_FILE ".\\Set.dll"
#define ZANTELO_SECTION "Current Setting"

// The value of key (at most maxChars characters), def when missing.
CString ReadSetting(const char* key, const char* def, int maxChars = 99);
void WriteSetting(const char* key, const char* value);
// "ModelName" (at most 127 characters, empty by default).
CString ReadModelName(int maxChars = 127);
// The text store's value for an English text (key and default equal).
CString Text(const char* english);
// Title of Zantelo's message boxes: "Casavo" on the sub-brand, else "Norvane".
CString MessageBoxTitle();
// Whether a byte starts a double-byte character in the program's code page.
bool IsLeadByte(unsigned char c);

// The radio settings a profile from the wizard takes before it is applied:
// region 10, CAM, automatic preamble and rate (code 12), thresholds 2432,
// full power, mixed b/g mode.
void SetRadioDefaults(PROFILE_SETTING& p);
// Whether StoreUnderSsid can keep p: its SSID names a stored profile, or the
// store (count profiles, loaded just before) has room for one more. Callers
// ask before they apply or export, so that nothing takes effect that would
// then be lost.
bool StoreHasRoomFor(const CProfileStore& store, int count, const PROFILE_SETTING& p);
// Stores p under its SSID as name: over the profile of that name, else as
// profile count + 1; either becomes current. FALSE when the store is full.
BOOL StoreUnderSsid(CProfileStore& store, int count, const PROFILE_SETTING& p);
