// The launcher's three log records. Each names a function and a line of its own, and opens with a
// literal text; they are written here once, not at each statement that logs.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

struct LauncherRecord {
    const char* function;
    std::uint32_t line;
    const wchar_t* opening;  // inserted with AppendWide
};

inline constexpr LauncherRecord kClassPathRecord = {"wWinMain", 629, L"class path: "};
inline constexpr LauncherRecord kParametersRecord = {"wWinMain", 630, L"par: "};
inline constexpr LauncherRecord kRegistryFailureRecord = {"WriteRegFun", 211, L"set reg failure: "};

// Writes the record at INFO through AppLogger: its opening, then rest (narrow text in code page
// 936, as WideToChsString gives it).
void WriteRecord(const LauncherRecord& record, const std::string& rest = std::string());

}  // namespace launcher
