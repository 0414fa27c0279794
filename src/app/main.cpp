// Entry point: the logger from the environment, then the window until it is closed.
// Command-line arguments are ignored.
#include "app/app.hpp"
#include "app/texts.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"

#ifdef _WIN32
#include <windows.h>

namespace {

// SetThreadDescription exists from Windows 10 1607 on; the program also runs on older systems,
// so it is looked up rather than linked.
void name_main_thread() {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto set_description =
        reinterpret_cast<SetThreadDescriptionFn>(GetProcAddress(kernel, "SetThreadDescription"));
    if (set_description != nullptr) set_description(GetCurrentThread(), L"main");
}

}  // namespace
#endif

int main() {
#ifdef _WIN32
    name_main_thread();
#endif
    // On Linux the main thread keeps the executable's name: renaming it would rename the process.
    geoquill::install_logger();
    const char* name = geoquill::ui_text(geoquill::UiText::app_name);
    const geoquill::WindowOptions options{name, 520.0f, 480.0f};
    auto result =
        geoquill::run_shell(name, options, [] { return geoquill::shell_callbacks(geoquill::create_app()); });
    if (!result) geoquill::fatal_stop("启动应用失败: " + result.error());
    return 0;
}
