// Reporting of unhandled exceptions in Windows test programs (see
// crash_report.cpp). Installed before main by linking the object; exposed for
// the program that checks it.
#pragma once

void ZvInstallCrashReport();
