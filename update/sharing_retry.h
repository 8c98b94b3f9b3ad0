// Sharing violations pass: a virus scanner or an indexer holds a new or an old file for a moment.
// A step that meets one pauses and tries again, the pauses growing from a few milliseconds, all of
// them drawn from one budget for the whole launch, so that a file that stays held costs the
// launch at most that budget in waiting.
#pragma once

#include "winapi/winapi.h"

namespace update {

// What one launch may wait in all.
inline constexpr DWORD kSharingRetryBudgetMs = 500;
// What a look that writes nothing may wait: the plan's check of a target. Nothing is lost when it
// gives up, the update waits for the next launch, so a file that stays held costs little.
inline constexpr DWORD kLookRetryBudgetMs = 50;

// A launch starts with the whole budget.
void ResetSharingRetries();

// The pauses of one step: at most stepBudgetMs of them, drawn from the launch's budget.
class SharingRetry {
public:
    explicit SharingRetry(DWORD stepBudgetMs = kSharingRetryBudgetMs) : stepBudget_(stepBudgetMs) {}

    // After the step failed with error: true once it has paused, when another try is worth it
    // (a sharing or lock violation, and budget left).
    bool PauseAfter(DWORD error);

private:
    DWORD stepBudget_;
    DWORD stepWaited_ = 0;
    DWORD nextPause_ = 5;
};

}  // namespace update
