// Block Ack action frames (ADDBA Request and Response, DELBA) and the Block
// Ack Request: building their bodies and reading received ones. Readers
// check the length first; a short body is refused, not read past its end.
#pragma once

#include <cstdint>

namespace sta {

constexpr uint8_t kActionCategoryBlockAck = 3;
enum : uint8_t { kActionAddbaReq = 0, kActionAddbaRsp = 1, kActionDelba = 2 };

constexpr uint32_t kAddbaReqBody = 9;
constexpr uint32_t kAddbaRspBody = 9;
constexpr uint32_t kDelbaBody = 6; // with the reason code
constexpr uint32_t kBarControlBody = 4;

struct AddbaRequest {
    uint8_t token;
    uint8_t tid;
    uint8_t policy;       // 1: immediate
    uint8_t amsdu;        // A-MSDU in the agreement allowed
    uint16_t bufferSize;
    uint16_t timeout;     // time units
    uint16_t startSeq;
};

struct AddbaResponse {
    uint8_t token;
    uint16_t status;
    uint8_t tid;
    uint8_t policy;
    uint16_t bufferSize;
    uint16_t timeout;
};

struct Delba {
    uint8_t tid;
    uint8_t initiator; // 1: sent by the originator of the agreement
    uint16_t reason;
};

struct BarControl {
    uint8_t tid;
    uint16_t startSeq;
};

// The parameter set field: bit 0 A-MSDU, bit 1 policy, bits 2-5 TID,
// bits 6-15 buffer size.
uint16_t BaParamSet(uint8_t amsdu, uint8_t policy, uint8_t tid, uint16_t bufferSize);

// Bodies start at the category byte; each returns the bytes written.
uint32_t BaBuildAddbaReq(uint8_t* body, const AddbaRequest& r);
uint32_t BaBuildAddbaRsp(uint8_t* body, const AddbaResponse& r);
uint32_t BaBuildDelba(uint8_t* body, const Delba& d);

// Readers of a received body (from the category byte); false when the body
// is too short or is not the action named.
bool BaParseAddbaReq(const uint8_t* body, uint32_t length, AddbaRequest& out);
bool BaParseAddbaRsp(const uint8_t* body, uint32_t length, AddbaResponse& out);
// A DELBA without the reason code (4 bytes) is read with reason 0.
bool BaParseDelba(const uint8_t* body, uint32_t length, Delba& out);
// The BAR control and starting sequence control after the 16-byte header.
bool BaParseBar(const uint8_t* body, uint32_t length, BarControl& out);

} // namespace sta
