// Admission control of the station's traffic streams: ADDTS requests with
// their timers and retries, the responses and DELTS that arrive through the
// action table, and the choice of the TID a packet of a user priority is
// queued under while its priority waits for admission.
#pragma once

#include <cstdint>

#include "stacontext.h"

struct StaDataEnv;

// The QoS state of a new adapter: default EDCA set, no QoS kind, every
// priority usable, and the action table filled.
void StaQosInit(sta::StaContext* ctx);
void StaQosHalt(const StaDataEnv& env);
void TspecStopTimers(const StaDataEnv& env);
void TspecReset(const StaDataEnv& env, const sta::BssEntry* bss);
void TspecStart(const StaDataEnv& env, uint8_t userPriority);
void TspecSendAddts(const StaDataEnv& env, sta::TspecRecord* r);
void TspecAddtsTimeout(const StaDataEnv& env, sta::TspecRecord* r);
void TspecRetryTimer(const StaDataEnv& env, sta::TspecRecord* r);
void TspecHandleAddtsRsp(const StaDataEnv& env, const uint8_t* frame, uint32_t length);
void TspecHandleDelts(const StaDataEnv& env, const uint8_t* frame, uint32_t length);
// The TID a packet of the user priority goes under: the priority itself
// when it may be used, else (admission asked for) the first usable one
// below it in the downgrade order, else 0.
uint8_t TspecAdmitTid(const StaDataEnv& env, uint8_t userPriority);
