/*
 * Runs a tree of states for one machine: an event climbs from the current state towards the root
 * until a handler answers null. A handler that wants to move on exits the old states itself
 * through SmTransition and leaves the destination in target. Entering waits until SmDispatch or
 * SmStart calls RunEntrySequence, so target is the only link between the two halves.
 */
#include "smengine.h"

namespace {

const char kTopName[] = "top";

// The handler's answer is dropped, so entry, exit and init signals reach one state and are not
// passed on to its parent. The event lives on this stack frame and must not be kept by the
// handler.
void Signal(ApContext* ctx, SmMachine* machine, SmState* state, int32_t signal)
{
    SmEvent event{signal, nullptr};
    state->handler(ctx, machine, &event);
}

bool IsSelfOrAncestor(const SmState* candidate, const SmState* of)
{
    for (const SmState* s = of; s != nullptr; s = s->parent) {
        if (s == candidate) {
            return true;
        }
    }
    return false;
}

// Step 3 of SmDispatch: enter the target (outermost first), make it current,
// send it SmSigInit, and follow initial transitions until none is set.
void RunEntrySequence(ApContext* ctx, SmMachine* machine)
{
    while (machine->target != nullptr) {
        SmState* path[SmMaxEntryDepth];
        int depth = 0;
        for (SmState* s = machine->target; s != nullptr && s != machine->current; s = s->parent) {
            if (depth == SmMaxEntryDepth) {
                break;  // deeper trees are not supported; enter the innermost levels only
            }
            path[depth++] = s;
        }
        while (depth > 0) {
            Signal(ctx, machine, path[--depth], SmSigEntry);
        }
        machine->current = machine->target;
        // Cleared before SmSigInit goes out, because the handler may set target again through
        // SmInitialTransition. Clearing it afterwards would lose that request and end the loop too
        // early.
        machine->target = nullptr;
        Signal(ctx, machine, machine->current, SmSigInit);
    }
}

}  // namespace

void SmInitState(SmState* state, const char* name, SmState* parent, SmHandler handler)
{
    state->parent = parent;
    state->handler = handler;
    state->name = name;
}

void SmInitMachine(SmMachine* machine, const char* name, SmHandler initial)
{
    machine->name = name;
    machine->current = nullptr;
    machine->target = nullptr;
    SmInitState(&machine->top, kTopName, nullptr, initial);
}

void SmStart(ApContext* ctx, SmMachine* machine)
{
    machine->current = &machine->top;
    machine->target = nullptr;
    Signal(ctx, machine, &machine->top, SmSigEntry);
    Signal(ctx, machine, &machine->top, SmSigInit);
    RunEntrySequence(ctx, machine);
}

void SmDispatch(ApContext* ctx, SmMachine* machine, SmEvent* event)
{
    if (machine == nullptr || event == nullptr) {
        return;
    }
    SmState* s = machine->current;
    while (s != nullptr) {
        event = s->handler(ctx, machine, event);
        if (event == nullptr) {
            break;
        }
        s = s->parent;
    }
    if (s == nullptr) {
        return;  // dropped at "top"
    }
    RunEntrySequence(ctx, machine);
}

void SmExitLevels(ApContext* ctx, SmMachine* machine, uint8_t count)
{
    SmState* s = machine->current;
    for (uint8_t i = 0; i < count && s != nullptr; ++i) {
        Signal(ctx, machine, s, SmSigExit);
        s = s->parent;
    }
    // While the exit handlers run, current still names the old state. If the climb passes the
    // root, it stays unchanged.
    if (count != 0 && s != nullptr) {
        machine->current = s;
    }
}

uint8_t SmLevelsToCommonParent(const SmMachine* machine, const SmState* target)
{
    if (machine->current == nullptr) {
        return 0;
    }
    // Two siblings under one parent give 1: the first ancestor tested already contains the target.
    // With top as current there is no parent to test, and the result is 0.
    uint8_t n = 1;
    for (const SmState* a = machine->current->parent; a != nullptr; a = a->parent, ++n) {
        if (IsSelfOrAncestor(a, target)) {
            return n;
        }
    }
    return 0;
}

SmEvent* SmTransition(ApContext* ctx, SmMachine* machine, SmState* target)
{
    // The tree is a handful of states deep, so the count is computed on every
    // transition instead of being cached per transition site.
    SmExitLevels(ctx, machine, SmLevelsToCommonParent(machine, target));
    machine->target = target;
    return nullptr;
}

SmEvent* SmInitialTransition(SmMachine* machine, SmState* target)
{
    machine->target = target;
    return nullptr;
}

const char* SmCurrentName(const SmMachine* machine)
{
    return machine->current != nullptr ? machine->current->name : "";
}
