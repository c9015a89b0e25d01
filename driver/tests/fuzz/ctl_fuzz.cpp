// libFuzzer target: what user mode and NDIS hand the driver as requests.
// The first byte picks the adapter (station or access point, firmware or
// driver protection, see fuzzworld.h); then come requests: OID sets and
// queries as NDIS passes them (the OID from the adapter's own supported
// list, or any value), and the control device's IOCTLs as a utility calls
// them through a handle it opened (query and set OID, event registration
// with real or made-up handles, the adapter check, unknown codes), each with
// fuzzed buffers and lengths; between them the virtual clock runs.
#include <cstring>
#include <vector>

#include "ctl.h"
#include "fuzzinput.h"
#include "fuzzworld.h"
#include "kuser.h"
#include "oid.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zvk::Scheduler;

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The OIDs the adapter says it supports, asked once per adapter.
const std::vector<uint32_t>& Supported(zvfuzz::World& w)
{
    auto& list = w.supportedOids;
    if (list.empty()) {
        Bytes buf(4096);
        ULONG written = 0, needed = 0;
        if (zvk::NdisHost::Get().QueryInformation(&w.rig.block, OID_GEN_SUPPORTED_LIST, buf.data(),
                                                  static_cast<ULONG>(buf.size()), &written, &needed) ==
            NDIS_STATUS_SUCCESS) {
            for (ULONG i = 0; i + 4 <= written; i += 4) {
                NDIS_OID oid;
                std::memcpy(&oid, &buf[i], 4);
                list.push_back(oid);
            }
        }
        if (list.empty()) list.push_back(OID_GEN_SUPPORTED_LIST);
    }
    return list;
}

NDIS_OID PickOid(zvfuzz::Input& in, zvfuzz::World& w)
{
    const uint8_t pick = in.U8();
    if (pick >= 0xF0) return in.U32();
    const auto& list = Supported(w);
    return list[pick % list.size()];
}

// A buffer of exactly the length asked for, so that a read or write past it
// is seen.
struct Buffer {
    explicit Buffer(const Bytes& content, size_t length) : bytes(length ? length : 1, 0)
    {
        if (!content.empty()) std::memcpy(bytes.data(), content.data(), std::min(content.size(), length));
        size = length;
    }
    std::vector<uint8_t> bytes;
    size_t size;
};

constexpr ULONG kIoctls[] = {CtlIoctlQueryOid, CtlIoctlSetOid, CtlIoctlRegisterEvent, CtlIoctlCheckAdapter,
                             CtlIoctlRegisterHaltEvent};

