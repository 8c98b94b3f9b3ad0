// Linux model only: write gathering (gathered_writes.cpp).
#pragma once

#include <cstddef>

#include "api.h"

namespace winmodel {

// Sequential writes to one file are gathered in memory, up to kGatherBytes, before they reach the
// host file: writing a large file 16 KiB at a time otherwise costs a host call per write, which a
// cache on Windows would not. Every other platform call and every steering call that looks at
// files flushes them first, so nothing can tell the difference but the clock.
inline constexpr size_t kGatherBytes = 65536;
void FlushGatheredWrites();
// A write of WriteFile to the file of that handle and host descriptor: gathered, or written at
// once when it is large. False when the host file took less than all of it.
bool GatherWrite(HANDLE file, int fd, const char* bytes, DWORD count);

}  // namespace winmodel
