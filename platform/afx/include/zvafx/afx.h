// The class layer of the user programs in one include.
#pragma once

#include "zvafx/object.h"
#include "zvafx/gdi.h"
#include "zvafx/str.h"
#include "zvafx/coll.h"
#include "zvafx/geom.h"
#include "zvafx/file.h"
#include "zvafx/sync.h"
#include "zvafx/thread.h"
#include "zvafx/app.h"
#include "zvafx/wnd.h"
#include "zvafx/ctrl.h"
