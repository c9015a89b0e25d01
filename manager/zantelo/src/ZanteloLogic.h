// Zantelo's decisions apart from its windows: the start-up choice, the
// per-model tables, the status strip's texts and the slide arithmetic. Plain
// C++ (no Win32), so the same code runs natively under the sanitizers and in
// the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zantelo {

// --- Models ---------------------------------------------------------------

// The sub-brand models (skin, texts, message box title).
bool IsSubBrand(const std::string& model);
// Display name of a model ("" for an unknown one), before the text store.
std::string ModelDisplayName(const std::string& model);
// Product picture of button 1015 (0: none).
int ProductBitmap(const std::string& model);
// Tip shown while not connected, from the (looked-up) display name.
std::string NotConnectedTip(const std::string& model, const std::string& displayName);

enum class ModelGroup {
    StartZeroConfig,   // start-up switches zero configuration off
    RescanBeforeSurvey,
    XpSp2Service,      // the wizard starts the zero-configuration service
    TxPower,
    WatchZeroConfig,   // timer 1 takes the adapter back from Windows
    ProfileAtArrival,
    LinkSpeed,         // the rate field shows the link speed
};
bool InGroup(ModelGroup group, const std::string& model);

// "Utility Title" and "HardwareID" written into a new settings file.
std::string UtilityTitleFor(const std::string& model);
std::string HardwareIdFor(const std::string& model);

// --- Start-up -------------------------------------------------------------

struct StartupInput {
    std::string cmdLine;          // the whole command line, without the program
    std::string useWzc;           // [Current Setting] "UseWZC" as read (default "Yes")
    std::string checkWizardNull;  // "CheckWizardNull" as read (default "Yes")
    std::string model;
};

struct StartupPlan {
    bool leaveAtOnce = false;      // "-A" while Windows keeps the adapter
    bool rearmWizard = false;      // write "CheckWizardNull" = "Yes"
    bool writeUseWzcNo = false;
    bool switchZeroConfigOff = false;
    bool takeWizardLock = false;   // write "CheckWizardNull" = "No"
    bool runWizard = false;
    bool openMainWindow = false;
    bool showMainWindow = false;   // "-s"
};

StartupPlan DecideStartup(const StartupInput& in);

// --- Status strip -----------------------------------------------------------

// Tray and signal-button icons of a signal percentage.
struct SignalIcons {
    int tray;
    int button;
};
SignalIcons SignalBand(int percent);

// Text of the rate field: "%dMbps" of the link speed for link-speed models,
// else the rate code's text. A code without a text shows the link speed when
// there is one, else "--".
std::string RateText(const std::string& model, int rateCode, int linkSpeed);

// Length of the longest prefix of text of at most maxBytes bytes that does
// not end inside a double-byte character (isLead tells lead bytes).
using LeadBytePredicate = std::function<bool(unsigned char)>;
size_t CutLength(const std::string& text, size_t maxBytes, const LeadBytePredicate& isLead);
std::string CutText(const std::string& text, size_t maxBytes, const LeadBytePredicate& isLead);

// The SSID field: an SSID of up to 24 characters whole; a longer one as its
// first 21 characters and "..." with the whole SSID for the tooltip.
struct SsidField {
    std::string text;
    bool needsTooltip = false;
};
SsidField SsidFieldText(const std::string& ssid, const LeadBytePredicate& isLead);

// The tray tip escapes each run of n "&" as 2n+1 of them.
std::string EscapeTrayAmpersands(const std::string& text);
// The tray tip while connected: display name and " AP:%s" or " Ad-hoc:%s".
std::string ConnectedTrayTip(const std::string& displayName, const std::string& ssid, int networkMode);
// A profile name as a menu item: cut to 32 characters, "&" shown as itself.
std::string MenuItemText(const std::string& name, const LeadBytePredicate& isLead);

// The MAC address as the About dialog shows it: 00:0D:88:1A:2B:3C.
std::string FormatMac(const unsigned char mac[6]);

// --- Slide panel ------------------------------------------------------------

// Left edges of the panel while it slides out to the right of a parent whose
// right edge is parentRight (panel width w): steps of 10 pixels, then one
// step back so that the panel ends exactly on the parent's edge.
std::vector<int> SlideOutSteps(int parentRight, int w);
// Left edges while it slides back in (steps of 5 pixels).
std::vector<int> SlideInSteps(int parentRight, int w);
// Vertical offset of the panel below the parent's top.
int SlideTopOffset(bool win2000);

}  // namespace zantelo
