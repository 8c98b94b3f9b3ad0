#include "update/sharing_retry.h"

#include <algorithm>

namespace update {

namespace {

// One launch is one process: the budget is the process's.
DWORD g_waited = 0;

}  // namespace

void ResetSharingRetries() { g_waited = 0; }

bool SharingRetry::PauseAfter(DWORD error)
{
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return false;
    if (g_waited >= kSharingRetryBudgetMs || stepWaited_ >= stepBudget_) return false;
    const DWORD pause = std::min({nextPause_, kSharingRetryBudgetMs - g_waited, stepBudget_ - stepWaited_});
    Sleep(pause);
    g_waited += pause;
    stepWaited_ += pause;
    nextPause_ *= 2;
    return true;
}

}  // namespace update
