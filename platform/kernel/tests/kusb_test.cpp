/*
 * Exercises request completion and cancelling through a fake lower device, and the parsing of USB
 * configuration descriptors built as raw bytes. The lower device holds requests until they are
 * cancelled or completed by hand, while a completion routine keeps ownership with the test. The
 * descriptor tests build their input with Config, whose total length bounds the walk.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kusb.h"

namespace {

struct Lower {
    DEVICE_OBJECT dev{1, nullptr, nullptr, 0};
    std::vector<IRP*> pending;
};
Lower* g_lower;

NTSTATUS HoldDispatch(DEVICE_OBJECT*, IRP* irp)
{
    g_lower->pending.push_back(irp);
    // The routine captures nothing, so that it converts to a plain function pointer, and reaches
    // the list through g_lower. It takes the request off the list before completing it, or the
    // list would hold a request the device no longer owns.
    IoSetCancelRoutine(irp, [](DEVICE_OBJECT*, IRP* i) {
        auto& v = g_lower->pending;
        v.erase(std::remove(v.begin(), v.end(), i), v.end());
        i->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(i, 0);
    });
    IoMarkIrpPending(irp);
    return STATUS_PENDING;
}

int g_completions;
// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here and leaves the request with the
// test, which may then read its status, reuse it and free it.
NTSTATUS Keep(DEVICE_OBJECT*, IRP*, PVOID ctx)
{
    ++g_completions;
    *static_cast<NTSTATUS*>(ctx) = 1;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST(KusbTest, CompletionRoutineKeepsTheRequestAndCancelCompletesIt)
{
    Lower lower;
    g_lower = &lower;
    lower.dev.Dispatch = HoldDispatch;
    g_completions = 0;
    IRP* irp = IoAllocateIrp(lower.dev.StackSize + 1, FALSE);
    ASSERT_NE(irp, nullptr);
    NTSTATUS mark = 0;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    // The three flags ask for the routine on success, on error and on cancel.
    IoSetCompletionRoutine(irp, Keep, &mark, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(&lower.dev, irp), STATUS_PENDING);
    ASSERT_EQ(lower.pending.size(), 1u);

    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(g_completions, 1);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_TRUE(lower.pending.empty());
    EXPECT_FALSE(IoCancelIrp(irp)); // no cancel routine any more

    IoReuseIrp(irp, STATUS_SUCCESS);
    IoSetCompletionRoutine(irp, Keep, &mark, TRUE, TRUE, TRUE);
    IoCallDriver(&lower.dev, irp);
    IRP* held = lower.pending.back();
    // Completing by hand mirrors the cancel path: off the list, cancel routine cleared, then
    // completed, so a late cancel finds nothing to run.
    lower.pending.clear();
    IoSetCancelRoutine(held, nullptr);
    held->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(held, 0);
    EXPECT_EQ(g_completions, 2);
    IoFreeIrp(irp);
    EXPECT_EQ(zvk::LiveIrpCount(), 0);
}

std::vector<uint8_t> Config(std::vector<std::vector<uint8_t>> descs)
{
    std::vector<uint8_t> out = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    for (auto& d : descs) out.insert(out.end(), d.begin(), d.end());
    // The total length is known only once all parts are appended, so bytes 2 and 3 are filled
    // last, low byte first. A 9-byte interface and a 7-byte endpoint give 25 and 0.
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

TEST(KusbTest, DescriptorWalkStaysInsideTheDescriptor)
{
    std::vector<uint8_t> iface = {9, 4, 0, 0, 2, 0xFF, 0, 0, 0};
    std::vector<uint8_t> ep = {7, 5, 0x81, 2, 0, 2, 0};
    // A length of 0 would never move the walk forward, and 40 runs past a total of 12, so both
    // must end it. A valid 3-byte vendor descriptor is stepped over.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool found;
    } cases[] = {
        {"plain", Config({iface, ep}), true},
        {"zero-length descriptor ahead", Config({{0, 0x24}, iface}), false},
        {"descriptor running past the end", Config({{40, 0x24, 1}}), false},
        {"interface after a vendor descriptor", Config({{3, 0x24, 0}, iface}), true},
    };
    for (auto& c : cases) {
        auto* cfg = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(c.bytes.data());
        // The -1 arguments match anything, so the first interface descriptor found is returned.
        auto* d = USBD_ParseConfigurationDescriptorEx(cfg, cfg, 0, -1, -1, -1, -1);
        EXPECT_EQ(d != nullptr, c.found) << c.name;
    }
}

TEST(KusbTest, SelectConfigurationRequestHasRoomForEveryPipe)
{
    std::vector<uint8_t> bytes = Config({{9, 4, 0, 0, 3, 0xFF, 0, 0, 0}});
    auto* cfg = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
    // The zeroed second entry ends the list.
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cfg, cfg, 0, -1, -1, -1, -1);
    URB* urb = USBD_CreateConfigurationRequestEx(cfg, list);
    ASSERT_NE(urb, nullptr);
    ASSERT_NE(list[0].Interface, nullptr);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 3u);
    // The count of 3 comes from the interface descriptor, since no endpoint descriptors follow it.
    // The request must be long enough for all three pipe entries.
    EXPECT_GE(urb->UrbHeader.Length,
              offsetof(URB_SELECT_CONFIGURATION, Interface) + offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                  3 * sizeof(USBD_PIPE_INFORMATION));
    ExFreePool(urb);
}

} // namespace
