// The engine on a small machine:
//
//   top ── Outer ── Inner1
//      │        └── Inner2
//      └── Other
#include "smengine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The engine member comes first, so the address of sm is also the address of the whole
// TestMachine. Self depends on this; a member put in front of sm would make it yield a wrong
// pointer.
struct TestMachine {
    SmMachine sm;
    SmState outer, inner1, inner2, other;
    std::vector<std::string> log;
    // Signal 6 has no case in any handler below Top, so once Outer has swapped it in, the event
    // travels to the top and is logged there.
    SmEvent replacement{6, nullptr};
};

// Handlers are given only the SmMachine pointer, so this cast is their way back to the log and the
// states.
TestMachine* Self(SmMachine* m) { return reinterpret_cast<TestMachine*>(m); }

std::string Describe(const SmState* s, const SmEvent* e)
{
    switch (e->signal) {
    case SmSigInit: return std::string(s->name) + " init";
    case SmSigEntry: return std::string(s->name) + " entry";
    case SmSigExit: return std::string(s->name) + " exit";
    case SmSigTimeout: return std::string(s->name) + " timeout";
    default: return std::string(s->name) + " " + std::to_string(e->signal);
    }
}

// Returning nullptr marks the event as handled, which lets a handler record and consume it in one
// return statement.
SmEvent* Log(SmMachine* m, const SmState* s, SmEvent* e)
{
    Self(m)->log.push_back(Describe(s, e));
    return nullptr;
}

// Everything that reaches the top is logged, handled or not. This is how a test sees that an event
// went unclaimed by the states below.
SmEvent* TopHandler(ApContext*, SmMachine* m, SmEvent* e)
{
    Log(m, &m->top, e);
    if (e->signal == SmSigInit) {
        return SmInitialTransition(m, &Self(m)->outer);
    }
    return e->signal == SmSigEntry ? nullptr : e;
}

// Signal 1 targets Outer itself, 5 is answered with a different event, 7 is consumed on the spot,
// and the rest goes back unchanged for the parent.
SmEvent* OuterHandler(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    TestMachine* t = Self(m);
    switch (e->signal) {
    case SmSigInit:
        Log(m, &t->outer, e);
        return SmInitialTransition(m, &t->inner1);
    case SmSigEntry:
    case SmSigExit:
    case 7:
        return Log(m, &t->outer, e);
    case 1:
        Log(m, &t->outer, e);
        return SmTransition(ctx, m, &t->outer);
    case 5:
        return &t->replacement;
    default:
        return e;
    }
}

SmEvent* Inner1Handler(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    TestMachine* t = Self(m);
    switch (e->signal) {
    case SmSigInit:
    case SmSigEntry:
    case SmSigExit:
        return Log(m, &t->inner1, e);
    case 2:
    case SmSigTimeout:
        t->log.push_back("action");  // the transition's action comes before the exits
        return SmTransition(ctx, m, &t->inner2);
    case 3:
        return SmTransition(ctx, m, &t->other);
    default:
        return e;
    }
}

SmEvent* Inner2Handler(ApContext* ctx, SmMachine* m, SmEvent* e)
{
    TestMachine* t = Self(m);
    switch (e->signal) {
    case SmSigInit:
    case SmSigEntry:
    case SmSigExit:
        return Log(m, &t->inner2, e);
    case 8:
        return SmTransition(ctx, m, &t->inner2);
    default:
        return e;
    }
}

SmEvent* OtherHandler(ApContext*, SmMachine* m, SmEvent* e)
{
    TestMachine* t = Self(m);
    // Entry, exit and init are negative signals, so this one test covers them while the tests' own
    // positive numbers pass up.
    if (e->signal < 0) {
        return Log(m, &t->other, e);
    }
    return e;
}

class SmEngineTest : public ::testing::Test {
protected:
    // Starting the machine leaves it in Inner1 with the start sequence still in the log. Each test
    // therefore begins from Inner1.
    void SetUp() override
    {
        SmInitMachine(&t.sm, "Test", TopHandler);
        SmInitState(&t.outer, "Outer", &t.sm.top, OuterHandler);
        SmInitState(&t.inner1, "Inner1", &t.outer, Inner1Handler);
        SmInitState(&t.inner2, "Inner2", &t.outer, Inner2Handler);
        SmInitState(&t.other, "Other", &t.sm.top, OtherHandler);
        SmStart(nullptr, &t.sm);
    }

    // The log is cleared before dispatch, so an expectation sees the records of the last event
    // alone. The event lives on the stack and is gone when the call returns.
    void Send(int32_t signal)
    {
        t.log.clear();
        SmEvent e{signal, nullptr};
        SmDispatch(nullptr, &t.sm, &e);
    }

    TestMachine t;
};

