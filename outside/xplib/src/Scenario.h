// The scenario that the simulated adapter plays: its identity, the networks
// in range with what they expect from a client, and the script of a WPS
// session. Text format: INI-like sections, "key = value" lines, "#" or ";"
// starts a comment line; [network] may repeat. See README.md.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace xpsim {

struct Network {
    std::string ssid;
    BYTE bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    int signal = 80;
    int channel = 6;    // channel code 1..14, 19..31
    int type = 1;       // 1 infrastructure, 2 ad hoc
    int security = 0;   // 0 none, 1 WEP, 2 TKIP, 3 AES
    int auth = 0;       // profile coding 0..8
    int mode = 1;       // survey mode kind
    int valueA = 0;
    int valueB = 0;
    std::string key;    // WEP key, passphrase, or empty
};

struct WpsScript {
    // success, fail, timeout, pin_timeout, multi_pbc, none
    std::string outcome = "success";
    int delayMs = 50;
    std::string pin = "12345670";
    std::string ssid = "wps-net";
    int auth = 7;
    int enc = 3;
    std::string key = "wps passphrase";
    // Overrides of what each road reports, in order (empty: by outcome).
    std::vector<std::string> texts;
    std::vector<int> codes;
};

struct AdapterConfig {
    bool plugged = true;
    std::string description = "Norvane 802.11n USB Wireless Adapter";
    std::string driverVersion = "1.0.0.1";
    std::string hardwareId = "USB\\Vid_fffe&Pid_1a2b";
    std::string hardwareVersion = "1.0";
    std::string apiVersion = "1.0.0.0";
    std::string guid = "{5E6A2C71-3B4D-4F10-9A8B-0C1D2E3F4A5B}";
    BYTE mac[6] = {0x02, 0x0D, 0x88, 0x1A, 0x2B, 0x3C};
    int chipset = 3;
    int region = 10;
    int radioOff = 0;
    int wzcFlag = 0;
    int wzcService = 0;
    int assocDelayMs = 0;
    std::string ip = "192.168.1.100";
    std::string mask = "255.255.255.0";
    std::string gateway = "192.168.1.1";
    std::string dns = "192.168.1.1";
    int linkSpeed = 150;
    int authStatus = 4;
    bool logSecrets = false;
};

struct Scenario {
    AdapterConfig adapter;
    std::vector<Network> networks;
    WpsScript wps;
};

// Parses text into out; on failure returns false with a message naming the
// line. A failed parse leaves out untouched.
bool ParseScenario(const std::string& text, Scenario& out, std::string& error);

// Applies one "key = value" of a section to a scenario; false for an unknown
// key or a bad value.
bool ApplyAdapterKey(AdapterConfig& a, const std::string& key, const std::string& value);
bool ApplyWpsKey(WpsScript& w, const std::string& key, const std::string& value);

}  // namespace xpsim
