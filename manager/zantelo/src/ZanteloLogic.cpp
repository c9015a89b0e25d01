/*
 * Turns model names, command-line switches, percentages and raw text into the decisions and
 * strings the program shows or acts on. The model name is looked up by exact, case-sensitive
 * comparison in two constant tables or in the short lists of InGroup, and an unknown name gets a
 * fallback instead of an error. DecideStartup and RateText build on InGroup, and the text helpers
 * share one way of stepping over double-byte characters. The functions work from their arguments
 * and constant data alone, so calls need no order.
 */
#include "ZanteloLogic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zantelo {

namespace {

bool OneOf(const std::string& model, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (model == n)
            return true;
    return false;
}

struct ModelRow {
    const char* names[2];
    const char* display;
    int bitmap;
};

const ModelRow kModels[] = {
    {{"QNB-301", nullptr}, "Norvane QNB-301 Notebook Adapter", 234},
    {{"QNB-302", nullptr}, "Norvane QNB-302 Notebook Adapter", 163},
    {{"QNU-401", nullptr}, "Norvane QNU-401", 235},
    {{"QNA-211B1", "QNA-211A1"}, "Norvane QNA-211", 244},
    {{"QNA-204", nullptr}, "Norvane QNA-204", 258},
    {{"QNA-202", nullptr}, "Norvane QNA-202", 290},
    {{"QNA-205B1", "QNA-205A1"}, "Norvane QNA-205", 250},
    {{"QNA-209B1", "QNA-209A1"}, "Norvane QNA-209", 251},
    {{"QNA-206B1", "QNA-206A1"}, "Norvane QNA-206", 255},
    {{"QHE501", nullptr}, "Casavo QHE501", 267},
    {{"QHE502", nullptr}, "Casavo QHE502", 268},
    {{"QHE503", nullptr}, "Casavo QHE503", 259},
    {{"QNA-207A1", nullptr}, "Norvane QNA-207", 272},
    {{"QNA-212A1", nullptr}, "Norvane QNA-212", 274},
    {{"QNA-208A1", "QNA-208A1E"}, "Norvane QNA-208", 280},
    {{"QNA-210A1", "QNA-210A1E"}, "Norvane QNA-210", 281},
    {{"QNA-201", nullptr}, "Norvane QNA-201", 285},
    {{"QNA-203", "QNA-203E"}, "Norvane QNA-203", 292},
};

// Empty name slots are skipped before the comparison, because comparing a std::string with a null
// pointer is undefined.
const ModelRow* FindModel(const std::string& model)
{
    for (const ModelRow& r : kModels)
        for (const char* n : r.names)
            if (n && model == n)
                return &r;
    return nullptr;
}

// Unlike in kModels, the revisions QNA-211B1 and QNA-211A1 have rows of their own, because their
// subsystem ids differ. A model known to kModels may have no row here: QNB-301 and QNU-401, for
// instance, get the fallbacks of UtilityTitleFor and HardwareIdFor.
struct TitleRow {
    const char* names[2];
    const char* title;
    const char* hardwareId;
};

// Hardware ids are ours (the forms are the bus's: PCI vendor/device with a
// subsystem, or USB vendor/product).
const TitleRow kTitles[] = {
    {{"QNA-211B1", nullptr}, "Norvane Farreach N 470 QNA-211", "PCI\\VEN_168C&DEV_0023&SUBSYS_21111737"},
    {{"QNA-204", nullptr}, "Norvane Farreach N 470 QNA-204", "PCI\\VEN_168C&DEV_0024"},
    {{"QNA-202", nullptr}, "Norvane Wireless N USB Adapter QNA-202", "PCI\\VEN_168C&DEV_0027"},
    {{"QNA-211A1", nullptr}, "Norvane Farreach N 470 QNA-211", "PCI\\VEN_168C&DEV_0023&SUBSYS_21121737"},
    {{"QNA-205A1", nullptr}, "Norvane Farreach N QNA-205", "PCI\\VEN_168C&DEV_0023&SUBSYS_20511737"},
    {{"QNA-209A1", nullptr}, "Norvane Farreach N QNA-209", "PCI\\VEN_168C&DEV_0024&SUBSYS_20911737"},
    {{"QNA-206A1", nullptr}, "Norvane Farreach N QNA-206", "PCI\\VEN_168C&DEV_0024&SUBSYS_20611737"},
    {{"QHE503", nullptr}, "Wireless G USB Adapter QHE503", "USB\\Vid_13b1&Pid_0026&Rev_0001"},
    {{"QNA-207A1", nullptr}, "Norvane QNA-207 Ultrawave N Desktop Adapter", "PCI\\VEN_168C&DEV_0029&SUBSYS_20711737"},
    {{"QNA-212A1", nullptr}, "Norvane QNA-212 Ultrawave N Notebook Adapter", "PCI\\VEN_168C&DEV_0029&SUBSYS_21211737"},
    {{"QNA-209B1", nullptr}, "Norvane Farreach N QNA-209", "PCI\\VEN_168C&DEV_0024&SUBSYS_20921737"},
    {{"QNA-210A1", "QNA-210A1E"}, "Norvane QNA-210 Ultrawave N ExpressCard Notebook Adapter",
     "PCI\\VEN_168C&DEV_002A&SUBSYS_21011737"},
    {{"QNA-208A1", "QNA-208A1E"}, "Norvane QNA-208 Ultrawave N PCIe Desktop Adapter",
     "PCI\\VEN_168C&DEV_002A&SUBSYS_20811737"},
    {{"QNA-201", nullptr}, "Norvane QNA-201 Wireless G USB Adapter", "USB\\VID_0CF3&PID_1002"},
    {{"QNA-203", nullptr}, "Norvane QNA-203 Farreach N USB Adapter", "USB\\VID_0CF3&PID_7010"},
    {{"QNA-203E", nullptr}, "Norvane QNA-203 Wireless N USB Adapter", "USB\\VID_0CF3&PID_7010"},
};

const TitleRow* FindTitle(const std::string& model)
{
    for (const TitleRow& r : kTitles)
        for (const char* n : r.names)
            if (n && model == n)
                return &r;
    return nullptr;
}

}  // namespace

