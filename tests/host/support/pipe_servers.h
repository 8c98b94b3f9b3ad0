// The running copy's pipe server as the hand-off's tables name it: absent, or serving with one
// fault of its own.
#pragma once

#include <optional>

#include "winapi/model/steering.h"

namespace pipetest {

// No server: nothing serves the pipe.
inline std::optional<winmodel::PipeOptions> NoServer() { return std::nullopt; }

inline std::optional<winmodel::PipeOptions> EveryInstanceBusy()
{
    winmodel::PipeOptions options;
    options.busy = true;
    return options;
}

// Each write takes at most this many bytes.
inline std::optional<winmodel::PipeOptions> AcceptsOnly(long bytes)
{
    winmodel::PipeOptions options;
    options.acceptBytes = bytes;
    return options;
}

inline std::optional<winmodel::PipeOptions> FailsWrites()
{
    winmodel::PipeOptions options;
    options.failWrites = true;
    return options;
}

}  // namespace pipetest
