// Linux model only: sequential writes to one file gathered in memory before they reach the host
// file.
#include "gathered_writes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "world.h"

namespace winmodel {

namespace {

bool WriteWhole(int fd, const char* bytes, size_t count)
{
    size_t total = 0;
    while (total < count) {
        ssize_t n = ::write(fd, bytes + total, count - total);
        if (n <= 0) return false;
        total += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void FlushGatheredWrites()
{
    WorldState& w = World();
    if (w.gathered.empty()) return;
    HandleObject* object = FindHandle(w.gatheredHandle);
    // The write was already reported done; only the host's own disk can fail it now, and a test
    // must not go on over a file that silently lacks data.
    if (!object || !WriteWhole(object->fd, w.gathered.data(), w.gathered.size())) {
        std::fprintf(stderr, "winmodel: gathered writes could not reach the host file\n");
        std::abort();
    }
    w.gathered.clear();
    w.gatheredHandle = nullptr;
}

bool GatherWrite(HANDLE file, int fd, const char* bytes, DWORD count)
{
    WorldState& w = World();
    if (w.gathered.size() + count > kGatherBytes) FlushGatheredWrites();
    if (count >= kGatherBytes) return WriteWhole(fd, bytes, count);
    if (count > 0) {
        if (w.gathered.capacity() < kGatherBytes) w.gathered.reserve(kGatherBytes);
        w.gathered.insert(w.gathered.end(), bytes, bytes + count);
        w.gatheredHandle = file;
        if (w.gathered.size() == kGatherBytes) FlushGatheredWrites();
    }
    return true;
}

}  // namespace winmodel
