/*
 * Converts Block Ack action bodies and the BAR fields between structs and their little-endian wire
 * form. The builders write fixed lengths into a buffer the caller has sized; the parsers check
 * length and action before they fill the output.
 */
#include "stablockack.h"

namespace sta {

namespace {

// Writes single bytes, low one first, so odd offsets such as body + 3 work on any host.
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The length is compared first, so a short body is refused before its bytes are read.
bool IsAction(const uint8_t* body, uint32_t length, uint32_t need, uint8_t action)
{
    return length >= need && body[0] == kActionCategoryBlockAck && body[1] == action;
}

} // namespace

// A-MSDU 1, policy 1, TID 6 and size 64 give 1 + 2 + 24 + 4096 = 0x101B. Sizes above 1023 lose
// their upper bits.
uint16_t BaParamSet(uint8_t amsdu, uint8_t policy, uint8_t tid, uint16_t bufferSize)
{
    return static_cast<uint16_t>((amsdu & 1) | (policy & 1) << 1 | (tid & 0xF) << 2 | (bufferSize & 0x3FF) << 6);
}

uint32_t BaBuildAddbaReq(uint8_t* body, const AddbaRequest& r)
{
    body[0] = kActionCategoryBlockAck;
    body[1] = kActionAddbaReq;
    body[2] = r.token;
    Put16(body + 3, BaParamSet(r.amsdu, r.policy, r.tid, r.bufferSize));
    Put16(body + 5, r.timeout);
    // The low four bits are the fragment number and stay zero: 0x123 is sent as 0x1230.
    Put16(body + 7, static_cast<uint16_t>((r.startSeq & 0xFFF) << 4));
    return kAddbaReqBody;
}

uint32_t BaBuildAddbaRsp(uint8_t* body, const AddbaResponse& r)
{
    body[0] = kActionCategoryBlockAck;
    body[1] = kActionAddbaRsp;
    body[2] = r.token;
    Put16(body + 3, r.status);
    // The status comes first in a response, so the parameter set is at 5 and not at 3 as in a
    // request.
    Put16(body + 5, BaParamSet(0, r.policy, r.tid, r.bufferSize));
    Put16(body + 7, r.timeout);
    return kAddbaRspBody;
}

uint32_t BaBuildDelba(uint8_t* body, const Delba& d)
{
    body[0] = kActionCategoryBlockAck;
    body[1] = kActionDelba;
    // Initiator 1 and TID 5 give 0x5800.
    Put16(body + 2, static_cast<uint16_t>((d.initiator & 1) << 11 | (d.tid & 0xF) << 12));
    // Peers read a reason code after the parameter set; a DELBA without it
    // is a truncated frame to them.
    Put16(body + 4, d.reason);
    return kDelbaBody;
}

bool BaParseAddbaReq(const uint8_t* body, uint32_t length, AddbaRequest& out)
{
    if (!IsAction(body, length, kAddbaReqBody, kActionAddbaReq))
        return false;
    uint16_t ps = Get16(body + 3);
    out.token = body[2];
    out.amsdu = ps & 1;
    out.policy = (ps >> 1) & 1;
    // Four bits allow up to 15, so callers compare the TID with their own limit before indexing.
    out.tid = (ps >> 2) & 0xF;
    out.bufferSize = ps >> 6;
    out.timeout = Get16(body + 5);
    out.startSeq = Get16(body + 7) >> 4;
    return true;
}

bool BaParseAddbaRsp(const uint8_t* body, uint32_t length, AddbaResponse& out)
{
    if (!IsAction(body, length, kAddbaRspBody, kActionAddbaRsp))
        return false;
    uint16_t ps = Get16(body + 5);
    out.token = body[2];
    out.status = Get16(body + 3);
    out.policy = (ps >> 1) & 1;
    out.tid = (ps >> 2) & 0xF;
    out.bufferSize = ps >> 6;
    out.timeout = Get16(body + 7);
    return true;
}

bool BaParseDelba(const uint8_t* body, uint32_t length, Delba& out)
{
    if (!IsAction(body, length, 4, kActionDelba))
        return false;
    uint16_t ps = Get16(body + 2);
    out.initiator = (ps >> 11) & 1;
    out.tid = (ps >> 12) & 0xF;
    out.reason = length >= kDelbaBody ? Get16(body + 4) : 0;
    return true;
}

// This body has no category or action byte, so only the length is checked. The TID is the top four
// bits: 0x5004 gives 5.
bool BaParseBar(const uint8_t* body, uint32_t length, BarControl& out)
{
    if (length < kBarControlBody)
        return false;
    out.tid = static_cast<uint8_t>(Get16(body) >> 12);
    out.startSeq = Get16(body + 2) >> 4;
    return true;
}

} // namespace sta
