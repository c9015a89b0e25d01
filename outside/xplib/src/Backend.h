// What the exported functions need from an adapter. The scenario backend
// plays a scripted adapter; a bridge backend that reaches the simulated
// driver implements the same interface, so the exported layer (registers,
// call log, status delivery) stays as it is.
#pragma once

#include "Scenario.h"
#include "pelwickxp.h"

#include <functional>
#include <string>
#include <vector>

namespace xpsim {

// Every value a caller configured through the setters.
struct Registers {
    int networkType = 1;
    std::string wepKey[4];
    int wepKeyLength[4] = {64, 64, 64, 64};
    int defaultKey = 0;
    int encryption = 0;
    int authentication = 0;
    DOT1X_SETTING dot1x{};
    std::string passphrase;
    std::string passphraseSSID;
    int preamble = 1;
    int fragmentation = 2432;
    WIRELESS_MODE wirelessMode{};
    int txRateAuto = 1;
    int txRate = 12;
    int rts = 2432;
    int powerSave = 0;
    int channel = 6;
    int region = 10;
    int beacon = 100;
    int htMode = 0, bandwidth = 0, guardInterval = 0, extChannel = 0, mimo = 0;
    std::string ssid;
    int advanced[2] = {0, 0};
    int radioOff = 0;
    int wzcFlag = 0;
    int wzcService = 0;
};

struct Identity {
    std::string description, driverVersion, hardwareId, hardwareVersion, apiVersion, guid;
    BYTE mac[6] = {};
    int chipset = 0;
};

struct Link {
    bool connected = false;
    int mode = 0;
    std::string ssid;
    BYTE bssid[6] = {};
    int signal = 0;
    int authStatus = 0;
    int linkSpeed = 0;
    std::string ip, mask, gateway, dns;
};

struct Credential {
    std::string ssid;
    int auth = 0;
    int enc = 0;
    std::string key;
};

// Where WPS progress goes: texts for the InitRun callback, codes for the
// registered window. Called on the backend's own thread, with no lock held.
struct WpsSink {
    std::function<void(const std::string& text)> text;
    std::function<void(WPARAM kind, int status)> notify;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual bool Open() = 0;
    virtual bool IsUnplugged() = 0;
    virtual void Close() = 0;
    virtual Identity GetIdentity() = 0;

    virtual void Rescan() = 0;
    virtual std::vector<Network> Survey() = 0;
    // Joins by the registers; the link may come up later.
    virtual void Associate(const Registers& regs) = 0;
    virtual void Disassociate() = 0;
    // Radio off drops the link and keeps the adapter from joining.
    virtual void SetRadio(bool off) = 0;
    virtual Link GetLink() = 0;
    virtual void ReadStatistics(ADAPTER_STATISTICS& out) = 0;

    virtual void StartWps(bool byPin, const std::string& pin) = 0;
    virtual void StopWps() = 0;
    virtual bool GetCredential(Credential& out) = 0;
    virtual std::string GetPin() = 0;

    // Waits until nothing is scheduled; false on time-out.
    virtual bool WaitIdle(DWORD timeoutMs) = 0;
};

}  // namespace xpsim
