// The system headers, included one way for every file of the Windows layer.
// Their ANSI/wide selector macros are dropped where a name of our own
// interface would otherwise be renamed by them.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef FindNextFile
