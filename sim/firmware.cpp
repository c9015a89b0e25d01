/*
 * Plays the device end of a USB link: it takes the host's out transfers and queues the answers on
 * the scheduler. Transfers count as firmware download until the last block is accepted; after that
 * the tag sends each to OnCommand or OnData. A command is checked, recorded and applied, and
 * BuildReply turns its record into the reply. Malformed input ends up in protocolErrors. The
 * processor lock lets one transfer or wake call run at a time, while pendingMu_ guards the table
 * of queued events that the destructor cancels.
 */
#include "firmware.h"

#include <algorithm>
#include <cstring>

#include "fwimage.h"
#include "ksched.h"

namespace zvsim {

namespace {
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The size test comes first, so a transfer shorter than a tag simply has no tag.
bool HasTag(const std::vector<uint8_t>& b, const char* tag) { return b.size() >= 4 && std::memcmp(b.data(), tag, 4) == 0; }

// The shortest record each answered command must have for its reply to be
// built from it (header and the payload bytes the reply reads or fills).
uint16_t MinimumRecord(uint16_t code)
{
    switch (code) {
    case 0x0019: return 16;
    case 0x001A:
    case 0x001B: return 13;
    // Each figure is the end of the last field used: a 4-byte clock at offset 10 ends at 14, and
    // the eight words of 0x0119 from offset 12 end at 44.
    case 0x0118: return 14;
    case 0x0119: return 44;
    case 0x011A: return 16;
    default: return 8;
    }
}
} // namespace

Firmware::Firmware(UsbDevice& device) : device_(device)
{
    device_.onOut = [this](const std::vector<uint8_t>& bytes) {
        // The lock is recursive, so a hook that sends another out transfer from the same thread
        // does not block itself.
        std::lock_guard<std::recursive_mutex> turn(processor);
        OnOut(bytes);
    };
}

Firmware::~Firmware()
{
    // Unhook first: a transfer arriving after the cancelling could queue a new event that refers
    // to this object.
    device_.onOut = nullptr;
    std::lock_guard<std::mutex> lock(pendingMu_);
    for (auto& [token, id] : pending_) zvk::Scheduler::Get().Cancel(id);
}

std::vector<uint16_t> Firmware::CommandCodes() const
{
    std::vector<uint16_t> codes;
    for (const auto& c : commands) codes.push_back(c.code);
    return codes;
}

void Firmware::Later(uint64_t delay, std::vector<uint8_t> bytes)
{
    // Held across Post, so that an event running at once on another thread waits until its entry
    // is in the table. The token serves as key because the event id is not known until Post
    // returns.
    std::lock_guard<std::mutex> lock(pendingMu_);
    uint64_t token = nextToken_++;
    pending_[token] = zvk::Scheduler::Get().Post(
        delay,
        [this, token, bytes = std::move(bytes)]() mutable {
            {
                std::lock_guard<std::mutex> inner(pendingMu_);
                pending_.erase(token);
            }
            // Sent with pendingMu_ released, since that lock is not recursive and a send that led
            // back to Later would hang.
            device_.SendIn(std::move(bytes));
        },
        "firmware answer", zvk::EventContext::Device);
}

void Firmware::LaterCall(uint64_t delay, std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(pendingMu_);
    uint64_t token = nextToken_++;
    pending_[token] = zvk::Scheduler::Get().Post(
        delay,
        [this, token, call = std::move(call)] {
            {
                std::lock_guard<std::mutex> inner(pendingMu_);
                pending_.erase(token);
            }
            // Taken only after pendingMu_ is released. OnOut holds the processor and then takes
            // pendingMu_ through Later, so holding both the other way round could deadlock.
            std::lock_guard<std::recursive_mutex> turn(processor);
            call();
        },
        "firmware wake", zvk::EventContext::Device);
}

void Firmware::OnOut(const std::vector<uint8_t>& bytes)
{
    // The boot state decides before the tag does: a command sent too early is judged as a download
    // transfer.
    if (!booted) OnDownload(bytes);
    else if (HasTag(bytes, "WBCM")) OnCommand(bytes);
    else if (HasTag(bytes, "DXTM")) OnData(bytes);
    else protocolErrors.push_back("unknown out transfer");
}

void Firmware::Answer(uint32_t code, uint32_t error)
{
    std::vector<uint8_t> a(8);
    Put32(&a[0], code);
    Put32(&a[4], error);
    Later(answerDelay, std::move(a));
}

void Firmware::OnDownload(const std::vector<uint8_t>& bytes)
{
    // Counts refused transfers too, so a resend needs a new sequence number: if transfer 1 is
    // refused, the same block comes again as number 2.
    size_t index = downloads.size();
    // A negative setting turns this off. Once silent, transfers are still recorded but get no
    // answer, and the firmware does not boot.
    if (silentFromTransfer >= 0 && static_cast<int>(index) >= silentFromTransfer) silent_ = true;
    DownloadTransfer t{0, 0, 0, bytes.size(), false};
    uint32_t error = 0;
    if (bytes.size() < 20) {
        error = 1;
    } else {
        t.type = Get32(&bytes[0]);
        t.length = Get32(&bytes[8]);
        t.sequence = Get32(&bytes[16]);
        // The size is known to be at least 20 here, so the subtraction cannot wrap. This check
        // must precede the check word, which reads t.length bytes.
        if (bytes.size() - 20 < t.length) error = 2;
        else if (t.sequence != index) error = 3;
        else if (t.type != kFwBlockData && t.type != kFwBlockLast) error = 6;
        else if (FwCheckWord(bytes.data(), bytes.data() + 20, t.length) != Get32(&bytes[12])) error = 4;
    }
    if (error == 0) {
        // Keyed by the number of blocks accepted so far. An entry of 2 for block 1 refuses the
        // second block twice and takes it the third time.
        auto it = resendsForBlock.find(blocksAccepted);
        if (it != resendsForBlock.end() && it->second > 0) {
            --it->second;
            error = 5;
        }
    }
    // Error 5 is asked for by the test setting and is no mistake of the host, so it is not
    // recorded.
    if (error && error != 5) protocolErrors.push_back("download transfer " + std::to_string(index) + " error " +
                                                      std::to_string(error));
    t.acknowledged = error == 0;
    downloads.push_back(t);
    if (silent_) return;
    if (error) {
        Answer(1, error);
        return;
    }
    ++blocksAccepted;
    Answer(0, 0);
    if (t.type == kFwBlockLast) {
        // Takes effect at once, while the acknowledgement is still queued.
        booted = true;
        currentMac = mac;
    }
}

void Firmware::OnCommand(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 20) {
        protocolErrors.push_back("short command transfer");
        return;
    }
    // The length stands in both the transfer header and the record, and the two must agree. Extra
    // bytes behind the record are tolerated.
    uint16_t cmdLen = Get16(&bytes[10]);
    if (cmdLen < 8 || bytes.size() - 12 < cmdLen || Get16(&bytes[14]) != cmdLen || Get16(&bytes[8]) != 0x0080) {
        protocolErrors.push_back("malformed command transfer");
        return;
    }
    Command c{Get16(&bytes[4]), Get16(&bytes[12]), cmdLen, Get16(&bytes[16]),
              std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 12 + cmdLen)};
    // Such a command is neither recorded nor answered. BuildReply relies on this check for its
    // fixed offsets.
    if (cmdLen < MinimumRecord(c.code)) {
        protocolErrors.push_back("command " + std::to_string(c.code) + " shorter than its payload");
        return;
    }
    if (c.code & 0x8000) protocolErrors.push_back("command with bit 15 set");
    commands.push_back(c);
    if (c.code == 0x0202 && cmdLen >= 14) std::memcpy(currentMac.data(), &c.record[8], 6);
    if (c.code == 0x011C && cmdLen >= 12) led = Get32(&c.record[8]);
    if (c.code == 0x0800) started = true;
    if (c.code == 0x1122) OnUpdateKey(c);
    if (c.code == 0x001C && cmdLen >= 14) radioOn = Get16(&c.record[12]) != 0;
    // Runs after the state above has changed and before a reply is built, and also for commands
    // that get no reply.
    if (onCommand) onCommand(c.code);
    // The command has already taken effect; only its reply is missing. Returning here or below
    // also means that 0x0205 starts no doze.
    if (device_.Removed() || neverAnswer.count(c.code)) return;
    auto drop = dropReplies.find(c.code);
    if (drop != dropReplies.end() && drop->second > 0) {
        --drop->second;
        return;
    }
    std::vector<uint8_t> reply = {'W', 'S', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> rec = BuildReply(c);
    reply.insert(reply.end(), rec.begin(), rec.end());
    Later(replyDelay, std::move(reply));
    if (c.code == 0x0205 && !asleep) {
        const uint32_t carried = cmdLen >= 12 ? Get32(&c.record[8]) : 0;
        // A missing or zero duration counts as 1 ms and a long one is cut to maxDozeMs. A second
        // 0x0205 during a doze is answered but schedules no second wake.
        const uint32_t ms = std::clamp<uint32_t>(carried, 1, maxDozeMs);
        asleep = true;
        ++dozes;
        // The reply leaves first; the wake event follows the doze.
        LaterCall(replyDelay + uint64_t(ms) * 1000, [this] {
            // Cleared before onWake, so the hook already sees the firmware awake.
            asleep = false;
            if (onWake) onWake();
            SendEvent(0x8401);
        });
    }
}

