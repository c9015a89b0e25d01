// NDIS 5.1 miniport interface of the stand-in: status codes, miniport
// registration, configuration reading, packets, buffers and pools, miniport
// timers, shared memory, receive indication, send completion and status
// indication. Shapes follow what the driver calls; the numbers of the status
// codes are the publicly documented ones so that a user-mode client reads
// them alike.
#pragma once

#include "kbase.h"

using NDIS_STATUS = int32_t;
using NDIS_OID = uint32_t;

// The top two bits give the severity: 0 success, 4 informational, 8 warning, C error as the
// leading hex digit. NDIS_STATUS is signed, so warnings and errors are negative and the rest are
// zero or positive.
constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0;
// Positive like a success code, so a test such as status >= 0 accepts it. Compare for equality
// before treating a request as finished; the result follows through the matching Complete call.
constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x00000103;
constexpr NDIS_STATUS NDIS_STATUS_NOT_RECOGNIZED = 0x00010001;
constexpr NDIS_STATUS NDIS_STATUS_NOT_COPIED = 0x00010002;
constexpr NDIS_STATUS NDIS_STATUS_NOT_ACCEPTED = 0x00010003;
// Media codes are informational values for NdisMIndicateStatus and stay positive as int32_t.
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_SPECIFIC_INDICATION = 0x40010012;
constexpr NDIS_STATUS NDIS_STATUS_NOT_RESETTABLE = static_cast<NDIS_STATUS>(0x80010001);
constexpr NDIS_STATUS NDIS_STATUS_SOFT_ERRORS = static_cast<NDIS_STATUS>(0x80010003);
constexpr NDIS_STATUS NDIS_STATUS_HARD_ERRORS = static_cast<NDIS_STATUS>(0x80010004);
// The value does not fit a signed 32-bit integer, so the cast makes the wrap explicit: 0xC0000001
// becomes -1073741823. Comparisons must use the same signed type.
constexpr NDIS_STATUS NDIS_STATUS_FAILURE = static_cast<NDIS_STATUS>(0xC0000001);
constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = static_cast<NDIS_STATUS>(0xC000009A);
constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = static_cast<NDIS_STATUS>(0xC00000BB);
constexpr NDIS_STATUS NDIS_STATUS_RESET_IN_PROGRESS = static_cast<NDIS_STATUS>(0xC001000D);
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_FOUND = static_cast<NDIS_STATUS>(0xC0010006);
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_READY = static_cast<NDIS_STATUS>(0xC0010011);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = static_cast<NDIS_STATUS>(0xC0010014);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_DATA = static_cast<NDIS_STATUS>(0xC0010015);
constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = static_cast<NDIS_STATUS>(0xC0010016);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = static_cast<NDIS_STATUS>(0xC0010017);
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_REMOVED = static_cast<NDIS_STATUS>(0xC0010018);
constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = static_cast<NDIS_STATUS>(0xC0010019);

// InitializeHandler does not return one of these values; it writes the index of its choice in
// mediumArray. With {NdisMedium802_5, NdisMedium802_3}, choosing 802.3 means writing 1, not 0.
enum NDIS_MEDIUM : uint32_t {
    NdisMedium802_3 = 0,
    NdisMedium802_5 = 1,
    NdisMediumFddi = 2,
    NdisMediumWan = 3,
    NdisMediumNative802_11 = 16,
};

enum NDIS_INTERFACE_TYPE : uint32_t { NdisInterfaceInternal = 0, NdisInterfacePNPBus = 15 };

enum NDIS_DEVICE_PNP_EVENT : uint32_t {
    NdisDevicePnPEventQueryRemoved = 0,
    NdisDevicePnPEventRemoved = 1,
    // The hardware is already gone when this arrives, so the handler must not wait for the device
    // to answer.
    NdisDevicePnPEventSurpriseRemoved = 2,
    NdisDevicePnPEventQueryStopped = 3,
    NdisDevicePnPEventStopped = 4,
    NdisDevicePnPEventPowerProfileChanged = 5,
};

