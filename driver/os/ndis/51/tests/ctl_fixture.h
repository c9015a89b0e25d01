// A minimal adapter for the OID dispatch and control-device tests: the
// adapter record, its links, a device object and a scripted 802.11 layer
// that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "ctl.h"
#include "device.h"
#include "khost.h"
#include "kuser.h"
#include "oiddispatch.h"

namespace zvtest {

// An OID the scripted layer answers after a pause (to hold the request
// lock), and one whose set answers a chosen DrvStatus.
constexpr NDIS_OID kSlowOid = 0xFF01FF01;
constexpr NDIS_OID kStatusOid = 0xFF01FF02;

// Owns one adapter and everything it links to, wired by raw pointers between the members. The
// layer's callbacks are static and receive only the MpAdapter, so each object enters itself in a
// registry under that address and leaves it on destruction.
struct TestAdapter {
    explicit TestAdapter(uint32_t opMode = 0)
    {
        adapter = std::make_unique<MpAdapter>();
        links = std::make_unique<MpLinks>();
        dev = std::make_unique<DevObject>();
        layer = std::make_unique<Dot11Common>();
        // The links below take raw addresses, so every object must have been created by this
        // point.
        block.protocol = &protocol;
        links->adapter = adapter.get();
        links->dev = dev.get();
        links->layer = layer.get();
        links->miniport = &block;
        layer->ops = &kOps;
        layer->links = links.get();
        adapter->links = links.get();
        // OID requests on an adapter in another state are answered as not ready, so tests start
        // from READY.
        adapter->state = MP_STATE_READY;
        adapter->opMode = opMode;
        adapter->wrapperHandle = &wrapper;
        Registry()[adapter.get()] = this;
    }
    ~TestAdapter() { Registry().erase(adapter.get()); }
    // The links and the registry hold addresses inside this object, and a copy would still point
    // into the original.
    TestAdapter(const TestAdapter&) = delete;
    TestAdapter& operator=(const TestAdapter&) = delete;

    MpAdapter* A() { return adapter.get(); }

    // What the layer saw.
    std::vector<NDIS_OID> sets, queries;
    // Entry n holds the bytes that came with sets[n].
    std::vector<std::vector<uint8_t>> setData;
    // What it answers.
    std::vector<uint32_t> supported{OID_GEN_SUPPORTED_LIST, 0xFF010220, 0x0D010102, 0x00010107, 0xFF110453,
                                    0x01010102};
    DrvStatus statusOidAnswer = DRV_SUCCESS;
    // This is 50 ms.
    uint32_t slowMicroseconds = 50'000;
    // inLayer counts the calls now inside Query or Set, and maxInLayer keeps its peak; a peak
    // above 1 means that two requests overlapped.
    std::atomic<int> inLayer{0}, maxInLayer{0};

    std::unique_ptr<MpAdapter> adapter;
    std::unique_ptr<MpLinks> links;
    std::unique_ptr<DevObject> dev;
    std::unique_ptr<Dot11Common> layer;
    zvk::TestProtocol protocol;
    zvk::NdisMiniportBlock block;
    // Only its address matters, as a non-null wrapper handle.
    int wrapper = 0;

    // Throws for an adapter that was not built by a living TestAdapter.
    static TestAdapter* Of(MpAdapter* a) { return Registry().at(a); }

private:
    static std::map<MpAdapter*, TestAdapter*>& Registry()
    {
        static std::map<MpAdapter*, TestAdapter*> r;
        return r;
    }

    // Counts a call for as long as the guard lives, so each return path of Query and Set leaves
    // the count balanced.
    struct InLayer {
        explicit InLayer(TestAdapter* t) : t_(t)
        {
            int n = ++t_->inLayer;
            int m = t_->maxInLayer.load();
            // A failed exchange reloads m, so the loop ends once n is stored or another thread has
            // recorded a peak at least as high.
            while (n > m && !t_->maxInLayer.compare_exchange_weak(m, n)) {}
        }
        ~InLayer() { --t_->inLayer; }
        TestAdapter* t_;
    };