// The key command: action 0 key control, 1 install, 2 remove; the key block
// from offset 24, as long as offset 12 says.
void Firmware::OnUpdateKey(const Command& c)
{
    const std::vector<uint8_t>& r = c.record;
    if (r.size() < 24) {
        protocolErrors.push_back("key command without its header");
        return;
    }
    const uint32_t action = Get32(&r[8]);
    const uint32_t block = Get32(&r[12]);
    // The block must lie inside the record. Except for action 0 it needs 14 bytes, since the
    // length field read below ends at offset 38, which is 24 + 14.
    if (block > r.size() - 24 || (action != 0 && block < 14)) {
        protocolErrors.push_back("key block past the command");
        return;
    }
    if (action == 0) {
        if (block >= 1) keys.control = r[24];
        return;
    }
    const uint32_t flags = Get32(&r[24]);
    const uint32_t index = Get32(&r[28]);
    const uint16_t cipher = Get16(&r[34]);
    if (cipher > 2) {
        protocolErrors.push_back("key command with an unknown cipher");
        return;
    }
    if (action == 2) {
        ++keys.removals;
        if (cipher == 0) {
            if (index < 4) {
                keys.wep[index] = Key{};
                // Removing the key that is the default leaves no default, shown as -1.
                if (keys.defaultWep == static_cast<int>(index)) keys.defaultWep = -1;
            }
        } else if (flags == 8) {
            keys.pairwise = Key{};
        } else {
            keys.group = Key{};
        }
        return;
    }
    if (action != 1) {
        protocolErrors.push_back("key command with an unknown action");
        return;
    }
    const uint16_t length = Get16(&r[36]);
    // Offsets from the start of the record, hence block + 24: a WEP key at 40 ends at 56, so a
    // block of 32 bytes is enough.
    const uint32_t need = cipher == 0 ? 56u : 89u; // what the key fields reach
    if (block + 24 < need || length > (cipher == 0 ? 16 : 32)) {
        protocolErrors.push_back("key block too short for its cipher");
        return;
    }
    Key k;
    k.valid = true;
    k.cipher = cipher;
    k.length = length;
    k.flags = flags;
    std::memcpy(k.peer.data(), &r[16], 6);
    // Always 16 bytes, whatever the length says. With the two 8-byte parts from 56 and 64 this
    // makes the 32 bytes allowed for the other ciphers.
    std::memcpy(k.key.data(), &r[40], 16);
    ++keys.installs;
    if (cipher == 0) {
        if (index >= 4) {
            protocolErrors.push_back("WEP key index out of range");
            return;
        }
        keys.wep[index] = k;
        if (flags & 0x01000000u) keys.defaultWep = static_cast<int>(index);
        return;
    }
    std::memcpy(k.mic1.data(), &r[56], 8);
    std::memcpy(k.mic2.data(), &r[64], 8);
    k.rscLow = Get16(&r[74]);
    k.rscHigh = Get32(&r[76]);
    k.tscLow = Get16(&r[82]);
    k.tscHigh = Get32(&r[84]);
    if (flags & 0x0008) keys.pairwise = k;
    else keys.group = k;
}

