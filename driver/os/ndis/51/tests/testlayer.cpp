/*
 * Supplies a recording 802.11 layer and the simulated kernel world that the driver's tests run in.
 * DriverWorld resets the simulated hosts, registers TestLayerCreate as both layer constructors and
 * calls DriverEntry, so an adapter initialized afterwards gets a TestLayer. The driver reaches
 * that layer through its ops and hooks tables, whose functions count calls in the TestLayer and in
 * part also in g_layerStats, which stays readable once Destroy has freed the layer. Build the
 * world before initializing a rig, and call Clean only after the rig has halted.
 */
#include "testlayer.h"

#include <cstring>
#include <new>

#include "fwdownload.h"

TestLayerStats g_layerStats;

namespace {

// The cast works only while common is the first member of TestLayer.
TestLayer* Of(Dot11Ctx c) { return reinterpret_cast<TestLayer*>(c); }

DrvStatus Init(Dot11Ctx c) { return RegReadSettings(c); }
DrvStatus Halt(Dot11Ctx c, uint8_t flag)
{
    ++Of(c)->haltCalls;
    ++g_layerStats.halts;
    if (c->links->dev) DevStop(c->links->dev, flag);
    return DRV_SUCCESS;
}
DrvStatus Zero(Dot11Ctx) { return DRV_SUCCESS; }
// Records length bytes from the first node, so the whole frame must lie in that node. The
// descriptor goes straight back to the device unless holdReceived is set; then whoever set it has
// to return the entries of heldDescs.
DrvStatus Receive(Dot11Ctx c, OsTxDesc* desc, uint32_t length)
{
    TestLayer* t = Of(c);
    uint8_t* p = desc->nodeHead->data;
    t->received.emplace_back(p, p + length);
    if (t->holdReceived) t->heldDescs.push_back(desc);
    else DevReturnRxBuffer(c->links->dev, desc);
    return DRV_SUCCESS;
}
// Appends the growth behind the frame, so the caller's buffer needs that much spare room. With a
// length of 64 and a growth of 8, bytes 64 to 71 become 0xCC and the length 72. A refusal leaves
// both untouched.
DrvStatus Encap(Dot11Ctx c, OsTxDesc*, uint8_t* frame, uint16_t* length)
{
    if (Of(c)->refuseProtection) return DRV_FAILURE;
    std::memset(frame + *length, 0xCC, Of(c)->protectionGrowth);
    *length = static_cast<uint16_t>(*length + Of(c)->protectionGrowth);
    return DRV_SUCCESS;
}
DrvStatus Destroy(Dot11Ctx c)
{
    ++g_layerStats.destroys;
    // Fetched first because c lies inside the memory freed below. The layer was built by placement
    // new, so its destructor is called explicitly before the pool block goes back.
    OsObject* os = c->links->os;
    if (c->links->dev) DevDestroy(c->links->dev);
    if (c->links->layer == c) c->links->layer = nullptr;
    TestLayer* t = Of(c);
    t->~TestLayer();
    os->vtbl->FreeMemory(os, t, sizeof(TestLayer), 0, nullptr);
    return DRV_SUCCESS;
}
bool Pump(Dot11Ctx c)
{
    ++Of(c)->pumpCalls;
    return false;
}
void Start(Dot11Ctx c) { ++Of(c)->startCalls; }
void Shutdown(Dot11Ctx c)
{
    ++Of(c)->shutdownCalls;
    ++g_layerStats.shutdowns;
}
void Apply(Dot11Ctx c) { ++Of(c)->applyCalls; }
void Disconnect(Dot11Ctx c, bool) { ++Of(c)->disconnects; }
void RequestRadioOff(Dot11Ctx c)
{
    Of(c)->radioOffRequested = true;
    ++g_layerStats.radioOffRequests;
}
bool IsRadioOff(Dot11Ctx c) { return Of(c)->radioReportsOff; }

} // namespace

Dot11Common* TestLayerCreate(DrvStatus* status, MpLinks* links)
{
    OsObject* os = links->os;
    void* mem = nullptr;
    DrvStatus s = os->vtbl->AllocMemory(os, &mem, sizeof(TestLayer), 0, nullptr);
    if (s != DRV_SUCCESS) {
        *status = s;
        return nullptr;
    }
    auto* t = new (mem) TestLayer();
    t->ops.Init = Init;
    t->ops.Halt = Halt;
    t->ops.Reserved2 = t->ops.Reserved3 = t->ops.Reserved7 = Zero;
    t->ops.ReceiveFrame = Receive;
    t->ops.EncapTxFrame = Encap;
    t->ops.Destroy = Destroy;
    t->ops.PumpTx = Pump;
    t->ops.Start = Start;
    t->ops.Shutdown = Shutdown;
    t->ops.ApplyConfiguration = Apply;
    t->hooks.Disconnect = Disconnect;
    t->hooks.RequestRadioOff = RequestRadioOff;
    t->hooks.IsRadioOff = IsRadioOff;
    t->common.ops = &t->ops;
    t->common.hooks = &t->hooks;
    t->common.links = links;
    t->common.radioOn = 1;
    t->common.linkModeByte = 1;
    links->layer = &t->common;
    s = t->ops.Init(&t->common);
    // A device that fails to build without giving a reason still has to count as a failure, hence
    // DRV_RESOURCES in place of a zero status.
    if (s == DRV_SUCCESS && !DevCreate(&s, links)) s = s ? s : DRV_RESOURCES;
    if (s != DRV_SUCCESS) {
        // Destroy copes with a device that was never created, and it frees t, so only links may be
        // used afterwards.
        t->ops.Destroy(&t->common);
        links->layer = nullptr;
        *status = s;
        return nullptr;
    }
    *status = DRV_SUCCESS;
    return &t->common;
}

MpAdapter* AdapterOf(zvsim::AdapterRig& rig) { return static_cast<MpAdapter*>(rig.block.adapterContext); }
TestLayer* LayerOf(zvsim::AdapterRig& rig) { return reinterpret_cast<TestLayer*>(AdapterOf(rig)->links->layer); }
DevObject* DevOf(zvsim::AdapterRig& rig) { return AdapterOf(rig)->links->dev; }

DriverWorld::DriverWorld()
{
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    zvk::NdisHost::Get().Reset();
    zvk::PoolResetCounters();
    zvk::SetUsbdVersion(0x600, 0x200);
    FwSetImage(nullptr, 0);
    WlanLayerSetConstructors(TestLayerCreate, TestLayerCreate);
    g_layerStats = {};
    static DRIVER_OBJECT driver{"zvxw05"};
    static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
    // Lengths are in bytes: the first leaves out the two-byte terminator, the second includes it.
    static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
    DriverEntry(&driver, &registry);
}

DriverWorld::~DriverWorld()
{
    zvk::Scheduler::Get().Reset(zvk::SchedMode::Virtual);
    FwSetImage(nullptr, 0);
}

// Stops at the first kind of leftover and describes it in why, which is written only when the
// answer is false.
bool DriverWorld::Clean(std::string* why)
{
    auto total = zvk::PoolUsageTotal();
    if (total.blocks != 0) {
        *why = "pool: " + zvk::PoolReport();
        return false;
    }
    if (zvk::LiveIrpCount() != 0) {
        *why = "IRPs alive: " + std::to_string(zvk::LiveIrpCount());
        return false;
    }
    if (zvk::ArmedObjectCount() != 0) {
        *why = "timers armed: " + std::to_string(zvk::ArmedObjectCount());
        return false;
    }
    return true;
}
