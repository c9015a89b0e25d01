/*
 * Plays the NDIS library to a miniport driver and, through the host object, the operating system
 * that drives it. The driver registers its handlers here, and the host then calls them with the
 * adapter block as miniport handle; the driver's calls back find their way to the configuration,
 * protocol and counters through that same block. Configuration handles, packet pools and buffer
 * pools live in tagged pool memory and own what they hand out. Indications and completions end as
 * records in the bound protocol, while timers run as events of the scheduler. A driver must
 * register before an adapter is initialized, and initialization must succeed before a halt.
 */
#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>

#include "khost.h"
#include "kndis.h"
#include "ksched.h"

using zvk::ConfigStore;
using zvk::NdisHost;
using zvk::NdisMiniportBlock;
using zvk::Scheduler;

namespace {
// Each kind of allocation has its own tag. The free must name the tag used at allocation, so the
// two sides of every pair below have to change together.
constexpr ULONG kConfigTag = ZvTag("NDcf");
constexpr ULONG kPacketPoolTag = ZvTag("NDpp");
constexpr ULONG kPacketTag = ZvTag("NDpk");
constexpr ULONG kBufferPoolTag = ZvTag("NDbp");
constexpr ULONG kBufferTag = ZvTag("NDbf");
constexpr ULONG kSharedTag = ZvTag("NDsh");

// Undoes the conversion in NdisHost::Initialize, which passes the block's own address to the
// driver as its miniport handle.
NdisMiniportBlock* Block(NDIS_HANDLE h) { return static_cast<NdisMiniportBlock*>(h); }
} // namespace

// --- strings ---
void NdisInitUnicodeString(NDIS_STRING* s, const char16_t* text)
{
    // Null text counts as length 0 instead of being read.
    size_t n = 0;
    while (text && text[n]) ++n;
    // The string only points at the caller's text, which must outlive it. The const is cast away
    // because the structure has no read-only form.
    s->Buffer = const_cast<char16_t*>(text);
    // Lengths are in bytes and leave out the terminator, which only MaximumLength counts: "abc"
    // gives Length 6 and MaximumLength 8.
    s->Length = static_cast<USHORT>(n * 2);
    s->MaximumLength = static_cast<USHORT>(n * 2 + 2);
}

