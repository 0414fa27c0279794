// Entry point: the logger from the environment, then the window until it is closed.
// Command-line arguments are ignored.
#include "main/app.hpp"
#include "main/shell.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

int main() {
#ifdef _WIN32
    // On Linux the main thread keeps the executable's name: renaming it would rename the process.
    SetThreadDescription(GetCurrentThread(), L"main");
#endif
    geoquill::install_logger();
    const geoquill::WindowOptions options{"geoquill", 520.0f, 480.0f};
    auto result = geoquill::run_shell("geoquill", options, [] { return geoquill::create_app(); });
    if (!result) geoquill::fatal_stop("启动应用失败: " + result.error());
    return 0;
}