std::vector<uint8_t> Firmware::BuildReply(const Command& c)
{
    // Starts from the request, so fields no case touches come back as sent, such as a written
    // register value.
    std::vector<uint8_t> r = c.record;
    uint16_t replyCode = static_cast<uint16_t>(c.code | 0x8000);
    uint16_t status = 0;
    switch (c.code) {
    case 0x0003:
        r.assign(76, 0);
        r[8] = hwVersion;
        r[9] = hwVersion2;
        std::memcpy(&r[12], mac.data(), 6);
        Put16(&r[18], region);
        Put32(&r[20], fwVersion);
        Put32(&r[28], capabilities);
        std::memcpy(&r[32], spec.data(), 16);
        break;
    case 0x0014:
        r.assign(116, 0);
        for (int i = 0; i < 8; ++i) Put32(&r[8 + 4 * i], statisticsCounters[i]);
        break;
    case 0x0019:
    case 0x001A:
    case 0x001B: {
        uint16_t reg = Get16(&r[10]);
        if (Get16(&r[8]) == 1) {
            registers[reg] = c.code == 0x0019 ? Get32(&r[12]) : r[12];
        } else if (c.code == 0x0019) {
            Put32(&r[12], registers[reg]);
        } else {
            r[12] = static_cast<uint8_t>(registers[reg]);
        }
        break;
    }
    case 0x0118:
        // Only the low 32 bits of the microsecond clock, which start over after about 71 minutes.
        Put32(&r[10], static_cast<uint32_t>(zvk::Scheduler::Get().Now()));
        break;
    case 0x0119:
        for (int i = 0; i < 8; ++i) Put32(&r[12 + 4 * i], noiseHistogram[i]);
        break;
    case 0x011A:
        Put32(&r[12], channelLoad);
        break;
    case 0x1125: {
        replyCode = 0x9125;
        // Makes every offset used below valid: a short request is padded with zeros and a long one
        // is cut to 41 bytes.
        r.resize(41, 0);
        const uint32_t action = Get32(&r[8]);
        // A stream is added only if the status set for the model is 0; otherwise the reply carries
        // that status and no stream is recorded.
        if (action == 0 && baStreamStatus == 0) {
            Put32(&r[37], nextStream_);
            BaStream s{Get32(&r[12]), {}, r[12 + 23]};
            std::copy(&r[12 + 16], &r[12 + 22], s.peer.begin());
            baStreams[nextStream_++] = s;
        } else if (action == 2) {
            baStreams.erase(Get32(&r[16]));
        }
        status = action == 0 ? baStreamStatus : 0;
        break;
    }
    default:
        break;
    }
    Put16(&r[0], replyCode);
    // Written last because the cases above may have changed the size.
    Put16(&r[2], static_cast<uint16_t>(r.size()));
    Put16(&r[4], c.sequence);
    Put16(&r[6], status);
    return r;
}