    static NDIS_STATUS Query(MpAdapter* a, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                             uint32_t* needed)
    {
        TestAdapter* t = Of(a);
        InLayer guard(t);
        // Recorded before the answer is chosen, so refused OIDs appear here too.
        t->queries.push_back(oid);
        // Sets the counters rather than adding to them. A short buffer gets the size in needed and
        // no data.
        auto answer = [&](const std::vector<uint8_t>& v) {
            if (length < v.size()) {
                *needed = static_cast<uint32_t>(v.size());
                return NDIS_STATUS_BUFFER_TOO_SHORT;
            }
            std::memcpy(buffer, v.data(), v.size());
            *written = static_cast<uint32_t>(v.size());
            return NDIS_STATUS_SUCCESS;
        };
        switch (oid) {
        case OID_GEN_SUPPORTED_LIST: {
            // As the device level answers: it adds to both counters.
            uint32_t size = static_cast<uint32_t>(4 * t->supported.size());
            // A zero-length query only asks for the size and succeeds: the six default entries add
            // 24 to needed.
            if (length == 0) {
                *needed += size;
                return NDIS_STATUS_SUCCESS;
            }
            if (length < size) {
                *needed = size;
                return NDIS_STATUS_BUFFER_TOO_SHORT;
            }
            std::memcpy(buffer, t->supported.data(), size);
            *written += size;
            return NDIS_STATUS_SUCCESS;
        }
        // Goes to the control device's own code, so the event ring can be read through this layer.
        case OID_PRIV_USER_EVENTS: return CtlQueryUserEvents(a, buffer, length, written, needed);
        case OID_802_3_CURRENT_ADDRESS: return answer({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
        // With the four status bytes in front, the control device needs 108 bytes to return this.
        case OID_802_11_STATISTICS: return answer(std::vector<uint8_t>(104, 0x5A));
        case OID_802_11_SSID: {
            std::vector<uint8_t> v(36, 0);
            // The record is a four-byte length followed by 32 bytes of name; writing the low
            // length byte is enough for a value of 4.
            v[0] = 4;
            std::memcpy(&v[4], "home", 4);
            return answer(v);
        }
        case OID_PRIV_REG32_ACCESS: return NDIS_STATUS_PENDING;
        case OID_PRIV_WMI_A000: return answer({0x2A, 0, 0, 0});
        case kSlowOid: NdisMSleep(t->slowMicroseconds); return NDIS_STATUS_SUCCESS;
        default: return NDIS_STATUS_NOT_SUPPORTED;
        }
    }

    static DrvStatus Set(MpAdapter* a, NDIS_OID oid, void* buffer, uint32_t length, uint32_t* read, uint32_t*)
    {
        TestAdapter* t = Of(a);
        InLayer guard(t);
        t->sets.push_back(oid);
        auto* b = static_cast<uint8_t*>(buffer);
        // Copied, because the buffer belongs to the caller and may be gone when the test looks.
        t->setData.emplace_back(b, b + length);
        *read = length;
        if (oid == kSlowOid) NdisMSleep(t->slowMicroseconds);
        if (oid == kStatusOid) return t->statusOidAnswer;
        return DRV_SUCCESS;
    }

    static void* BssTable(MpLinks* links);

    static constexpr Dot11Ops MakeOps()
    {
        // Entries that are not set below stay null.
        Dot11Ops ops{};
        ops.QueryInformation = Query;
        ops.SetInformation = Set;
        ops.GetBssTable = BssTable;
        return ops;
    }

public:
    static const Dot11Ops kOps;
    // While this is null BssTable returns null, and the BSSID list is then asked of Query instead.
    const BssExportSource* bssSource = nullptr;
};

// One table without per-adapter state serves every TestAdapter; the callbacks find their object
// through Of.
inline const Dot11Ops TestAdapter::kOps = TestAdapter::MakeOps();
inline void* TestAdapter::BssTable(MpLinks* links)
{
    return const_cast<BssExportSource*>(Of(links->adapter)->bssSource);
}

// A fresh simulated world and control-device table for every test.
class CtlWorld : public ::testing::Test {
protected:
    // The device names go before CtlInitGlobals clears the driver's table, so nothing from an
    // earlier test can answer an open.
    void SetUp() override
    {
        zvk::Scheduler::Get().Reset();
        zvk::IoResetNamespace();
        CtlInitGlobals();
    }
    void TearDown() override
    {
        zvk::IoResetNamespace();
        zvk::Scheduler::Get().Reset();
    }
};

inline std::vector<uint8_t> U32(uint32_t v)
{
    std::vector<uint8_t> b(4);
    DrvPut32(b.data(), v);
    return b;
}

} // namespace zvtest
