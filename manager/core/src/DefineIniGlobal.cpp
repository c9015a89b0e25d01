/*
 * Defines the global settings object, which reads define.ini as it is constructed.
 */
#include "core/DefineIni.h"

CDefineIni g_DefineIni;