// Converts into a buffer the caller supplies; a request to allocate one is refused. Text that does
// not fit is cut and still reported as success, so a caller that cares must compare the lengths.
NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* dst, const UNICODE_STRING* src, BOOLEAN allocate)
{
    if (allocate || !dst->Buffer) return STATUS_INVALID_PARAMETER;
    size_t chars = src->Length / 2;
    size_t room = dst->MaximumLength;
    size_t n = std::min(chars, room);
    for (size_t i = 0; i < n; ++i) {
        char16_t c = src->Buffer[i];
        // Only ASCII is carried over; each UTF-16 unit from 0x80 up becomes one question mark, so
        // a surrogate pair gives two.
        dst->Buffer[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    // The terminator is written only when there is room. Five characters into a MaximumLength of 8
    // get one at index 5; into a MaximumLength of 4, four are copied with none, so readers must go
    // by Length.
    if (n < room) dst->Buffer[n] = '\0';
    dst->Length = static_cast<USHORT>(n);
    return STATUS_SUCCESS;
}

// --- registration ---
void NdisMInitializeWrapper(NDIS_HANDLE* wrapperHandle, PVOID, PVOID, PVOID)
{
    auto& host = NdisHost::Get();
    *wrapperHandle = host.failWrapper ? nullptr : host.WrapperHandle();
    // A null handle is how the driver learns of the failure, and in that case the terminated flag
    // keeps its earlier value.
    if (*wrapperHandle) host.OnWrapperInitialized();
}

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE, NDIS51_MINIPORT_CHARACTERISTICS* chars, UINT size)
{
    auto& host = NdisHost::Get();
    if (host.failRegister) return NDIS_STATUS_FAILURE;
    // The size is tested first, so a structure that is too short is rejected before its fields are
    // read. Only the initialize and halt handlers are compulsory here.
    if (size < sizeof(NDIS51_MINIPORT_CHARACTERISTICS) || chars->MajorNdisVersion != 5 ||
        !chars->InitializeHandler || !chars->HaltHandler)
        return static_cast<NDIS_STATUS>(0xC0010005); // bad characteristics
    // The table is copied, so the driver may build it on its stack.
    host.OnRegister(*chars);
    return NDIS_STATUS_SUCCESS;
}

// Clears the registration but leaves the handler table in place, so an adapter that is still
// initialized can be halted afterwards.
void NdisTerminateWrapper(NDIS_HANDLE, PVOID) { NdisHost::Get().OnTerminate(); }

// The driver calls this from its initialize handler. The context stored here is what the host
// passes to every later handler, so it must be set before the first of those calls.
void NdisMSetAttributesEx(NDIS_HANDLE miniportHandle, NDIS_HANDLE adapterContext, UINT hang, ULONG flags,
                          NDIS_INTERFACE_TYPE ifType)
{
    auto* b = Block(miniportHandle);
    b->adapterContext = adapterContext;
    b->hangSeconds = hang;
    b->attributes = flags;
    b->ifType = ifType;
    b->attributesSet = true;
}

// Only the next lower device exists in this model; the other two answers are null. Each output is
// optional.
void NdisMGetDeviceProperty(NDIS_HANDLE miniportHandle, DEVICE_OBJECT** pdo, DEVICE_OBJECT** fdo,
                            DEVICE_OBJECT** next, PVOID, PVOID)
{
    if (pdo) *pdo = nullptr;
    if (fdo) *fdo = nullptr;
    if (next) *next = Block(miniportHandle)->lower;
}

// --- configuration ---
std::string ConfigStore::Fold(const std::string& key)
{
    // Both storing and lookup pass through here, so keys differing only in case share one entry,
    // and a later Set replaces the value together with its kind.
    std::string s = key;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
void ConfigStore::SetDword(const std::string& key, uint32_t v) { values_[Fold(key)] = Value{Kind::Dword, v, {}, {}}; }
void ConfigStore::SetString(const std::string& key, const std::string& ascii)
{
    SetString16(key, std::u16string(ascii.begin(), ascii.end()));
}
void ConfigStore::SetString16(const std::string& key, const std::u16string& text)
{
    values_[Fold(key)] = Value{Kind::String, 0, text, {}};
}
void ConfigStore::SetBinary(const std::string& key, const std::vector<uint8_t>& bytes)
{
    values_[Fold(key)] = Value{Kind::Binary, 0, {}, bytes};
}
void ConfigStore::Remove(const std::string& key) { values_.erase(Fold(key)); }
// The pointer refers to the entry inside the map. Adding other keys leaves it valid; removing this
// key does not.
const ConfigStore::Value* ConfigStore::Find(const std::string& key) const
{
    auto it = values_.find(Fold(key));
    return it == values_.end() ? nullptr : &it->second;
}

namespace {
// What an open configuration handle points to. It lives in pool memory, so it is built with
// placement new and needs its destructor called by hand.
struct ConfigHandle {
    ConfigStore* store;
    // Everything handed out through this handle, freed together when it is closed.
    std::vector<void*> blocks;
};

// Gives zeroed memory owned by the handle. Callers never free it themselves, not even on their
// error paths.
void* ConfigAlloc(ConfigHandle* h, size_t n)
{
    void* p = ExAllocatePoolWithTag(n, kConfigTag);
    if (p) {
        std::memset(p, 0, n);
        h->blocks.push_back(p);
    }
    return p;
}

// Accepts nothing but digits of the base: no sign, no blanks, no empty text. In base 16 "0x1F" and
// "1F" both give 31, while in base 10 "0x1F" fails at the x. The output is written only on
// success.
bool ParseNumber(const std::u16string& text, int base, uint32_t* out)
{
    std::string s(text.begin(), text.end());
    size_t i = 0;
    // The prefix is skipped only if something follows it; a bare "0x" is parsed from the start and
    // fails at the x.
    if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) i = 2;
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * base + d;
        // Checking after each digit keeps the 64-bit value from overflowing, since it is at most
        // 0xFFFFFFFF before the next multiplication. "4294967295" passes and "4294967296" fails on
        // its last digit.
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}
} // namespace

void NdisOpenConfiguration(NDIS_STATUS* status, NDIS_HANDLE* handle, NDIS_HANDLE wrapperConfigurationContext)
{
    auto* store = static_cast<ConfigStore*>(wrapperConfigurationContext);
    *handle = nullptr;
    // With failOpenAfter at 2 the first two opens succeed and the third fails, because opens has
    // reached 2 by then. Failed opens are not counted, so the later ones go on failing.
    if (!store || store->failOpen || (store->failOpenAfter >= 0 && store->opens >= store->failOpenAfter)) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    void* mem = ExAllocatePoolWithTag(sizeof(ConfigHandle), kConfigTag);
    if (!mem) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    ++store->opens;
    *handle = new (mem) ConfigHandle{store, {}};
    *status = NDIS_STATUS_SUCCESS;
}

// Looks the keyword up and converts the value to the type asked for. The result is a copy owned by
// the handle and valid until NdisCloseConfiguration. The outputs start as failure and null and
// change to success only at the end, so each early return reports failure.
void NdisReadConfiguration(NDIS_STATUS* status, NDIS_CONFIGURATION_PARAMETER** value, NDIS_HANDLE handle,
                           NDIS_STRING* keyword, NDIS_PARAMETER_TYPE type)
{
    *status = NDIS_STATUS_FAILURE;
    *value = nullptr;
    auto* h = static_cast<ConfigHandle*>(handle);
    if (!h || !keyword || !keyword->Buffer) return;
    std::string key;
    // Length is in bytes and the buffer need not be terminated, so the loop counts characters by
    // Length / 2.
    for (size_t i = 0; i < keyword->Length / 2u; ++i) key += static_cast<char>(keyword->Buffer[i]);
    if (h->store->failReads.count(key)) return;
    const ConfigStore::Value* v = h->store->Find(key);
    if (!v) return;
    auto* param = static_cast<NDIS_CONFIGURATION_PARAMETER*>(ConfigAlloc(h, sizeof(NDIS_CONFIGURATION_PARAMETER)));
    if (!param) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    param->ParameterType = type;
    switch (type) {
    case NdisParameterInteger:
    case NdisParameterHexInteger:
        // A stored number serves both integer types as it is. Stored text is parsed in base 10 or
        // 16 according to the type requested, and a binary value is refused.
        if (v->kind == ConfigStore::Kind::Dword) param->ParameterData.IntegerData = v->dword;
        else if (v->kind != ConfigStore::Kind::String ||
                 !ParseNumber(v->text, type == NdisParameterInteger ? 10 : 16, &param->ParameterData.IntegerData))
            return;
        break;
    case NdisParameterString: {
        if (v->kind != ConfigStore::Kind::String) return;
        size_t bytes = v->text.size() * 2;
        // Length and MaximumLength are 16-bit. 0xFFFC bytes plus the terminator make 0xFFFE, which
        // fits; the next even size, 0xFFFE, would make 0x10000 and wrap to 0.
        if (bytes > 0xFFFC) return;
        // The two extra bytes are the terminator, already zero because ConfigAlloc clears the
        // block.
        auto* text = static_cast<char16_t*>(ConfigAlloc(h, bytes + 2));
        if (!text) {
            *status = NDIS_STATUS_RESOURCES;
            return;
        }
        std::memcpy(text, v->text.data(), bytes);
        param->ParameterData.StringData = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes + 2), text};
        break;
    }
    case NdisParameterBinary: {
        if (v->kind != ConfigStore::Kind::Binary || v->bytes.size() > 0xFFFF) return;
        void* data = ConfigAlloc(h, v->bytes.size());
        if (!data) {
            *status = NDIS_STATUS_RESOURCES;
            return;
        }
        if (!v->bytes.empty()) std::memcpy(data, v->bytes.data(), v->bytes.size());
        param->ParameterData.BinaryData = {static_cast<USHORT>(v->bytes.size()), data};
        break;
    }
    default:
        return;
    }
    *value = param;
    *status = NDIS_STATUS_SUCCESS;
}