bool IsSubBrand(const std::string& model)
{
    return model.compare(0, 3, "QHE") == 0;
}

std::string ModelDisplayName(const std::string& model)
{
    const ModelRow* r = FindModel(model);
    return r ? r->display : "";
}

int ProductBitmap(const std::string& model)
{
    const ModelRow* r = FindModel(model);
    return r ? r->bitmap : 0;
}

// The model only decides whether there is a tip and how many blanks it has: one for QNB-301 and
// QNB-302, two for the other known models. The name shown is displayName as passed in.
std::string NotConnectedTip(const std::string& model, const std::string& displayName)
{
    if (!FindModel(model))
        return "";
    if (model == "QNB-301" || model == "QNB-302")
        return displayName + " Not Connected!";
    return displayName + "  Not Connected!";
}

bool InGroup(ModelGroup group, const std::string& model)
{
    switch (group) {
    case ModelGroup::StartZeroConfig:
        return OneOf(model, {"QNA-204", "QNU-401", "QHE501", "QHE502", "QNA-209B1", "QNA-201", "QNA-202", "QNA-203",
                             "QNA-203E"});
    case ModelGroup::RescanBeforeSurvey:
        return OneOf(model, {"QNU-401", "QHE501", "QHE502"});
    case ModelGroup::XpSp2Service:
        return OneOf(model, {"QNA-211B1", "QNA-209B1", "QNU-401", "QHE501", "QHE502", "QNA-204", "QNA-201", "QNA-202",
                             "QNA-203", "QNA-203E"});
    case ModelGroup::TxPower:
        return model == "QNA-209B1";
    // The same ten models as XpSp2Service; StartZeroConfig has them without QNA-211B1. Nothing
    // ties the lists together, so a new model has to be entered in each group it belongs to.
    case ModelGroup::WatchZeroConfig:
        return OneOf(model, {"QNA-211B1", "QNA-204", "QHE501", "QHE502", "QNU-401", "QNA-209B1", "QNA-201", "QNA-202",
                             "QNA-203", "QNA-203E"});
    case ModelGroup::ProfileAtArrival:
        return OneOf(model, {"QNA-201", "QNA-203", "QNA-203E"});
    case ModelGroup::LinkSpeed:
        return OneOf(model, {"QNA-211B1", "QNA-211A1", "QNA-205A1", "QNA-209A1", "QNA-206A1", "QNA-204", "QNA-207A1",
                             "QNA-212A1", "QNA-209B1", "QNA-208A1", "QNA-208A1E", "QNA-210A1E", "QNA-210A1",
                             "QNA-202", "QNA-203", "QNA-203E"});
    }
    return false;
}