// No Send comes first, since that would clear the records SetUp left. A null target shows that no
// transition is still pending.
TEST_F(SmEngineTest, StartEntersEveryLevelOutermostFirstWithInitAfterEachEntry)
{
    EXPECT_THAT(t.log, ElementsAre("top entry", "top init", "Outer entry", "Outer init",
                                   "Inner1 entry", "Inner1 init"));
    EXPECT_STREQ(SmCurrentName(&t.sm), "Inner1");
    EXPECT_EQ(t.sm.target, nullptr);
}

// Outer is the parent of both states and stays active, so it gets neither an exit nor an entry.
TEST_F(SmEngineTest, SiblingTransitionRunsActionThenExitsOneLevel)
{
    Send(2);
    EXPECT_THAT(t.log, ElementsAre("action", "Inner1 exit", "Inner2 entry", "Inner2 init"));
    EXPECT_EQ(t.sm.current, &t.inner2);
}

TEST_F(SmEngineTest, SelfTransitionExitsAndReentersTheState)
{
    Send(2);
    Send(8);
    EXPECT_THAT(t.log, ElementsAre("Inner2 exit", "Inner2 entry", "Inner2 init"));
    EXPECT_EQ(t.sm.current, &t.inner2);
}

// Inner2 hands event 1 up and Outer names itself as target. One level is left, which is Inner2
// alone, so Outer sees no exit or entry but does get init again, and that leads down to Inner1.
TEST_F(SmEngineTest, TransitionToParentFromBelowReentersThroughItsInitialTransition)
{
    Send(2);  // now in Inner2; event 1 passes up to Outer, which targets itself
    Send(1);
    EXPECT_THAT(t.log, ElementsAre("Outer 1", "Inner2 exit", "Outer init", "Inner1 entry", "Inner1 init"));
    EXPECT_EQ(t.sm.current, &t.inner1);
}

// Outer is not above Other, so two levels are left before Other is entered. Other makes no initial
// transition and stays current.
TEST_F(SmEngineTest, TransitionAcrossBranchesExitsInnermostFirst)
{
    Send(3);
    EXPECT_THAT(t.log, ElementsAre("Inner1 exit", "Outer exit", "Other entry", "Other init"));
    EXPECT_EQ(t.sm.current, &t.other);
}

TEST_F(SmEngineTest, UnhandledEventIsPassedUpToTheParent)
{
    Send(7);
    EXPECT_THAT(t.log, ElementsAre("Outer 7"));
    EXPECT_EQ(t.sm.current, &t.inner1);
}

TEST_F(SmEngineTest, EventNobodyHandlesIsDroppedAtTopAndStateIsKept)
{
    Send(99);
    EXPECT_THAT(t.log, ElementsAre("top 99"));
    EXPECT_EQ(t.sm.current, &t.inner1);
    EXPECT_EQ(t.sm.target, nullptr);
}

// Inner1 returns event 5 untouched and Outer returns the replacement, so top logs 6 and never sees
// 5.
TEST_F(SmEngineTest, ParentReceivesTheEventPointerTheChildReturned)
{
    Send(5);  // Outer answers with its replacement event (signal 6)
    EXPECT_THAT(t.log, ElementsAre("top 6"));
}

TEST_F(SmEngineTest, TimeoutIsAnOrdinaryEventForTheHandlers)
{
    Send(SmSigTimeout);
    EXPECT_THAT(t.log, ElementsAre("action", "Inner1 exit", "Inner2 entry", "Inner2 init"));
}

TEST_F(SmEngineTest, ExitLevelsWithZeroSendsNothing)
{
    t.log.clear();
    SmExitLevels(nullptr, &t.sm, 0);
    EXPECT_THAT(t.log, IsEmpty());
    EXPECT_EQ(t.sm.current, &t.inner1);
}

// The count starts at Outer, the parent of Inner1. Targets at or below Outer give 1, while Other
// and top need one step more and give 2.
TEST_F(SmEngineTest, LevelsToCommonParentCountsFromTheCurrentStatesParent)
{
    struct Row { SmState* target; uint8_t levels; } rows[] = {
        {&t.inner1, 1},  // itself: leave and re-enter
        {&t.inner2, 1},  // sibling
        {&t.outer, 1},   // own parent
        {&t.other, 2},   // other branch: up to top
        {&t.sm.top, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.target->name);
        EXPECT_EQ(SmLevelsToCommonParent(&t.sm, r.target), r.levels);
    }
    // A state with no parent that is not part of the machine shares no ancestor with Inner1, and
    // the answer is then 0.
    SmState stray;
    SmInitState(&stray, "stray", nullptr, OtherHandler);
    EXPECT_EQ(SmLevelsToCommonParent(&t.sm, &stray), 0);
}

// The first call lacks only the event, the second lacks the machine as well. Neither may log
// anything or move the state.
TEST_F(SmEngineTest, NullEventOrMachineIsIgnored)
{
    t.log.clear();
    SmDispatch(nullptr, &t.sm, nullptr);
    SmDispatch(nullptr, nullptr, nullptr);
    EXPECT_THAT(t.log, IsEmpty());
    EXPECT_EQ(t.sm.current, &t.inner1);
}

}  // namespace