// Hands out a copy that belongs to the configuration handle, so the driver must take what it needs
// before closing. The length is passed on unchecked against any address size.
void NdisReadNetworkAddress(NDIS_STATUS* status, PVOID* address, UINT* length, NDIS_HANDLE handle)
{
    *status = NDIS_STATUS_FAILURE;
    *address = nullptr;
    *length = 0;
    auto* h = static_cast<ConfigHandle*>(handle);
    if (!h || !h->store->HasNetworkAddress()) return;
    const auto& bytes = h->store->NetworkAddress();
    void* data = ConfigAlloc(h, bytes.size());
    if (!data) return;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    *address = data;
    *length = static_cast<UINT>(bytes.size());
    *status = NDIS_STATUS_SUCCESS;
}

void NdisCloseConfiguration(NDIS_HANDLE handle)
{
    auto* h = static_cast<ConfigHandle*>(handle);
    if (!h) return;
    // The blocks go first, since the list naming them is destroyed with the handle. Values read
    // through the handle are invalid from here on.
    for (void* p : h->blocks) ExFreePoolWithTag(p, kConfigTag);
    // The destructor releases the vector's own storage, which freeing the raw pool memory would
    // not do.
    h->~ConfigHandle();
    ExFreePoolWithTag(h, kConfigTag);
}

