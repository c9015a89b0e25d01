/*
 * Translates a protocol status number into the step the event window should take. relayStatus
 * looks up the trace line by index and then sorts the status into an event, a change to the "done
 * sent" mark, or a request for credentials. It keeps no state itself: the flags in the returned
 * step tell the caller what to remember between statuses.
 */
#include "relay.h"

#include "worker.h"

namespace zv::pairwell {

namespace {
// The position in the table is the status number, so an entry added or removed in the middle
// shifts every trace after it and breaks the match with the numbers tested in relayStatus. Status
// 0 has no line.
const char* const kNames[] = {
    nullptr,
    "******* ZVX_WPS_STATUS_PROTOCOL_START",
    "*=================****** ZVX_WPS_STATUS_PROTOCOL_COMPLETE",
    "******* ZVX_WPS_STATUS_ZVX_WPS_STATUS_MSG_STARTPROTOCOL_START",
    "******* ZVX_WPS_STATUS_MSG_REQUEST_Identity",
    "******* ZVX_WPS_STATUS_MSG_RESPONSE_Identity",
    "******* ZVX_WPS_STATUS_MSG_M1_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_M1_SENT",
    "******* ZVX_WPS_STATUS_MSG_M2_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_M2_SENT",
    "******* ZVX_WPS_STATUS_MSG_M2D_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_M2D_SENT",
    "******* ZVX_WPS_STATUS_MSG_M3_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_M3_SENT",
    "******* ZVX_WPS_STATUS_MSG_M4_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_M4_SENT",
    "******* ZVX_WPS_STATUS_MSG_M5_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_M5_SENT",
    "******* ZVX_WPS_STATUS_MSG_M6_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_M6_SENT",
    "******* ZVX_WPS_STATUS_MSG_M7_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_M7_SENT",
    "******* ZVX_WPS_STATUS_MSG_M8_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_M8_SENT",
    "******* ZVX_WPS_STATUS_MSG_Done_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_Done_SENT",
    "******* ZVX_WPS_STATUS_MSG_Fail_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_Fail_SENT",
    "******* ZVX_WPS_STATUS_MSG_ACK_RECEIVED",
    "******* ZVX_WPS_STATUS_MSG_ACK_SENT",
    "******* ZVX_WPS_STATUS_MSG_SetSelectedRegistrar_SENT",
    "******* ZVX_WPS_STATUS_PROTOCOL_TIMEOUT",
    "******* ZVX_WPS_STATUS_MSG_TIMEOUT",
    "******* ZVX_WPS_STATUS_WAIT_PIN_TIMEOUT",
    "******* ZVX_WPS_STATUS_MSG_ERROR_FAIL",
};
}  // namespace

RelayStep relayStatus(uint32_t status) {
  RelayStep s;
  // The table has 35 places, so 34 is the last known status; 0 and 35 upwards get the unknown
  // trace and no event.
  if (status == 0 || status >= sizeof kNames / sizeof kNames[0]) {
    s.trace = "******* UNKNOWN";
    return s;
  }
  s.trace = kNames[status];
  if (status == 1) {
    s.event = WPS_EVT_ProtocolStart;
  } else if (status == 2) {
    // Completion carries no event of its own; the caller is asked to deliver credentials if the
    // done mark is set.
    s.credentialsIfDone = true;
  } else if (status == 3 || status == 5 || status == 28 || status == 29) {
    s.event = WPS_EVT_MsgStart;
  } else if (status == 4) {
    s.event = WPS_EVT_MsgStart;
    // An identity request opens a new exchange, so a mark left by an earlier one must not count
    // for it.
    s.clearDoneSent = true;
  } else if (status >= 6 && status <= 24) {
    s.event = WPS_EVT_Associating;
  } else if (status == 25) {
    s.event = WPS_EVT_Associating;
    s.setDoneSent = true;
  } else if (status == 26 || status == 27 || status == 34) {
    s.event = WPS_ERR_MsgErrorFail;
  } else if (status == 31) {
    s.event = WPS_ERR_ProtocolTimeout;
  } else if (status == 32) {
    s.event = WPS_ERR_MsgTimeout;
  } else if (status == 33) {
    s.event = WPS_ERR_PINTimeout;
  }
  // Status 30 matches no branch and leaves with its trace alone.
  return s;
}

}  // namespace zv::pairwell