void Firmware::OnData(const std::vector<uint8_t>& bytes)
{
    size_t at = 0;
    for (int n = 0; n < 64; ++n) {
        // The first test keeps the subtraction from wrapping, as next comes from the host and may
        // point past the end.
        if (at > bytes.size() || bytes.size() - at < 32 || std::memcmp(&bytes[at], "DXTM", 4) != 0) {
            protocolErrors.push_back("bad data transfer header");
            return;
        }
        const uint8_t* h = &bytes[at];
        uint16_t len = Get16(h + 14);
        if (bytes.size() - at - 32 < len) {
            protocolErrors.push_back("data frame past the transfer");
            return;
        }
        txFrames.push_back(TxFrame{h[6], h[7], Get16(h + 8), std::vector<uint8_t>(h + 32, h + 32 + len)});
        if (onTxFrame) onTxFrame(txFrames.back());
        uint32_t next = Get32(h + 22);
        if (next == 0) return;
        // The next frame must start behind this one, for example at 132 or later after 100 bytes.
        // That also guarantees progress. Frames taken before a bad one stay recorded.
        if (next < 32u + len) {
            protocolErrors.push_back("data frames overlap");
            return;
        }
        at += next;
    }
}

void Firmware::SendEvent(uint16_t code, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> t = {'W', 'S', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> rec(8 + payload.size(), 0);
    Put16(&rec[0], static_cast<uint16_t>(code | 0x8000));
    Put16(&rec[2], static_cast<uint16_t>(rec.size()));
    // With no payload the record ends at offset 8, so there is no byte to point at.
    if (!payload.empty()) std::memcpy(&rec[8], payload.data(), payload.size());
    t.insert(t.end(), rec.begin(), rec.end());
    Later(replyDelay, std::move(t));
}

void Firmware::SendRaw(std::vector<uint8_t> bytes) { Later(0, std::move(bytes)); }

void Firmware::SendRx(const std::vector<RxFrame>& frames)
{
    std::vector<uint8_t> t;
    // At most five frames go into one transfer; the rest are dropped.
    for (size_t i = 0; i < frames.size() && i < 5; ++i) {
        const RxFrame& f = frames[i];
        size_t at = t.size();
        t.resize(at + 20 + f.data.size(), 0);
        uint8_t* h = &t[at];
        std::memcpy(h, "DXRM", 4);
        h[5] = f.noise;
        h[6] = f.channel;
        h[7] = f.signal;
        Put16(h + 8, static_cast<uint16_t>(f.data.size()));
        Put16(h + 12, f.rxInfo1);
        Put16(h + 14, f.rxInfo2);
        Put16(h + 16, f.rxRate);
        Put16(h + 18, f.txRate);
        if (!f.data.empty()) std::memcpy(h + 20, f.data.data(), f.data.size());
        bool last = i + 1 == frames.size() || i == 4;
        if (!last) {
            // Rounds up to a multiple of four: 30 bytes of data make 50, so the next frame starts
            // at 52. The last frame gets no padding and keeps a next offset of 0.
            size_t next = (20 + f.data.size() + 3) & ~size_t(3);
            // Growing the buffer may move it, so h is no longer valid and the offset is written
            // through t.
            t.resize(at + next, 0);
            Put16(&t[at + 10], static_cast<uint16_t>(next));
        }
    }
    Later(0, std::move(t));
}

} // namespace zvsim