// --- memory ---
NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* p, UINT length, ULONG tag)
{
    *p = ExAllocatePoolWithTag(length, tag);
    return *p ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

// The interface carries no tag, so the untagged free is used; length and flags are ignored.
void NdisFreeMemory(PVOID p, UINT, UINT) { ExFreePool(p); }

void NdisMAllocateSharedMemory(NDIS_HANDLE miniportHandle, ULONG length, BOOLEAN, PVOID* va,
                               NDIS_PHYSICAL_ADDRESS* pa)
{
    *va = ExAllocatePoolWithTag(length, kSharedTag);
    pa->addr.QuadPart = 0;
    if (!*va) return;
    static std::atomic<uint32_t> next{0x10000000};
    // The physical address is invented and unrelated to the virtual one. Successive blocks, across
    // all adapters, get 0x10000000, 0x10010000 and so on, so each can be told apart by its start.
    pa->addr.QuadPart = next.fetch_add(0x10000);
    // Only successful allocations count, matched by the decrement in the free, so the counter
    // shows the blocks the adapter still holds.
    ++Block(miniportHandle)->sharedBlocks;
}

void NdisMFreeSharedMemory(NDIS_HANDLE miniportHandle, ULONG, BOOLEAN, PVOID va, NDIS_PHYSICAL_ADDRESS)
{
    if (!va) return;
    ExFreePoolWithTag(va, kSharedTag);
    --Block(miniportHandle)->sharedBlocks;
}

// --- packets and buffers ---
namespace {
// Packets are created on demand and kept until the pool goes. Under the lock, inUse equals the
// size of all minus the size of free, and all never grows past capacity.
struct PacketPool {
    UINT capacity;
    UINT inUse;
    std::vector<NDIS_PACKET*> free;
    // Every packet ever created here, in use or not; this is the list that frees the memory.
    std::vector<NDIS_PACKET*> all;
    std::mutex mu;
};
struct BufferPool {
    UINT capacity;
    UINT inUse;
    std::vector<NDIS_BUFFER*> free;
    std::vector<NDIS_BUFFER*> all;
    std::mutex mu;
};
} // namespace

// The normal and overflow counts are simply added: 32 and 96 give one limit of 128. No packet is
// allocated yet.
void NdisAllocatePacketPoolEx(NDIS_STATUS* status, NDIS_HANDLE* pool, UINT count, UINT overflow, UINT reserved)
{
    *pool = nullptr;
    if (reserved > sizeof(NDIS_PACKET::ProtocolReserved) || count + overflow == 0) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    void* mem = ExAllocatePoolWithTag(sizeof(PacketPool), kPacketPoolTag);
    if (!mem) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    *pool = new (mem) PacketPool{count + overflow, 0, {}, {}, {}};
    *status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacketPool(NDIS_HANDLE pool)
{
    auto* p = static_cast<PacketPool*>(pool);
    if (!p) return;
    // Packets still with the driver would be freed under it by the loop below.
    ZV_KASSERT(p->inUse == 0, "packet pool freed with packets outstanding");
    for (auto* pk : p->all) ExFreePoolWithTag(pk, kPacketTag);
    p->~PacketPool();
    ExFreePoolWithTag(p, kPacketPoolTag);
}

UINT NdisPacketPoolUsage(NDIS_HANDLE pool) { return static_cast<PacketPool*>(pool)->inUse; }

void NdisAllocatePacket(NDIS_STATUS* status, PNDIS_PACKET* packet, NDIS_HANDLE pool)
{
    auto* p = static_cast<PacketPool*>(pool);
    *packet = nullptr;
    *status = NDIS_STATUS_RESOURCES;
    std::lock_guard<std::mutex> lock(p->mu);
    NDIS_PACKET* pk = nullptr;
    // A returned packet is reused before a new one is created, the latest first.
    if (!p->free.empty()) {
        pk = p->free.back();
        p->free.pop_back();
    } else if (p->all.size() < p->capacity) {
        pk = static_cast<NDIS_PACKET*>(ExAllocatePoolWithTag(sizeof(NDIS_PACKET), kPacketTag));
        if (!pk) return;
        p->all.push_back(pk);
    } else {
        return;
    }
    // Clears whatever the last user left, including buffer links and reserved areas. It has to
    // come before the pool is stored, since NdisFreePacket finds its way back through that field.
    std::memset(pk, 0, sizeof(*pk));
    pk->Private.Pool = p;
    ++p->inUse;
    *packet = pk;
    *status = NDIS_STATUS_SUCCESS;
}

// Returns the packet to its pool without touching its buffers; the owner must unchain and free
// those separately.
void NdisFreePacket(PNDIS_PACKET packet)
{
    auto* p = static_cast<PacketPool*>(packet->Private.Pool);
    ZV_KASSERT(p != nullptr, "NdisFreePacket of a packet that is not from a pool");
    std::lock_guard<std::mutex> lock(p->mu);
    ZV_KASSERT(std::find(p->free.begin(), p->free.end(), packet) == p->free.end(), "packet freed twice");
    p->free.push_back(packet);
    --p->inUse;
}

// Empties the chain without freeing the buffers, so the caller needs its own pointers to them. The
// pool link stays, and the packet can still be freed.
void NdisReinitializePacket(PNDIS_PACKET packet)
{
    packet->Private.Head = packet->Private.Tail = nullptr;
    packet->Private.ValidCounts = FALSE;
}

void NdisAllocateBufferPool(NDIS_STATUS* status, NDIS_HANDLE* pool, UINT count)
{
    *pool = nullptr;
    void* mem = ExAllocatePoolWithTag(sizeof(BufferPool), kBufferPoolTag);
    if (!mem) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    *pool = new (mem) BufferPool{count, 0, {}, {}, {}};
    *status = NDIS_STATUS_SUCCESS;
}

void NdisFreeBufferPool(NDIS_HANDLE pool)
{
    auto* p = static_cast<BufferPool*>(pool);
    if (!p) return;
    ZV_KASSERT(p->inUse == 0, "buffer pool freed with buffers outstanding");
    for (auto* b : p->all) ExFreePoolWithTag(b, kBufferTag);
    p->~BufferPool();
    ExFreePoolWithTag(p, kBufferPoolTag);
}

// Only the descriptor comes from the pool. The memory at va stays the caller's and must remain
// valid while the buffer is in use.
void NdisAllocateBuffer(NDIS_STATUS* status, PNDIS_BUFFER* buffer, NDIS_HANDLE pool, PVOID va, UINT length)
{
    auto* p = static_cast<BufferPool*>(pool);
    *buffer = nullptr;
    *status = NDIS_STATUS_FAILURE;
    std::lock_guard<std::mutex> lock(p->mu);
    NDIS_BUFFER* b = nullptr;
    if (!p->free.empty()) {
        b = p->free.back();
        p->free.pop_back();
    } else if (p->all.size() < p->capacity) {
        b = static_cast<NDIS_BUFFER*>(ExAllocatePoolWithTag(sizeof(NDIS_BUFFER), kBufferTag));
        if (!b) return;
        p->all.push_back(b);
    } else {
        return;
    }
    *b = NDIS_BUFFER{nullptr, va, length, p};
    ++p->inUse;
    *buffer = b;
    *status = NDIS_STATUS_SUCCESS;
}

void NdisFreeBuffer(PNDIS_BUFFER buffer)
{
    auto* p = static_cast<BufferPool*>(buffer->Pool);
    std::lock_guard<std::mutex> lock(p->mu);
    ZV_KASSERT(std::find(p->free.begin(), p->free.end(), buffer) == p->free.end(), "buffer freed twice");
    p->free.push_back(buffer);
    --p->inUse;
}

// The buffer may itself head a chain. Putting X, Y in front of a packet holding A gives X, Y, A
// with A still the tail; in an empty packet Y becomes the tail.
void NdisChainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER buffer)
{
    PNDIS_BUFFER last = buffer;
    while (last->Next) last = last->Next;
    last->Next = packet->Private.Head;
    if (!packet->Private.Head) packet->Private.Tail = last;
    packet->Private.Head = buffer;
    packet->Private.ValidCounts = FALSE;
}

// Adds exactly one buffer: its Next is cleared because it becomes the end of the chain.
void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer)
{
    buffer->Next = nullptr;
    if (packet->Private.Tail) packet->Private.Tail->Next = buffer;
    else packet->Private.Head = buffer;
    packet->Private.Tail = buffer;
    packet->Private.ValidCounts = FALSE;
}

void NdisUnchainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER* buffer)
{
    *buffer = packet->Private.Head;
    if (!*buffer) return;
    packet->Private.Head = (*buffer)->Next;
    // Once the last buffer is gone the tail must be cleared too, or the next NdisChainBufferAtBack
    // would link onto the removed buffer and leave Head null.
    if (!packet->Private.Head) packet->Private.Tail = nullptr;
    (*buffer)->Next = nullptr;
    packet->Private.ValidCounts = FALSE;
}

void NdisQueryPacket(PNDIS_PACKET packet, UINT* physicalCount, UINT* bufferCount, PNDIS_BUFFER* first,
                     UINT* totalLength)
{
    // Totals are computed on the first query and cached; the chain functions clear the flag. Code
    // that changes a buffer's length directly must clear it as well. Buffers of 14 and 100 bytes
    // give a count of 2 and a total of 114.
    if (!packet->Private.ValidCounts) {
        UINT n = 0, total = 0;
        for (auto* b = packet->Private.Head; b; b = b->Next) {
            ++n;
            total += b->Length;
        }
        packet->Private.Count = n;
        // Each buffer counts as one physical piece, whatever pages it spans.
        packet->Private.PhysicalCount = n;
        packet->Private.TotalLength = total;
        packet->Private.ValidCounts = TRUE;
    }
    if (physicalCount) *physicalCount = packet->Private.PhysicalCount;
    if (bufferCount) *bufferCount = packet->Private.Count;
    if (first) *first = packet->Private.Head;
    if (totalLength) *totalLength = packet->Private.TotalLength;
}

