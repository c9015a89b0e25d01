// Hierarchical state-machine engine shared by the access point's machines.
//
// A machine is an SmMachine followed, in its owner's record, by its states.
// Handlers answer null when they handled an event, or an event pointer (the
// one received or another) to offer to the parent state. A transition is made
// from inside a handler: first the transition's action, then SmTransition(),
// which exits up to the common ancestor and records the target; the engine
// enters the target after the handler has returned.
//
// The engine allocates nothing, takes no lock and keeps no global state; the
// caller serialises access to one machine and must not re-enter it from one
// of its own handlers.
#pragma once

#include <cstdint>

struct ApContext;
struct SmMachine;

struct SmEvent {
    int32_t signal;
    void* data;
};

using SmHandler = SmEvent* (*)(ApContext* ctx, SmMachine* machine, SmEvent* event);

struct SmState {
    SmState* parent;     // null only for the pseudo-state "top"
    SmHandler handler;
    const char* name;
};

struct SmMachine {
    const char* name;
    SmState* current;
    SmState* target;     // null while no transition is pending
    SmState top;         // handler = the machine's initial-transition function
};

// Reserved signals; protocol signals are zero or positive.
constexpr int32_t SmSigInit = -1;
constexpr int32_t SmSigEntry = -2;
constexpr int32_t SmSigExit = -3;
constexpr int32_t SmSigTimeout = -4;

// Deepest chain of states entered in one step of the entry sequence.
constexpr int SmMaxEntryDepth = 8;

void SmInitState(SmState* state, const char* name, SmState* parent, SmHandler handler);
void SmInitMachine(SmMachine* machine, const char* name, SmHandler initial);

// Runs the chain of initial transitions from "top"; once per machine.
void SmStart(ApContext* ctx, SmMachine* machine);

// Offers one event to the current state and up the parent chain, then runs
// the entry sequence of a transition the handlers asked for.
void SmDispatch(ApContext* ctx, SmMachine* machine, SmEvent* event);

// Sends SmSigExit to count states from the current one upwards and makes the
// state reached current. A count of 0 sends nothing.
void SmExitLevels(ApContext* ctx, SmMachine* machine, uint8_t count);

// Levels to leave from the current state to reach the nearest ancestor that
// is target or one of target's ancestors; the search starts at the current
// state's parent, so a transition to the current state or below it leaves and
// re-enters the current state. 0 when nothing matches.
uint8_t SmLevelsToCommonParent(const SmMachine* machine, const SmState* target);

// Steps 2 to 4 of a transition made inside a handler (the action has run):
// exits to the common ancestor and sets target. Answers null ("handled") so
// that a handler can end with `return SmTransition(...)`.
SmEvent* SmTransition(ApContext* ctx, SmMachine* machine, SmState* target);

// Answer to SmSigInit: the sub-state to enter next. Nothing is exited.
// Answers null ("handled").
SmEvent* SmInitialTransition(SmMachine* machine, SmState* target);

// Name of the machine's current state, "" before SmStart.
const char* SmCurrentName(const SmMachine* machine);
