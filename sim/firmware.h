// The adapter's firmware as a model: the download loader (blocks checked
// and answered with an acknowledgement or a resend request), boot, then the
// tagged transfers: "WBCM" host commands answered by "WSCM" replies with the
// code | 0x8000 and the echoed sequence, "DXTM" data transfers taken apart,
// "DXRM" received frames and unsolicited "WSCM" events sent up.
//
// Every length is taken from the headers, never from the transfer size: the
// host may send one byte more than the data (the +1 byte rule).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "usbdevice.h"

namespace zvsim {

class Firmware {
public:
    explicit Firmware(UsbDevice& device);
    // Cancels the answers still scheduled and lets go of the device.
    ~Firmware();
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    // --- identity (the hardware-specification reply) ---
    std::array<uint8_t, 6> mac{{0x02, 0x5A, 0x1B, 0x40, 0x00, 0x01}};
    uint8_t hwVersion = 4;
    uint8_t hwVersion2 = 1;
    uint16_t region = 0x10;
    uint32_t fwVersion = 0x05010307;
    uint32_t capabilities = 0x20000003; // bands 2.4 and 5 GHz, large A-MSDU
    std::array<uint8_t, 16> spec{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

    // --- timing (microseconds) ---
    uint64_t answerDelay = 120; // download answers
    uint64_t replyDelay = 150;  // command replies

    // --- fault knobs ---
    // Download: resend requests to answer for the block at this index
    // before its acknowledgement.
    std::map<int, int> resendsForBlock;
    // Download: from this transfer (0-based) on, nothing is answered.
    int silentFromTransfer = -1;
    // Commands whose replies never come (all of them, or the first n).
    std::set<uint16_t> neverAnswer;
    std::map<uint16_t, int> dropReplies;
    // The status of the answers to Block Ack stream creations (0: created),
    // and the streams that stand (created, not destroyed) by stream id.
    uint16_t baStreamStatus = 0;
    struct BaStream {
        uint32_t kind; // 1 originator, 3 recipient
        std::array<uint8_t, 6> peer;
        uint8_t tid;
    };
    std::map<uint32_t, BaStream> baStreams;
    // Called as each command arrives (before its reply is scheduled), for
    // tests that act at a precise moment (surprise removal, say).
    std::function<void(uint16_t code)> onCommand;

    // --- what the host sent ---
    struct DownloadTransfer {
        uint32_t sequence;
        uint32_t type;
        uint32_t length;
        size_t transferBytes;
        bool acknowledged;
    };
    struct Command {
        uint16_t transferSequence;
        uint16_t code;
        uint16_t size;
        uint16_t sequence;
        std::vector<uint8_t> record; // header and payload as sent
    };
    struct TxFrame {
        uint8_t queue;
        uint8_t frameSequence;
        uint16_t txControl;
        std::vector<uint8_t> data;
    };
    // Each frame the host transmits, as it leaves the firmware (the radio
    // medium takes them from here).
    std::function<void(const TxFrame&)> onTxFrame;

    bool booted = false;
    int blocksAccepted = 0;
    std::vector<DownloadTransfer> downloads;
    std::vector<Command> commands;
    std::vector<TxFrame> txFrames;
    std::vector<std::string> protocolErrors; // malformed transfers seen

    // The device's one processor: the host's transfers, the timed work (the
    // wake from a doze) and, through the air link, what the radio hears run
    // under it one at a time, as they do on the chip. Nothing under it calls
    // into the host: answers and received frames leave as scheduled events.
    std::recursive_mutex processor;

    // Codes of the commands received, in order.
    std::vector<uint16_t> CommandCodes() const;

    // --- state kept from the commands ---
    std::array<uint8_t, 6> currentMac{};
    uint32_t led = 0;
    bool started = false;
    bool radioOn = true; // the last radio command's on/off value
    // The statistics reply's counters, in its order: retries, multiple
    // retries, failed, RTS successes, RTS failures, ACK failures,
    // duplicates, FCS errors. The model counts its failed transmissions
    // (frames the host sent while the radio was off); tests may set others.
    std::array<uint32_t, 8> statisticsCounters{};
    // Power save: after a sleep confirm (0x0205) the model dozes for the
    // time the confirm carries (milliseconds to the next DTIM beacon, at
    // least 1 and at most maxDozeMs) and wakes with the 0x8401 event. While
    // it dozes its radio neither sends nor hands up frames; what the air
    // brings meanwhile is kept and handed up at the wake, as the access
    // point would have buffered it.
    bool asleep = false;
    int dozes = 0;
    uint32_t maxDozeMs = 1000;
    std::function<void()> onWake;
    std::map<uint16_t, uint32_t> registers; // written and read by 0x0019, 0x001A, 0x001B
    // Measurement figures the CCX replies carry (0x0119 histogram, 0x011A load).
    std::array<uint32_t, 8> noiseHistogram{{1, 2, 3, 4, 5, 6, 7, 8}};
    uint32_t channelLoad = 42;

    // The keys the host installed with the key command (0x1122); the radio
    // protects and unprotects data frames with them.
    struct Key {
        bool valid = false;
        uint16_t cipher = 0; // 0 WEP, 1 TKIP, 2 CCMP
        uint16_t length = 0;
        uint32_t flags = 0;
        std::array<uint8_t, 6> peer{};
        std::array<uint8_t, 16> key{};
        std::array<uint8_t, 8> mic1{}, mic2{};
        uint16_t rscLow = 0;
        uint32_t rscHigh = 0;
        uint16_t tscLow = 0;
        uint32_t tscHigh = 0;
    };
    struct KeyTable {
        std::array<Key, 4> wep;
        int defaultWep = -1;
        Key pairwise;
        Key group;
        uint8_t control = 0; // the last key-control byte
        int installs = 0, removals = 0;
    };
    KeyTable keys;

    // --- to the host ---
    // An unsolicited "WSCM" record (code with bit 15 set) and payload.
    void SendEvent(uint16_t code, const std::vector<uint8_t>& payload = {});
    // A raw bulk-IN transfer, as it stands.
    void SendRaw(std::vector<uint8_t> bytes);
    struct RxFrame {
        uint8_t noise = 0x5A;
        uint8_t channel = 6;
        uint8_t signal = 0x80;
        uint16_t rxInfo1 = 0;
        uint16_t rxInfo2 = 0;
        uint16_t rxRate = 0;
        uint16_t txRate = 0;
        std::vector<uint8_t> data; // device frame layout
    };
    // One "DXRM" transfer with up to five frames at 4-byte aligned distances.
    void SendRx(const std::vector<RxFrame>& frames);

private:
    void OnOut(const std::vector<uint8_t>& bytes);
    void OnDownload(const std::vector<uint8_t>& bytes);
    void OnCommand(const std::vector<uint8_t>& bytes);
    void OnData(const std::vector<uint8_t>& bytes);
    void Answer(uint32_t code, uint32_t error);
    void OnUpdateKey(const Command& c);
    std::vector<uint8_t> BuildReply(const Command& c);
    void Later(uint64_t delay, std::vector<uint8_t> bytes);
    void LaterCall(uint64_t delay, std::function<void()> call);

    UsbDevice& device_;
    std::mutex pendingMu_; // answers are scheduled and run on more than one thread
    std::map<uint64_t, uint64_t> pending_; // answers scheduled: token -> event
    uint64_t nextToken_ = 1;
    bool silent_ = false;
    uint32_t nextStream_ = 1;
};

} // namespace zvsim