void NdisQueryBufferSafe(PNDIS_BUFFER buffer, PVOID* va, UINT* length, int)
{
    if (va) *va = buffer->VirtualAddress;
    if (length) *length = buffer->Length;
}

void NdisGetNextBuffer(PNDIS_BUFFER buffer, PNDIS_BUFFER* next) { *next = buffer->Next; }

// --- indications ---
void NdisMIndicateReceivePacket(NDIS_HANDLE miniportHandle, PNDIS_PACKET* packets, UINT count)
{
    ZV_KASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL, "receive indication above DISPATCH_LEVEL");
    auto* b = Block(miniportHandle);
    auto* proto = b->protocol;
    if (!proto) return;
    proto->batches.push_back(count);
    std::vector<NDIS_PACKET*> toReturn;
    for (UINT i = 0; i < count; ++i) {
        NDIS_PACKET* pk = packets[i];
        zvk::TestProtocol::Received r;
        // The chain is flattened into one copy, so the record stays good after the miniport reuses
        // the packet.
        for (auto* buf = pk->Private.Head; buf; buf = buf->Next) {
            auto* p = static_cast<uint8_t*>(buf->VirtualAddress);
            r.data.insert(r.data.end(), p, p + buf->Length);
        }
        r.status = NDIS_GET_PACKET_STATUS(pk);
        r.priority = NDIS_PER_PACKET_INFO_FROM_PACKET(pk, Ieee8021pPriority);
        r.headerSize = pk->Oob.HeaderSize;
        proto->received.push_back(std::move(r));
        // At this point the packet is not yet in held, so a callback that calls ReturnHeld gives
        // back earlier packets but not this one.
        if (proto->onReceive) proto->onReceive(proto->received.back());
        if (NDIS_GET_PACKET_STATUS(pk) == NDIS_STATUS_RESOURCES) continue;
        if (proto->autoReturn) toReturn.push_back(pk);
        else proto->held.push_back(pk);
    }
    // Returns wait until the whole array has been read, so the miniport's return handler does not
    // run in the middle of the loop.
    for (auto* pk : toReturn) NdisHost::Get().ReturnPacket(b, pk);
}

void NdisMSendComplete(NDIS_HANDLE miniportHandle, PNDIS_PACKET packet, NDIS_STATUS status)
{
    auto* b = Block(miniportHandle);
    if (!b->protocol) return;
    // Recorded before the callback, which may therefore look at the records. Only the packet's
    // address is kept, and the miniport may reuse the packet.
    b->protocol->sendCompletes.emplace_back(packet, status);
    if (b->protocol->onSendComplete) b->protocol->onSendComplete(packet, status);
}