void DeviceIo(zvfuzz::Input& in, zvfuzz::World& w, HANDLE device, std::vector<HANDLE>& events)
{
    const uint8_t kind = in.U8();
    ULONG code = kIoctls[kind % 5];
    if (kind >= 0xF0) code = in.U32();
    Bytes content = in.Piece();
    const size_t inLength = (kind & 0x40) ? content.size() : in.U16();
    const size_t outLength = in.U16();
    if ((code == CtlIoctlQueryOid || code == CtlIoctlSetOid) && content.size() >= 4 && (kind & 0x20))
        Put32(content.data(), PickOid(in, w));
    if ((code == CtlIoctlRegisterEvent || code == CtlIoctlRegisterHaltEvent) && (kind & 0x20)) {
        // A real event of ours, or one with fewer rights.
        HANDLE e = zvu::CreateEvent(kind & 0x10, 0);
        if (kind & 0x08) {
            HANDLE weaker = nullptr;
            if (zvu::DuplicateHandle(e, &weaker, 0x00100000 /* SYNCHRONIZE */)) events.push_back(weaker);
            zvu::CloseHandle(e);
            e = weaker;
        } else {
            events.push_back(e);
        }
        uint64_t v = reinterpret_cast<uintptr_t>(e);
        if (content.size() < 8) content.resize(8);
        std::memcpy(content.data(), &v, 8);
    }
    // METHOD_BUFFERED: one system buffer as long as the longer of the two.
    Buffer in_(content, inLength);
    Buffer out_({}, outLength);
    zvu::DWORD returned = 0;
    zvu::DeviceIoControl(device, code, inLength ? in_.bytes.data() : nullptr, static_cast<zvu::DWORD>(inLength),
                         outLength ? out_.bytes.data() : nullptr, static_cast<zvu::DWORD>(outLength), &returned);
    if (returned > outLength) zvfuzz::Fail("the control device returned more than the output buffer holds");
    zvfuzz::Outcome& o = zvfuzz::TheOutcome();
    o.Add(code);
    o.Add(returned);
    o.Add(out_.bytes.data(), returned);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zvfuzz::Input in(data, size);
    zvfuzz::Session session(in.U8());
    zvfuzz::World& w = session.world();
    std::string name = "\\\\.\\ZvxlUSB";
    const uint8_t which = in.U8();
    name += (which & 4) ? 'K' : 'M';
    name += static_cast<char>('0' + (which & 3));
    HANDLE device = zvu::CreateFile(name);
    std::vector<HANDLE> events;
    for (int n = 0; n < 32 && !in.Empty(); ++n) {
        switch (in.U8() % 6) {
        case 0: {
            const NDIS_OID oid = PickOid(in, w);
            const Bytes content = in.Piece();
            if (w.RequestOutstanding()) break;
            Buffer buf(content, content.size());
            w.requestDone = w.requestNeeded = 0;
            const NDIS_STATUS s = zvk::NdisHost::Get().SetInformation(
                &w.rig.block, oid, content.empty() ? nullptr : buf.bytes.data(), static_cast<ULONG>(content.size()),
                &w.requestDone, &w.requestNeeded);
            if (w.requestDone > content.size()) zvfuzz::Fail("a set read more than it was given");
            zvfuzz::TheOutcome().Add(s);
            zvfuzz::TheOutcome().Add(w.requestDone);
            zvfuzz::TheOutcome().Add(w.requestNeeded);
            if (s == NDIS_STATUS_PENDING) w.HoldRequest(std::move(buf.bytes));
            break;
        }
        case 1: {
            const NDIS_OID oid = PickOid(in, w);
            const size_t length = in.U16() % 4096;
            if (w.RequestOutstanding()) break;
            Buffer buf({}, length);
            w.requestDone = w.requestNeeded = 0;
            const NDIS_STATUS s = zvk::NdisHost::Get().QueryInformation(&w.rig.block, oid,
                                                                        length ? buf.bytes.data() : nullptr,
                                                                        static_cast<ULONG>(length), &w.requestDone,
                                                                        &w.requestNeeded);
            if (w.requestDone > length) zvfuzz::Fail("a query wrote more than the buffer holds");
            zvfuzz::TheOutcome().Add(s);
            zvfuzz::TheOutcome().Add(w.requestNeeded);
            if (s != NDIS_STATUS_PENDING) zvfuzz::TheOutcome().Add(buf.bytes.data(), w.requestDone);
            if (s == NDIS_STATUS_PENDING) w.HoldRequest(std::move(buf.bytes));
            break;
        }
        case 2:
        case 3:
            if (device != zvu::INVALID_HANDLE_VALUE) DeviceIo(in, w, device, events);
            break;
        case 4:
            if (device != zvu::INVALID_HANDLE_VALUE) zvu::CloseHandle(device);
            device = zvu::CreateFile(name);
            break;
        default: Scheduler::Get().RunFor(uint64_t(in.U8()) * 5'000); break;
        }
        Scheduler::Get().RunFor(1'000);
    }
    if (device != zvu::INVALID_HANDLE_VALUE) zvu::CloseHandle(device);
    Scheduler::Get().RunFor(2'000);
    for (HANDLE e : events) zvu::CloseHandle(e);
    return 0;
}
