// The bridge: runs the simulated world (our station, our WPA2-PSK access
// point, scripted access points, the PSK supplicant) in real time and lets
// Windows programs reach our driver over 127.0.0.1.
//
//   zv_bridge [--port N] [--port-file PATH] [--capture PATH]
//             [--ssid NAME] [--channel N] [--passphrase TEXT]
//
// --port 0 takes a free port; --port-file writes the port taken once the
// bridge accepts connections (what scripts wait for). Ends on SIGINT or
// SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bridgeworld.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s [--port N] [--port-file PATH] [--capture PATH] [--ssid NAME] [--channel 1..14] "
                 "[--passphrase TEXT]\n",
                 self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    zvbridge::WorldSettings settings;
    unsigned long port = 47190;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage(argv[0]);
        const char* value = argv[++i];
        char* end = nullptr;
        if (arg == "--port") {
            port = std::strtoul(value, &end, 10);
            if (*end || port > 65535) return Usage(argv[0]);
        } else if (arg == "--port-file") {
            portFile = value;
        } else if (arg == "--capture") {
            settings.capture = value;
        } else if (arg == "--ssid") {
            settings.ssid = value;
            if (settings.ssid.empty() || settings.ssid.size() > 32) return Usage(argv[0]);
        } else if (arg == "--channel") {
            const unsigned long ch = std::strtoul(value, &end, 10);
            if (*end || ch < 1 || ch > 14) return Usage(argv[0]);
            settings.channel = static_cast<uint8_t>(ch);
        } else if (arg == "--passphrase") {
            settings.passphrase = value;
            if (settings.passphrase.size() < 8 || settings.passphrase.size() > 63) return Usage(argv[0]);
        } else {
            return Usage(argv[0]);
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    zvbridge::Bridge bridge(settings);
    if (!bridge.Start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "zv_bridge: %s\n", bridge.Error().c_str());
        return 1;
    }
    if (!portFile.empty()) {
        // Written whole under another name first: a reader never sees half.
        const std::string tmp = portFile + ".tmp";
        std::ofstream(tmp) << bridge.Listener().Port() << "\n";
        if (std::rename(tmp.c_str(), portFile.c_str()) != 0) {
            std::fprintf(stderr, "zv_bridge: cannot write %s\n", portFile.c_str());
            return 1;
        }
    }
    std::printf("zv_bridge: \"%s\" on channel %u; listening on 127.0.0.1:%u\n", settings.ssid.c_str(),
                settings.channel, bridge.Listener().Port());
    std::fflush(stdout);
    while (!g_stop) bridge.Step();
    std::printf("zv_bridge: stopped\n");
    return 0;
}