void NdisMIndicateStatus(NDIS_HANDLE miniportHandle, NDIS_STATUS status, PVOID buffer, UINT length)
{
    auto* b = Block(miniportHandle);
    if (!b->protocol) return;
    auto* p = static_cast<uint8_t*>(buffer);
    // The data is copied, so the miniport's buffer need only last for this call. A null buffer
    // gives an empty record whatever length says.
    b->protocol->statuses.emplace_back(status, std::vector<uint8_t>(p, p + (p ? length : 0)));
    if (b->protocol->onStatus) b->protocol->onStatus(status, b->protocol->statuses.back().second);
}

void NdisMIndicateStatusComplete(NDIS_HANDLE miniportHandle)
{
    auto* b = Block(miniportHandle);
    if (b->protocol) ++b->protocol->statusCompletes;
}

void NdisMQueryInformationComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status)
{
    auto* b = Block(miniportHandle);
    if (b->protocol) b->protocol->queryCompletes.push_back(status);
}
void NdisMSetInformationComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status)
{
    auto* b = Block(miniportHandle);
    if (b->protocol) b->protocol->setCompletes.push_back(status);
}
void NdisMResetComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status, BOOLEAN)
{
    auto* b = Block(miniportHandle);
    if (b->protocol) b->protocol->resetCompletes.push_back(status);
}

// --- timers ---
namespace {
// One lock for the state of all timers. It is never held while a timer routine runs.
std::recursive_mutex& TimerLock()
{
    static std::recursive_mutex mu;
    return mu;
}

void ArmTimer(NDIS_MINIPORT_TIMER* t, UINT ms, bool periodic);

// Runs when a scheduled expiry comes due. Gen is the generation the expiry was posted with; if the
// timer was cancelled or set again since, the expiry is stale and does nothing.
void FireTimer(NDIS_MINIPORT_TIMER* t, uint64_t gen)
{
    PNDIS_TIMER_FUNCTION fn;
    PVOID ctx;
    {
        std::lock_guard<std::recursive_mutex> lock(TimerLock());
        if (!t->Armed || t->Generation != gen) return;
        fn = t->Function;
        ctx = t->Context;
        if (t->PeriodMs) {
            // A periodic timer is armed again before its routine runs, so the routine can stop it
            // with NdisMCancelTimer.
            ArmTimer(t, t->PeriodMs, true);
        } else {
            // A one-shot timer is idle before its routine runs: the routine may set it again, and
            // a cancel from now on reports FALSE.
            t->Armed = false;
            t->EventId = 0;
            zvk::UnregisterArmedObject(t);
        }
    }
    // Called from local copies with the lock released, so a slow routine does not hold up other
    // timers.
    fn(nullptr, ctx, nullptr, nullptr);
}

// The caller must hold TimerLock. An armed timer is moved to the new time, not given a second
// expiry.
void ArmTimer(NDIS_MINIPORT_TIMER* t, UINT ms, bool periodic)
{
    auto& s = Scheduler::Get();
    if (t->Armed) s.Cancel(t->EventId);
    t->PeriodMs = periodic ? ms : 0;
    t->Armed = true;
    zvk::RegisterArmedObject(t);
    // Raised on each arming, so an expiry from an earlier one no longer matches in FireTimer even
    // if it had already left the queue.
    uint64_t gen = ++t->Generation;
    // Widened before multiplying: 5,000,000 ms becomes 5,000,000,000, which does not fit in 32
    // bits. The event keeps the timer's address, so the timer must be cancelled before its memory
    // is freed.
    t->EventId = s.Post(uint64_t(ms) * 1000, [t, gen] { FireTimer(t, gen); }, "timer");
}
} // namespace

// Overwrites the whole structure, so the timer must not be armed: the event id needed to cancel
// its expiry would be lost.
void NdisMInitializeTimer(NDIS_MINIPORT_TIMER* timer, NDIS_HANDLE miniportHandle, PNDIS_TIMER_FUNCTION fn,
                          PVOID context)
{
    *timer = NDIS_MINIPORT_TIMER{fn, context, miniportHandle, 0, 0, 0, false, true};
}

void NdisMSetTimer(NDIS_MINIPORT_TIMER* timer, UINT ms)
{
    ZV_KASSERT(timer->Initialized, "NdisMSetTimer on a timer that was never initialized");
    std::lock_guard<std::recursive_mutex> lock(TimerLock());
    ArmTimer(timer, ms, false);
}

