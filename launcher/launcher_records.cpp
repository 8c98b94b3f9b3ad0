#include "launcher/launcher_records.h"

#include "log/app_logger.h"

namespace launcher {

void WriteRecord(const LauncherRecord& record, const std::string& rest)
{
    n_log::AppendWide(
        n_log::CustomLogMessage(kLauncherSourceFile, record.function, record.line, cpplog::LL_INFO, &AppLogger).Stream(),
        record.opening)
        << rest;
}

}  // namespace launcher