// Attribute flags are separate bits, combined with OR for NdisMSetAttributesEx: both of these give
// 0x220.
constexpr ULONG NDIS_ATTRIBUTE_DESERIALIZE = 0x00000020;
constexpr ULONG NDIS_ATTRIBUTE_USES_SAFE_BUFFER_APIS = 0x00000200;

// --- strings ---
struct UNICODE_STRING {
    USHORT Length;        // bytes, without terminator
    USHORT MaximumLength; // bytes
    // Counted text that need not end in a null, so readers must go by Length. Four characters give
    // Length 8, because char16_t takes two bytes.
    char16_t* Buffer;
};
using NDIS_STRING = UNICODE_STRING;
// Lengths are again in bytes, but a character of plain ASCII text takes one: four characters give
// Length 4 here against 8 in UNICODE_STRING.
struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    char* Buffer;
};
// A literal passed as text is read-only, so do not write through s->Buffer afterwards, even though
// its type allows it.
void NdisInitUnicodeString(NDIS_STRING* s, const char16_t* text);
// Converts into the caller's buffer (MaximumLength); longer text is cut.
NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* dst, const UNICODE_STRING* src, BOOLEAN allocate);

// --- driver object and miniport registration ---
struct DEVICE_OBJECT;
struct DRIVER_OBJECT {
    const char* Name;
};

// Declared early because the handler types below take packet pointers, while the layout itself
// needs the buffer types defined further down.
struct NDIS_PACKET;
using PNDIS_PACKET = NDIS_PACKET*;

using W_CHECK_FOR_HANG_HANDLER = BOOLEAN (*)(NDIS_HANDLE ctx);
using W_HALT_HANDLER = void (*)(NDIS_HANDLE ctx);
using W_INITIALIZE_HANDLER = NDIS_STATUS (*)(NDIS_STATUS* openErrorStatus, UINT* selectedMediumIndex,
                                             NDIS_MEDIUM* mediumArray, UINT mediumArraySize,
                                             NDIS_HANDLE miniportAdapterHandle,
                                             NDIS_HANDLE wrapperConfigurationContext);
using W_QUERY_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE ctx, NDIS_OID oid, PVOID buffer,
                                                    ULONG length, ULONG* written, ULONG* needed);
using W_SET_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE ctx, NDIS_OID oid, PVOID buffer,
                                                  ULONG length, ULONG* read, ULONG* needed);
using W_RESET_HANDLER = NDIS_STATUS (*)(BOOLEAN* addressingReset, NDIS_HANDLE ctx);
using W_SEND_PACKETS_HANDLER = void (*)(NDIS_HANDLE ctx, PNDIS_PACKET* packets, UINT count);
using W_RETURN_PACKET_HANDLER = void (*)(NDIS_HANDLE ctx, PNDIS_PACKET packet);
using W_PNP_EVENT_NOTIFY_HANDLER = void (*)(NDIS_HANDLE ctx, NDIS_DEVICE_PNP_EVENT event, PVOID buffer,
                                            ULONG length);
using W_ADAPTER_SHUTDOWN_HANDLER = void (*)(NDIS_HANDLE ctx);
using W_SEND_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE ctx, PNDIS_PACKET packet, UINT flags);
using W_CANCEL_SEND_PACKETS_HANDLER = void (*)(NDIS_HANDLE ctx, PVOID cancelId);