// A period of 0 is stored just like a one-shot timer's, so it fires once.
void NdisMSetPeriodicTimer(NDIS_MINIPORT_TIMER* timer, UINT ms)
{
    ZV_KASSERT(timer->Initialized, "NdisMSetPeriodicTimer on a timer that was never initialized");
    std::lock_guard<std::recursive_mutex> lock(TimerLock());
    ArmTimer(timer, ms, true);
}

void NdisMCancelTimer(NDIS_MINIPORT_TIMER* timer, BOOLEAN* cancelled)
{
    std::lock_guard<std::recursive_mutex> lock(TimerLock());
    bool was = false;
    if (timer->Armed) {
        // An expiry already taken off the queue whose routine has not
        // started is stopped too: FireTimer checks Armed under this lock.
        Scheduler::Get().Cancel(timer->EventId);
        was = true;
        timer->Armed = false;
        timer->EventId = 0;
        zvk::UnregisterArmedObject(timer);
    }
    if (cancelled) *cancelled = was ? TRUE : FALSE;
}

// --- host ---
namespace zvk {

NdisHost& NdisHost::Get()
{
    static NdisHost host;
    return host;
}

void NdisHost::Reset()
{
    chars_ = {};
    registered_ = false;
    terminated_ = false;
    failWrapper = false;
    failRegister = false;
}

// Runs the driver's initialize handler. The block doubles as miniport handle, and its config
// pointer is the context that NdisOpenConfiguration turns back into a store.
NDIS_STATUS NdisHost::Initialize(NdisMiniportBlock* block, const std::vector<NDIS_MEDIUM>& media, UINT* selected)
{
    ZV_KASSERT(registered_, "no miniport registered");
    NDIS_STATUS openError = 0;
    // Starts as an impossible index, so a handler that selects no medium is noticeable to the
    // caller.
    UINT sel = 0xFFFFFFFF;
    std::vector<NDIS_MEDIUM> copy = media;
    NDIS_STATUS s = chars_.InitializeHandler(&openError, &sel, copy.empty() ? nullptr : copy.data(),
                                             static_cast<UINT>(copy.size()), block, block->config);
    if (selected) *selected = sel;
    // Set only after the handler returns; after a failure Halt asserts.
    block->initialized = s == NDIS_STATUS_SUCCESS;
    return s;
}

void NdisHost::Halt(NdisMiniportBlock* block)
{
    ZV_KASSERT(block->initialized, "halt of an adapter that is not initialized");
    chars_.HaltHandler(block->adapterContext);
    block->initialized = false;
}

// Needs a driver that registered a reset handler. A pending result is finished later through
// NdisMResetComplete.
NDIS_STATUS NdisHost::ResetAdapter(NdisMiniportBlock* block, BOOLEAN* addressingReset)
{
    return chars_.ResetHandler(addressingReset, block->adapterContext);
}

NDIS_STATUS NdisHost::QueryInformation(NdisMiniportBlock* block, NDIS_OID oid, void* buffer, ULONG length,
                                       ULONG* written, ULONG* needed)
{
    if (!chars_.QueryInformationHandler) return NDIS_STATUS_NOT_SUPPORTED;
    return chars_.QueryInformationHandler(block->adapterContext, oid, buffer, length, written, needed);
}

NDIS_STATUS NdisHost::SetInformation(NdisMiniportBlock* block, NDIS_OID oid, void* buffer, ULONG length, ULONG* read,
                                     ULONG* needed)
{
    if (!chars_.SetInformationHandler) return NDIS_STATUS_NOT_SUPPORTED;
    return chars_.SetInformationHandler(block->adapterContext, oid, buffer, length, read, needed);
}

BOOLEAN NdisHost::CheckForHang(NdisMiniportBlock* block)
{
    return chars_.CheckForHangHandler(block->adapterContext);
}

void NdisHost::PnPEvent(NdisMiniportBlock* block, NDIS_DEVICE_PNP_EVENT event)
{
    chars_.PnPEventNotifyHandler(block->adapterContext, event, nullptr, 0);
}

void NdisHost::ReturnPacket(NdisMiniportBlock* block, NDIS_PACKET* packet)
{
    chars_.ReturnPacketHandler(block->adapterContext, packet);
}

void TestProtocol::ReturnHeld(NdisMiniportBlock* block)
{
    // The list is emptied before the first return because the miniport may indicate again from its
    // return handler, which would add to held during the loop. Packets arriving that way wait for
    // the next call.
    auto packets = std::move(held);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly.
    held.clear();
    for (auto* pk : packets) NdisHost::Get().ReturnPacket(block, pk);
}

} // namespace zvk
