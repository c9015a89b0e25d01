// The host side of the stand-in: what NDIS, the registry and the bound
// protocol are for the miniport. Tests and the demo build adapters here:
// a configuration store per adapter, the USB device below it and a test
// "protocol" that records, holds and returns what the miniport indicates.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kndis.h"
#include "ksched.h"
#include "kusb.h"

namespace zvk {

// The adapter's registry parameters, keyed case-insensitively.
class ConfigStore {
public:
    enum class Kind { Dword, String, Binary };
    struct Value {
        Kind kind;
        uint32_t dword = 0;
        std::u16string text;
        std::vector<uint8_t> bytes;
    };

    void SetDword(const std::string& key, uint32_t v);
    void SetString(const std::string& key, const std::string& ascii);
    void SetString16(const std::string& key, const std::u16string& text);
    void SetBinary(const std::string& key, const std::vector<uint8_t>& bytes);
    void SetNetworkAddress(const std::vector<uint8_t>& bytes) { netAddr_ = bytes; hasNetAddr_ = true; }
    void Remove(const std::string& key);
    const Value* Find(const std::string& key) const;
    bool HasNetworkAddress() const { return hasNetAddr_; }
    const std::vector<uint8_t>& NetworkAddress() const { return netAddr_; }

    // Fault knobs.
    bool failOpen = false;             // every NdisOpenConfiguration fails
    int failOpenAfter = -1;            // opens that succeed before the rest fail (-1: off)
    std::set<std::string> failReads;   // keywords whose read fails
    int opens = 0;                     // opens so far

private:
    static std::string Fold(const std::string& key);
    std::map<std::string, Value> values_;
    std::vector<uint8_t> netAddr_;
    bool hasNetAddr_ = false;
};

struct NdisMiniportBlock;

// The bound protocol. Receive indications are recorded; packets indicated
// with NDIS_STATUS_SUCCESS are held until the test returns them (or at once
// when autoReturn is set). Packets with NDIS_STATUS_RESOURCES are copied
// and never held, as NDIS requires.
class TestProtocol {
public:
    struct Received {
        std::vector<uint8_t> data;
        NDIS_STATUS status;
        PVOID priority;
        UINT headerSize;
    };
    std::vector<size_t> batches;            // packets per indication
    std::vector<Received> received;
    std::vector<NDIS_PACKET*> held;
    bool autoReturn = false;

    std::vector<std::pair<NDIS_PACKET*, NDIS_STATUS>> sendCompletes;
    std::vector<std::pair<NDIS_STATUS, std::vector<uint8_t>>> statuses;
    int statusCompletes = 0;
    std::vector<NDIS_STATUS> queryCompletes, setCompletes, resetCompletes;

    // Called as each packet is indicated and as each send completes, for a
    // protocol that answers what it hears (after the records above are kept).
    std::function<void(const Received&)> onReceive;
    std::function<void(NDIS_PACKET*, NDIS_STATUS)> onSendComplete;
    std::function<void(NDIS_STATUS, const std::vector<uint8_t>&)> onStatus;

    // Gives held packets back to the miniport (ReturnPacket handler).
    void ReturnHeld(NdisMiniportBlock* block);
};

// One bound adapter as NDIS sees it; its address is the miniport adapter
// handle given to the driver.
struct NdisMiniportBlock {
    std::string name;
    ConfigStore* config = nullptr;
    DEVICE_OBJECT* lower = nullptr;
    TestProtocol* protocol = nullptr;
    NDIS_HANDLE adapterContext = nullptr;
    bool attributesSet = false;
    UINT hangSeconds = 0;
    ULONG attributes = 0;
    NDIS_INTERFACE_TYPE ifType = NdisInterfaceInternal;
    int64_t sharedBlocks = 0;
    bool initialized = false;
};

class NdisHost {
public:
    static NdisHost& Get();
    // Forgets the registered driver and the fault knobs.
    void Reset();

    // Fault knobs for driver load.
    bool failWrapper = false;
    bool failRegister = false;

    bool DriverRegistered() const { return registered_; }
    const NDIS51_MINIPORT_CHARACTERISTICS& Characteristics() const { return chars_; }
    NDIS_HANDLE WrapperHandle() { return &wrapper_; }
    bool WrapperTerminated() const { return terminated_; }

    // Calls into the miniport the way NDIS does.
    NDIS_STATUS Initialize(NdisMiniportBlock* block, const std::vector<NDIS_MEDIUM>& media,
                           UINT* selected = nullptr);
    void Halt(NdisMiniportBlock* block);
    NDIS_STATUS ResetAdapter(NdisMiniportBlock* block, BOOLEAN* addressingReset);
    BOOLEAN CheckForHang(NdisMiniportBlock* block);
    void PnPEvent(NdisMiniportBlock* block, NDIS_DEVICE_PNP_EVENT event);
    void ReturnPacket(NdisMiniportBlock* block, NDIS_PACKET* packet);
    // A query or set request as NDIS passes it on; a pending answer is
    // completed later through the protocol's query/set completions.
    NDIS_STATUS QueryInformation(NdisMiniportBlock* block, NDIS_OID oid, void* buffer, ULONG length, ULONG* written,
                                 ULONG* needed);
    NDIS_STATUS SetInformation(NdisMiniportBlock* block, NDIS_OID oid, void* buffer, ULONG length, ULONG* read,
                               ULONG* needed);

    // Internal to the stand-in.
    void OnWrapperInitialized() { terminated_ = false; }
    void OnRegister(const NDIS51_MINIPORT_CHARACTERISTICS& c) { chars_ = c; registered_ = true; }
    void OnTerminate() { terminated_ = true; registered_ = false; }

private:
    NdisHost() = default;
    NDIS51_MINIPORT_CHARACTERISTICS chars_{};
    bool registered_ = false;
    bool terminated_ = false;
    int wrapper_ = 0;
};

} // namespace zvk
