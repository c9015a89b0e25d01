// Asks the bridge's station what a script needs to know (the bridge's port
// from ZV_BRIDGE_PORT or ZV_BRIDGE_PORT_FILE):
//   zv_bridge_ask media [SECONDS]   "connected" or "disconnected"; with
//                                   SECONDS, waits that long at most for
//                                   connected. Exit 0 when connected.
//   zv_bridge_ask ssid | bssid      the station's network, exit 0 when known
// Through NDIS, as the system asks: a utility that holds the control device
// is not disturbed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bridgeclient.h"

namespace {

constexpr uint32_t kStation = 0;
constexpr uint32_t OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr uint32_t OID_802_11_BSSID = 0x0D010101;
constexpr uint32_t OID_802_11_SSID = 0x0D010102;

bool Query(zvbridge::BridgeClient& c, uint32_t oid, uint32_t room, std::vector<uint8_t>& out)
{
    zvbridge::OidAnswer a;
    if (c.QueryOid(kStation, oid, room, a) != zvbridge::ClientStatus::Ok || a.status != 0) return false;
    out = a.data;
    return true;
}

bool Connected(zvbridge::BridgeClient& c)
{
    std::vector<uint8_t> v;
    return Query(c, OID_GEN_MEDIA_CONNECT_STATUS, 4, v) && v.size() == 4 && zvbridge::Get32(v.data()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what != "media" && what != "ssid" && what != "bssid") {
        std::fprintf(stderr, "usage: %s media [SECONDS] | ssid | bssid\n", argv[0]);
        return 2;
    }
    zvbridge::BridgeClient c;
    if (c.ConnectFromEnvironment(10000) != zvbridge::ClientStatus::Ok) {
        std::fprintf(stderr, "zv_bridge_ask: %s\n", c.LastError().c_str());
        return 2;
    }
    if (what == "media") {
        const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool up = Connected(c);
        while (!up && c.Connected() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            up = Connected(c);
        }
        std::printf("%s\n", up ? "connected" : "disconnected");
        return up ? 0 : 1;
    }
    std::vector<uint8_t> v;
    if (what == "ssid") {
        if (!Query(c, OID_802_11_SSID, 36, v) || v.size() < 4) return 1;
        const uint32_t n = std::min<uint32_t>(zvbridge::Get32(v.data()), static_cast<uint32_t>(v.size() - 4));
        std::printf("%.*s\n", static_cast<int>(std::min<uint32_t>(n, 32)), reinterpret_cast<const char*>(v.data() + 4));
        return 0;
    }
    if (!Query(c, OID_802_11_BSSID, 6, v) || v.size() != 6) return 1;
    std::printf("%02x:%02x:%02x:%02x:%02x:%02x\n", v[0], v[1], v[2], v[3], v[4], v[5]);
    return 0;
}
