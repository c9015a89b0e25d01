// Roots of the class layer: every framework object has a virtual destructor
// as its first table slot.
#pragma once

#ifdef _WIN32
#include "zvafx/msgmap.h"
#endif

class CObject {
public:
    virtual ~CObject() = default;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

// Objects that receive commands and messages (threads, the application,
// windows).
class CCmdTarget : public CObject {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    ~CCmdTarget() override = default;

#ifdef _WIN32
    // The message map of the object's class (empty here). Windows only: the
    // strings and arrays also build natively.
    virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
#endif
};
