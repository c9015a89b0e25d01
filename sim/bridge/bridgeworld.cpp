/*
 * Builds a small radio network in one process and lets bridge clients act on its two adapters. The
 * constructor loads the driver, joins a station and an access point to shared simulated air, and
 * adds scripted networks; up_ turns true at its end, and until then RigOf gives out no adapter.
 * OID calls go through a rig and then Finish, which waits on the scheduler when the driver answers
 * pending. EAPOL frames from the station reach OnEapol, which attaches a supplicant whose keys
 * come back through InstallKey. Bridge alternates the server's Poll with Tick on one thread.
 */
#include "bridgeworld.h"

#include <cstring>

#include "ctl.h"
#include "drvbase.h"
#include "fwdownload.h"
#include "khost.h"
#include "kuser.h"
#include "miniport.h"
#include "oiddispatch.h"
#include "stacontext.h"
#include "stalayer.h"
#include "wep.h"
#include "zvxw05.h"

namespace zvbridge {

namespace {

// How long a request the miniport holds is waited for.
constexpr uint64_t kOidWaitUs = 5'000'000;

// Pairwise cipher of an RSN or WPA element: true for TKIP.
bool PairwiseTkip(const std::vector<uint8_t>& e)
{
    // Offset of the first pairwise suite's type byte. In an RSN element (id 48) that is 2 header +
    // 2 version + 4 group suite + 2 count + 3 OUI = 13. A WPA element has 4 more bytes, OUI and
    // type, before its version, giving 17. Later suites in the list are not looked at.
    const size_t at = e.size() > 0 && e[0] == 48 ? 13 : 17;
    // Type 2 is TKIP. An element too short to hold the byte counts as not TKIP.
    return e.size() > at && e[at] == 2;
}

} // namespace

SimWorld::SimWorld(WorldSettings settings) : settings_(std::move(settings))
{
    auto& sched = zvk::Scheduler::Get();
    // The scheduler, NDIS host and firmware image are process-wide, so a second SimWorld would
    // reset them under the first: one may exist at a time.
    sched.Reset(zvk::SchedMode::RealTime);
    sched.SetTraceEnabled(false);
    zvk::NdisHost::Get().Reset();
    FwSetImage(nullptr, 0);
    static DRIVER_OBJECT driver{"zvxw05"};
    static char16_t path[] = u"\\Registry\\Machine\\Services\\zvxw05";
    // Length counts bytes without the terminating zero, hence the 2 taken off; MaximumLength
    // includes it.
    static UNICODE_STRING registry{sizeof(path) - 2, sizeof(path), path};
    Zvxw05DriverEntry(&driver, &registry);
    // Seeded with the access point's own passphrase, so the station can join it before a client
    // sends one.
    passphrases_[settings_.ssid] = settings_.passphrase;

    air_ = std::make_unique<zvair::Air>();
    if (!settings_.capture.empty()) {
        if (!pcap_.Open(settings_.capture)) {
            error_ = "cannot write " + settings_.capture;
            return;
        }
        air_->SetCapture(&pcap_);
    }

    // The station first: its control device is the first one a utility opens.
    station_ = std::make_unique<zvsim::AdapterRig>("station0");
    staLink_ = std::make_unique<zvair::FirmwareAirLink>(station_->firmware, station_->device, *air_, "station");
    air_->SetDefaultLink(staLink_->Radio().Port(), {-48, -95, 0.0, 0});
    link_ = std::make_unique<sta::test::StationLink>(*station_);
    link_->onReceive = [this](const std::vector<uint8_t>& f) {
        // Bytes 12 and 13 follow the two 6-byte addresses and hold the EtherType; 0x888E is EAPOL.
        // Once a supplicant serves the current association, its frames no longer come this way.
        if (f.size() >= 14 && f[12] == 0x88 && f[13] == 0x8E && (freshAssociation_ || !link_->Supplicant()))
            OnEapol(f);
    };
    // The handler already in place is copied and called from the new one, so its work goes on.
    // Both hooks are set before Initialize, so indications made during bring-up pass through them.
    auto inner = station_->protocol.onStatus;
    station_->protocol.onStatus = [this, inner](NDIS_STATUS st, const std::vector<uint8_t>& b) {
        if (st == NDIS_STATUS_MEDIA_CONNECT || st == NDIS_STATUS_MEDIA_DISCONNECT) freshAssociation_ = true;
        if (inner) inner(st, b);
    };
    if (station_->Initialize() != NDIS_STATUS_SUCCESS) {
        error_ = "the station adapter did not come up";
        return;
    }

    ap_ = std::make_unique<zvsim::AdapterRig>("ap0");
    // A first octet of 0x02 marks a locally administered unicast address. Like the settings below,
    // it is in place before Initialize runs.
    ap_->firmware.mac = {0x02, 0x5A, 0x1B, 0x40, 0x00, 0xAA};
    apLink_ = std::make_unique<zvair::FirmwareAirLink>(ap_->firmware, ap_->device, *air_, "access point");
    apBss_ = std::make_unique<zvair::FirmwareBssLink>(ap_->firmware, *apLink_, *air_);
    air_->SetDefaultLink(apLink_->Radio().Port(), {-52, -95, 0.0, 0});
    ap_->protocol.autoReturn = true;
    ap_->config.SetDword("OpMode", 1);
    ap_->config.SetString("AP_SSID", settings_.ssid);
    ap_->config.SetDword("AP_Channel", settings_.channel);
    ap_->config.SetDword("AP_RSNConfig", 0x8000008); // WPA2-PSK, CCMP
    ap_->config.SetBinary("AP_PSKPassword", zvair::StoredKey(settings_.passphrase));
    if (ap_->Initialize() != NDIS_STATUS_SUCCESS) {
        error_ = "the access point adapter did not come up";
        return;
    }

    // Two more networks in range: an open one and a quieter one further off.
    const struct {
        zvair::Mac bssid;
        const char* ssid;
        uint8_t channel;
        int8_t rssi;
    } others[] = {
        {{{0x02, 0x00, 0x5E, 0x33, 0x00, 0x01}}, "ZvxCafe", 1, -60},
        {{{0x02, 0x00, 0x5E, 0x33, 0x00, 0x02}}, "ZvxLibrary", 11, -78},
    };
    for (const auto& o : others) {
        zvair::ApScript s;
        s.bssid = o.bssid;
        s.ssid = o.ssid;
        s.channel = o.channel;
        auto ap = std::make_unique<zvair::ScriptedAp>(*air_, s, o.ssid);
        air_->SetDefaultLink(ap->Port(), {o.rssi, -95, 0.0, 0});
        ap->Start();
        scripted_.push_back(std::move(ap));
    }
    up_ = true;
}

// The adapters are halted while their links and the air still exist; then objects go before the
// things they were built on, with the air last. The scheduler is reset after that. Being a member,
// orphans_ is freed later still, so held buffers outlive the adapters.
SimWorld::~SimWorld()
{
    if (station_ && station_->block.adapterContext) station_->Halt();
    if (ap_ && ap_->block.adapterContext) ap_->Halt();
    for (auto& s : scripted_) s->Stop();
    link_.reset();
    scripted_.clear();
    apBss_.reset();
    apLink_.reset();
    staLink_.reset();
    ap_.reset();
    station_.reset();
    air_.reset();
    zvk::Scheduler::Get().Reset();
    FwSetImage(nullptr, 0);
}

void SimWorld::Tick(uint64_t us) { zvk::Scheduler::Get().RunFor(us); }

zvsim::AdapterRig* SimWorld::RigOf(uint32_t adapter)
{
    // Null stands for a world that did not start as well as for an unknown number. The OID calls
    // turn it into an adapter-not-found status, and Adapters() leaves the entry out.
    if (!up_) return nullptr;
    if (adapter == kStation) return station_.get();
    if (adapter == kAccessPoint) return ap_.get();
    return nullptr;
}

std::vector<World::Adapter> SimWorld::Adapters()
{
    std::vector<Adapter> list;
    for (uint32_t i : {kStation, kAccessPoint}) {
        zvsim::AdapterRig* rig = RigOf(i);
        if (!rig) continue;
        Adapter a;
        a.name = rig->block.name;
        std::memcpy(a.address.data(), rig->firmware.mac.data(), 6);
        list.push_back(a);
    }
    return list;
}

World::OidResult SimWorld::Finish(zvsim::AdapterRig& rig, const zvsim::AdapterRig::OidAnswer& a,
                                  size_t completesBefore, bool query, std::vector<uint8_t>* buffer)
{
    OidResult r;
    r.status = static_cast<uint32_t>(a.status);
    if (a.status == NDIS_STATUS_PENDING) {
        // Completions are matched by position. With 3 on record before the call, the wait ends
        // when a fourth arrives, and its status is completes[3].
        auto& completes = query ? rig.protocol.queryCompletes : rig.protocol.setCompletes;
        auto& sched = zvk::Scheduler::Get();
        // On a timeout the query's buffer is moved into orphans_. Moving a vector keeps its
        // storage at the same address, so a pointer the driver holds stays valid. Until the wait
        // ends, this thread answers no other client.
        if (!sched.WaitUntil([&] { return completes.size() > completesBefore; }, sched.Now() + kOidWaitUs)) {
            // The miniport still holds it: its buffer must outlive the wait.
            if (buffer) orphans_.push_back(std::move(*buffer));
            r.status = static_cast<uint32_t>(NDIS_STATUS_FAILURE);
            return r;
        }
        r.status = static_cast<uint32_t>(completes[completesBefore]);
    }
    r.bytes = a.bytes;
    r.needed = a.needed;
    // Data goes back on success alone: with 64 bytes of room and 6 written, the buffer shrinks to
    // 6. Other statuses keep their counts, such as the size needed, but carry no data.
    if (buffer && r.status == static_cast<uint32_t>(NDIS_STATUS_SUCCESS)) {
        buffer->resize(std::min<size_t>(buffer->size(), a.bytes));
        r.data = std::move(*buffer);
    }
    return r;
}

World::OidResult SimWorld::QueryOid(uint32_t adapter, uint32_t oid, uint32_t room)
{
    zvsim::AdapterRig* rig = RigOf(adapter);
    if (!rig) return {static_cast<uint32_t>(NDIS_STATUS_ADAPTER_NOT_FOUND), 0, 0, {}};
    std::vector<uint8_t> buffer(room);
    // Counted before the call, because the request may complete while Query is still running.
    const size_t before = rig->protocol.queryCompletes.size();
    const auto& a = rig->Query(oid, buffer);
    return Finish(*rig, a, before, true, &buffer);
}

World::OidResult SimWorld::SetOid(uint32_t adapter, uint32_t oid, const std::vector<uint8_t>& data)
{
    zvsim::AdapterRig* rig = RigOf(adapter);
    if (!rig) return {static_cast<uint32_t>(NDIS_STATUS_ADAPTER_NOT_FOUND), 0, 0, {}};
    const size_t before = rig->protocol.setCompletes.size();
    // The rig keeps the set's buffer alive as long as the request lasts.
    const auto& a = rig->Set(oid, data);
    return Finish(*rig, a, before, false, nullptr);
}

void SimWorld::SetPassphrase(const std::string& ssid, const std::string& passphrase)
{
    // Changes the station's side alone; the access point keeps the passphrase it was configured
    // with. The new value is read when OnEapol next builds a supplicant.
    passphrases_[ssid] = passphrase;
}

void SimWorld::OnEapol(const std::vector<uint8_t>& frame)
{
    // The supplicant reads what it needs of the association as a user-mode
    // program would, at passive level, then takes the frame.
    zvu::QueueUserWork(0, [this, frame] {
        // The SSID answer is a 4-byte length followed by 32 bytes of name, 36 in all.
        std::vector<uint8_t> ssid(36), bssid(6);
        if (station_->Query(OID_802_11_SSID, ssid).status != NDIS_STATUS_SUCCESS ||
            station_->Query(OID_802_11_BSSID, bssid).status != NDIS_STATUS_SUCCESS)
            return;
        uint32_t len = 0;
        std::memcpy(&len, ssid.data(), 4);
        // Keeps the slice below inside the 36-byte buffer.
        if (len > 32) return;
        const std::string name(ssid.begin() + 4, ssid.begin() + 4 + len);
        auto pass = passphrases_.find(name);
        const std::vector<uint8_t> element = sta::test::AssociationSecurityElement(*station_);
        // Leaving here, or at a return above, keeps freshAssociation_ set, so the next EAPOL frame
        // tries again.
        if (pass == passphrases_.end() || element.empty()) return;
        zvwpa::SupplicantConfig c;
        c.passphrase = pass->second;
        c.ssid.assign(name.begin(), name.end());
        std::memcpy(c.own.data(), station_->firmware.mac.data(), 6);
        std::memcpy(c.authenticator.data(), bssid.data(), 6);
        c.rsn = element[0] == 48;
        c.pairwiseTkip = PairwiseTkip(element);
        c.ownElement = element;
        zvwpa::Supplicant& supplicant = link_->AttachSupplicant(c);
        // Set before the first frame is fed in, so a key the supplicant derives has somewhere to
        // go.
        supplicant.install = [this](const zvwpa::KeyInstall& k) { InstallKey(k); };
        supplicant.OnFrame(frame);
        // Cleared last, once the supplicant has taken its first frame; a later connect or
        // disconnect sets it again.
        freshAssociation_ = false;
    });
}

void SimWorld::InstallKey(const zvwpa::KeyInstall& k)
{
    std::vector<uint8_t> request = sta::test::StationLink::KeyRequest(k);
    const MpAdapter* a = static_cast<MpAdapter*>(station_->block.adapterContext);
    // While a utility holds the adapter and owns its connection, the driver
    // takes keys only from the control device: the supplicant is then the
    // one of the utility's library and speaks as it would. Otherwise it is
    // the system's, and keys go down through NDIS.
    if (!a->utilityAttached || a->connectionOwner == MP_OWNER_SYSTEM) {
        // The status is not looked at, so a refused key shows up as a connection that does not
        // work.
        station_->Set(OID_802_11_ADD_KEY, request);
        return;
    }
    // A user-mode call: made at passive level, after the frame's handling.
    zvu::QueueUserWork(0, [request] {
        HANDLE device = zvu::CreateFile(kStationDevice);
        if (device == zvu::INVALID_HANDLE_VALUE) return;
        // The control request is the OID in the first 4 bytes, then the key request. The same
        // buffer receives the output.
        std::vector<uint8_t> buffer(4);
        DrvPut32(buffer.data(), OID_802_11_ADD_KEY);
        buffer.insert(buffer.end(), request.begin(), request.end());
        zvu::DWORD got = 0;
        zvu::DeviceIoControl(device, CtlIoctlSetOid, buffer.data(), static_cast<zvu::DWORD>(buffer.size()),
                             buffer.data(), static_cast<zvu::DWORD>(buffer.size()), &got);
        zvu::CloseHandle(device);
    });
}

// The up_ test comes first because the adapter context is used below without a null check.
bool SimWorld::StationConnected()
{
    if (!up_) return false;
    Dot11Common* layer = static_cast<MpAdapter*>(station_->block.adapterContext)->links->layer;
    return StaOf(layer) && StaOf(layer)->mediaConnected;
}

// False until a supplicant has been attached, then whatever the current one reports.
bool SimWorld::HandshakeDone() { return link_ && link_->Supplicant() && link_->Supplicant()->PairwiseDone(); }

// A world that failed to start opens no port, and Error() then gives the world's reason.
bool Bridge::Start(uint16_t port) { return world_.Up() && server_.Listen(port); }

void Bridge::Step()
{
    // Does not wait for input, since Tick provides the pacing. A request that arrives during the
    // 2000 microseconds of Tick is picked up by the next Step, as are events fired in it.
    server_.Poll(0);
    world_.Tick(2'000);
}

std::string Bridge::Error() const
{
    // The world's error comes first, because a failed world keeps Start from reaching Listen.
    if (!world_.Error().empty()) return world_.Error();
    return server_.Error();
}

} // namespace zvbridge