std::string UtilityTitleFor(const std::string& model)
{
    const TitleRow* r = FindTitle(model);
    return r ? r->title : "Norvane Wireless Connection Manager";
}

std::string HardwareIdFor(const std::string& model)
{
    const TitleRow* r = FindTitle(model);
    return r ? r->hardwareId : "PCI\\VEN_168C&DEV_001C&SUBSYS_30011737";
}

// "-A" with UseWZC "Yes" leaves at once; with another value it goes on to a hidden main window.
// "-w" runs the wizard while CheckWizardNull is "Yes" and otherwise opens the main window hidden
// too. Any other command line, an empty one included, sets UseWZC to "No", and only exactly "-s"
// shows the window.
StartupPlan DecideStartup(const StartupInput& in)
{
    StartupPlan plan;
    const bool zeroConfigModel = InGroup(ModelGroup::StartZeroConfig, in.model);
    if (in.cmdLine == "-A") {
        if (in.useWzc == "Yes") {
            plan.leaveAtOnce = true;
            plan.rearmWizard = true;
            return plan;
        }
        plan.switchZeroConfigOff = zeroConfigModel;
    } else if (in.cmdLine != "-w") {
        plan.writeUseWzcNo = true;
        plan.switchZeroConfigOff = zeroConfigModel;
    }
    if (in.cmdLine == "-w" && in.checkWizardNull == "Yes") {
        plan.takeWizardLock = true;
        plan.runWizard = true;
        plan.rearmWizard = true;  // given back at the wizard's end
        return plan;
    }
    plan.openMainWindow = true;
    plan.showMainWindow = in.cmdLine == "-s";
    return plan;
}

// Both ends of a band belong to it: 24 gives 156 and 240, 25 gives 159 and 241. Values outside 0
// to 99, 100 among them, take the last pair.
SignalIcons SignalBand(int percent)
{
    if (percent >= 0 && percent <= 24)
        return {156, 240};
    if (percent >= 25 && percent <= 49)
        return {159, 241};
    if (percent >= 50 && percent <= 74)
        return {158, 242};
    if (percent >= 75 && percent <= 99)
        return {157, 243};
    return {155, 239};
}

std::string RateText(const std::string& model, int rateCode, int linkSpeed)
{
    char buf[32];
    if (InGroup(ModelGroup::LinkSpeed, model)) {
        std::snprintf(buf, sizeof(buf), "%dMbps", linkSpeed);
        return buf;
    }
    // The place in the array is the rate code, so entries cannot be reordered. Code 12 gives
    // "54Mbps"; code 13 has no text, so a link speed of 65 gives "65Mbps" and one of 0 gives "--".
    static const char* const kRates[] = {"1Mbps",  "2Mbps",  "5.5Mbps", "11Mbps", "6Mbps",  "9Mbps",   "12Mbps",
                                         "18Mbps", "22Mbps", "24Mbps",  "36Mbps", "48Mbps", "54Mbps",  nullptr,
                                         "72Mbps", "96Mbps", "108Mbps", "250Kbps", "500Kbps"};
    if (rateCode >= 0 && rateCode < static_cast<int>(sizeof(kRates) / sizeof(kRates[0])) && kRates[rateCode])
        return kRates[rateCode];
    if (linkSpeed > 0) {
        std::snprintf(buf, sizeof(buf), "%dMbps", linkSpeed);
        return buf;
    }
    return "--";
}