// Handler table passed to NdisMRegisterMiniport. Zero it before filling it in, so that slots the
// driver leaves out are null and not stray pointers. The PVOID slots have no typed signature here,
// so the compiler cannot check a handler stored in them.
struct NDIS51_MINIPORT_CHARACTERISTICS {
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    UINT Reserved;
    // Returning TRUE reports the adapter as hung and leads to a reset. The interval between calls
    // comes from checkForHangSeconds in NdisMSetAttributesEx.
    W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
    PVOID DisableInterruptHandler;
    PVOID EnableInterruptHandler;
    W_HALT_HANDLER HaltHandler;
    PVOID HandleInterruptHandler;
    W_INITIALIZE_HANDLER InitializeHandler;
    PVOID ISRHandler;
    W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
    PVOID ReconfigureHandler;
    W_RESET_HANDLER ResetHandler;
    // Takes one packet and answers with a status, whereas SendPacketsHandler takes an array and
    // returns nothing, so its results have to travel with the packets or through
    // NdisMSendComplete.
    W_SEND_HANDLER SendHandler;
    W_SET_INFORMATION_HANDLER SetInformationHandler;
    PVOID TransferDataHandler;
    // Gives the driver back a packet it indicated earlier and that a protocol kept. Until then the
    // driver must not reuse the packet or its buffers.
    W_RETURN_PACKET_HANDLER ReturnPacketHandler;
    W_SEND_PACKETS_HANDLER SendPacketsHandler;
    PVOID AllocateCompleteHandler;
    PVOID CoCreateVcHandler;
    PVOID CoDeleteVcHandler;
    PVOID CoActivateVcHandler;
    PVOID CoDeactivateVcHandler;
    PVOID CoSendPacketsHandler;
    PVOID CoRequestHandler;
    // cancelId is compared with the PacketCancelId slot of queued packets; several packets can
    // carry the same id.
    W_CANCEL_SEND_PACKETS_HANDLER CancelSendPacketsHandler;
    W_PNP_EVENT_NOTIFY_HANDLER PnPEventNotifyHandler;
    W_ADAPTER_SHUTDOWN_HANDLER AdapterShutdownHandler;
    PVOID Reserved1, Reserved2, Reserved3, Reserved4;
};

// Comes first in driver entry: the handle it writes is needed by NdisMRegisterMiniport, and by
// NdisTerminateWrapper if registration fails.
void NdisMInitializeWrapper(NDIS_HANDLE* wrapperHandle, PVOID systemSpecific1, PVOID systemSpecific2,
                            PVOID systemSpecific3);
#define NdisInitializeWrapper NdisMInitializeWrapper
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE wrapperHandle, NDIS51_MINIPORT_CHARACTERISTICS* chars,
                                  UINT size);
void NdisTerminateWrapper(NDIS_HANDLE wrapperHandle, PVOID systemSpecific);
// adapterContext becomes the ctx argument of the handlers, so set it during initialization, before
// work that can call back into the driver. The hang interval is in seconds, unlike the timer
// calls, which take milliseconds.
void NdisMSetAttributesEx(NDIS_HANDLE miniportHandle, NDIS_HANDLE adapterContext,
                          UINT checkForHangSeconds, ULONG attributeFlags, NDIS_INTERFACE_TYPE ifType);
void NdisMGetDeviceProperty(NDIS_HANDLE miniportHandle, DEVICE_OBJECT** pdo, DEVICE_OBJECT** fdo,
                            DEVICE_OBJECT** nextDeviceObject, PVOID allocatedResources,
                            PVOID allocatedResourcesTranslated);

// --- configuration ---
enum NDIS_PARAMETER_TYPE : uint32_t {
    NdisParameterInteger = 0,
    NdisParameterHexInteger = 1,
    NdisParameterString = 2,
    NdisParameterMultiString = 3,
    NdisParameterBinary = 4,
};
struct BINARY_DATA {
    USHORT Length;
    PVOID Buffer;
};
// A tagged union: check ParameterType before reading, since the members overlap. Both integer
// types use IntegerData, and the string types use StringData.
struct NDIS_CONFIGURATION_PARAMETER {
    NDIS_PARAMETER_TYPE ParameterType;
    union {
        ULONG IntegerData;
        NDIS_STRING StringData;
        BINARY_DATA BinaryData;
    } ParameterData;
};
void NdisOpenConfiguration(NDIS_STATUS* status, NDIS_HANDLE* configurationHandle,
                           NDIS_HANDLE wrapperConfigurationContext);
// The result belongs to the open configuration. Copy what is needed, including string contents,
// before NdisCloseConfiguration, and look at status before following the pointer.
void NdisReadConfiguration(NDIS_STATUS* status, NDIS_CONFIGURATION_PARAMETER** value,
                           NDIS_HANDLE configurationHandle, NDIS_STRING* keyword, NDIS_PARAMETER_TYPE type);
// The address length is an output too; check it against the expected size (6 bytes for Ethernet)
// before copying.
void NdisReadNetworkAddress(NDIS_STATUS* status, PVOID* networkAddress, UINT* length,
                            NDIS_HANDLE configurationHandle);
void NdisCloseConfiguration(NDIS_HANDLE configurationHandle);

// --- memory ---
NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* p, UINT length, ULONG tag);
void NdisFreeMemory(PVOID p, UINT length, UINT flags);
struct NDIS_PHYSICAL_ADDRESS {
    LARGE_INTEGER addr;
};
// Yields two addresses for one block: va for the processor, pa for the device. There is no status,
// so a null va is the sign of failure.
void NdisMAllocateSharedMemory(NDIS_HANDLE miniportHandle, ULONG length, BOOLEAN cached, PVOID* va,
                               NDIS_PHYSICAL_ADDRESS* pa);
// Length, cached flag and both addresses must be those of the allocation, so the driver has to
// keep them together.
void NdisMFreeSharedMemory(NDIS_HANDLE miniportHandle, ULONG length, BOOLEAN cached, PVOID va,
                           NDIS_PHYSICAL_ADDRESS pa);

// --- buffers and packets ---
struct NDIS_BUFFER {
    // Buffers form a singly linked chain that ends in null.
    NDIS_BUFFER* Next;
    PVOID VirtualAddress;
    UINT Length;
    NDIS_HANDLE Pool;
};
using PNDIS_BUFFER = NDIS_BUFFER*;

// These values index PerPacketInfo. MaxPerPacketInfo is 9, the number of slots, not a slot itself;
// a new kind must go before it so the array grows along.
enum NDIS_PER_PACKET_INFO : uint32_t {
    TcpIpChecksumPacketInfo = 0,
    IpSecPacketInfo,
    TcpLargeSendPacketInfo,
    ClassificationHandlePacketInfo,
    NdisReserved,
    ScatterGatherListPacketInfo,
    Ieee8021pPriority,
    OriginalPacketInfo,
    PacketCancelId,
    MaxPerPacketInfo
};

struct NDIS_PACKET_PRIVATE {
    UINT PhysicalCount;
    UINT TotalLength;
    PNDIS_BUFFER Head;
    PNDIS_BUFFER Tail;
    NDIS_HANDLE Pool;
    UINT Count;
    ULONG Flags;
    // Says whether the cached counts and TotalLength match the chain. Code that changes the chain
    // or a buffer length directly must clear it, or later queries can report old totals.
    BOOLEAN ValidCounts;
};
struct NDIS_PACKET_OOB_DATA {
    UINT HeaderSize;
    NDIS_STATUS Status;
};
struct NDIS_PACKET {
    NDIS_PACKET_PRIVATE Private;
    // Scratch space of two pointers, 16 bytes on a 64-bit target. It starts pointer-aligned
    // because the structure before it contains pointers.
    UCHAR MiniportReserved[2 * sizeof(PVOID)];
    UCHAR WrapperReserved[2 * sizeof(PVOID)];
    NDIS_PACKET_OOB_DATA Oob;
    PVOID PerPacketInfo[MaxPerPacketInfo];
    // Fixed at 64 bytes, so data kept here must fit whatever length was asked for when the pool
    // was made.
    UCHAR ProtocolReserved[64];
};

void NdisAllocatePacketPoolEx(NDIS_STATUS* status, NDIS_HANDLE* pool, UINT count, UINT overflow,
                              UINT protocolReservedLength);
// Free the packets first; they come from the pool and must not be used once it is gone.
void NdisFreePacketPool(NDIS_HANDLE pool);
void NdisAllocatePacket(NDIS_STATUS* status, PNDIS_PACKET* packet, NDIS_HANDLE pool);
void NdisFreePacket(PNDIS_PACKET packet);
// Detaches the buffer chain without freeing it. Unchain or remember the buffers first if they
// still have to be released.
void NdisReinitializePacket(PNDIS_PACKET packet);
UINT NdisPacketPoolUsage(NDIS_HANDLE pool);