size_t CutLength(const std::string& text, size_t maxBytes, const LeadBytePredicate& isLead)
{
    size_t i = 0;
    while (i < text.size()) {
        // A lead byte takes the next byte with it; as the last byte of the text it counts alone,
        // so i never passes the end. An empty isLead makes every byte a character of its own.
        size_t step = (isLead && isLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
        // With two double-byte characters and maxBytes 3, the first brings i to 2 and the second
        // would bring it to 4, so the result is 2.
        if (i + step > maxBytes)
            break;
        i += step;
    }
    return i;
}

std::string CutText(const std::string& text, size_t maxBytes, const LeadBytePredicate& isLead)
{
    return text.substr(0, CutLength(text, maxBytes, isLead));
}

namespace {
// Characters of text (a double-byte pair counts once).
size_t CharCount(const std::string& text, const LeadBytePredicate& isLead)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++n)
        i += (isLead && isLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
    return n;
}

// Byte length of the first n characters.
size_t PrefixBytes(const std::string& text, size_t n, const LeadBytePredicate& isLead)
{
    size_t i = 0;
    for (size_t c = 0; c < n && i < text.size(); ++c)
        i += (isLead && isLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
    return i;
}
}  // namespace

SsidField SsidFieldText(const std::string& ssid, const LeadBytePredicate& isLead)
{
    SsidField f;
    if (CharCount(ssid, isLead) <= 24) {
        f.text = ssid;
        return f;
    }
    // 21 characters and three dots make 24, the same limit as for an SSID shown whole. The cut
    // counts characters, not bytes, so a double-byte pair is not split.
    f.text = ssid.substr(0, PrefixBytes(ssid, 21, isLead)) + "...";
    f.needsTooltip = true;
    return f;
}

std::string EscapeTrayAmpersands(const std::string& text)
{
    std::string out;
    // Ampersands are held back until their run ends, since the number to write depends on its
    // length: "a&&b" has a run of 2 and becomes an a, five ampersands and a b.
    size_t run = 0;
    for (char c : text) {
        if (c == '&') {
            ++run;
            continue;
        }
        if (run)
            out.append(2 * run + 1, '&');
        run = 0;
        out += c;
    }
    if (run)
        out.append(2 * run + 1, '&');
    return out;
}

std::string ConnectedTrayTip(const std::string& displayName, const std::string& ssid, int networkMode)
{
    // The cut to 33 bytes comes before the escaping, so it cannot shorten an escaped run; the
    // escaped text itself can be longer than 33.
    std::string escaped = EscapeTrayAmpersands(ssid.substr(0, 33));
    return displayName + (networkMode == 1 ? " AP:" : " Ad-hoc:") + escaped;
}

std::string MenuItemText(const std::string& name, const LeadBytePredicate& isLead)
{
    // Cut before the doubling, so that the 32 counts the name's own characters and no doubled
    // ampersand is split.
    std::string cut = name.substr(0, PrefixBytes(name, 32, isLead));
    std::string out;
    for (char c : cut) {
        out += c;
        if (c == '&')
            out += '&';
    }
    return out;
}

std::string FormatMac(const unsigned char mac[6])
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

// With width 25 and right edge 400 the loop gives 375, 385 and 395 and leaves x at 405; the extra
// step takes back 10 - 5 and adds 400. Width 20 reaches 400 within the loop. Without a width the
// edge itself is the only position.
std::vector<int> SlideOutSteps(int parentRight, int w)
{
    std::vector<int> xs;
    if (w <= 0)
        return {parentRight};
    int x = parentRight - w;
    for (int moved = 0; moved <= w; moved += 10) {
        xs.push_back(x);
        x += 10;
    }
    if (w % 10 != 0)
        xs.push_back(x - (10 - w % 10));  // x is one step past the last placement
    return xs;
}

// A width of 0 or less still gives one entry, parentRight; width 10 and right edge 400 give 400,
// 395 and 390.
std::vector<int> SlideInSteps(int parentRight, int w)
{
    std::vector<int> xs;
    int x = parentRight;
    for (int moved = 0; moved <= std::max(w, 0); moved += 5) {
        xs.push_back(x);
        x -= 5;
    }
    return xs;
}

// The conversion to int drops the half, so Windows 2000 gets 47.
int SlideTopOffset(bool win2000)
{
    return win2000 ? static_cast<int>(47.5) : 54;
}

}  // namespace zantelo