void NdisAllocateBufferPool(NDIS_STATUS* status, NDIS_HANDLE* pool, UINT count);
void NdisFreeBufferPool(NDIS_HANDLE pool);
// Describes existing memory at va and does not copy it, so that memory must outlive the
// descriptor. NdisFreeBuffer likewise releases only the descriptor.
void NdisAllocateBuffer(NDIS_STATUS* status, PNDIS_BUFFER* buffer, NDIS_HANDLE pool, PVOID va, UINT length);
void NdisFreeBuffer(PNDIS_BUFFER buffer);

// Order matters to the data: with A, B chained, adding C at the front gives C, A, B, and at the
// back A, B, C.
void NdisChainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER buffer);
void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer);
void NdisUnchainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER* buffer);
// The total covers the whole chain: buffers of 24 and 100 bytes report a count of 2 and a length
// of 124.
void NdisQueryPacket(PNDIS_PACKET packet, UINT* physicalCount, UINT* bufferCount, PNDIS_BUFFER* first,
                     UINT* totalLength);
// va can come back null when the memory cannot be mapped, so test it before use.
void NdisQueryBufferSafe(PNDIS_BUFFER buffer, PVOID* va, UINT* length, int priority);
void NdisGetNextBuffer(PNDIS_BUFFER buffer, PNDIS_BUFFER* next);
constexpr int NormalPagePriority = 16;

inline void NDIS_SET_PACKET_STATUS(PNDIS_PACKET p, NDIS_STATUS s) { p->Oob.Status = s; }
inline NDIS_STATUS NDIS_GET_PACKET_STATUS(PNDIS_PACKET p) { return p->Oob.Status; }
inline void NDIS_SET_PACKET_HEADER_SIZE(PNDIS_PACKET p, UINT n) { p->Oob.HeaderSize = n; }
// Returns a reference, so the same call reads a slot or assigns to it. The index is not checked
// and must stay below MaxPerPacketInfo.
inline PVOID& NDIS_PER_PACKET_INFO_FROM_PACKET(PNDIS_PACKET p, NDIS_PER_PACKET_INFO i)
{
    return p->PerPacketInfo[i];
}

// --- indications and completions ---
void NdisMIndicateReceivePacket(NDIS_HANDLE miniportHandle, PNDIS_PACKET* packets, UINT count);
// Hands the packet back to its sender; the driver must not touch it after this call.
void NdisMSendComplete(NDIS_HANDLE miniportHandle, PNDIS_PACKET packet, NDIS_STATUS status);
void NdisMIndicateStatus(NDIS_HANDLE miniportHandle, NDIS_STATUS status, PVOID buffer, UINT length);
void NdisMIndicateStatusComplete(NDIS_HANDLE miniportHandle);
// Meant for a query whose handler returned NDIS_STATUS_PENDING; a request answered directly must
// not be completed again.
void NdisMQueryInformationComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status);
void NdisMSetInformationComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status);
void NdisMResetComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status, BOOLEAN addressingReset);

// --- miniport timers ---
using PNDIS_TIMER_FUNCTION = void (*)(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                                      PVOID systemSpecific3);
// The storage is the driver's own, usually inside its adapter context, so it must stay valid until
// the timer can no longer fire.
struct NDIS_MINIPORT_TIMER {
    PNDIS_TIMER_FUNCTION Function;
    // Reaches the callback as its second argument, functionContext, not the first.
    PVOID Context;
    NDIS_HANDLE Miniport;
    uint64_t EventId;
    uint64_t Generation;
    ULONG PeriodMs;
    bool Armed;
    bool Initialized;
};
void NdisMInitializeTimer(NDIS_MINIPORT_TIMER* timer, NDIS_HANDLE miniportHandle, PNDIS_TIMER_FUNCTION fn,
                          PVOID context);
// Fires once, after milliseconds, while the scheduler counts microseconds: 10 here corresponds to
// 10000 there.
void NdisMSetTimer(NDIS_MINIPORT_TIMER* timer, UINT ms);
void NdisMSetPeriodicTimer(NDIS_MINIPORT_TIMER* timer, UINT ms);
// A false result means the timer was not waiting any more; its callback may have run or still be
// running, so do not free its context on that basis.
void NdisMCancelTimer(NDIS_MINIPORT_TIMER* timer, BOOLEAN* cancelled);
