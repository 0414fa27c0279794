// The program as shipped, but with a query already run against the service named on the command
// line (origin, then the roots to trust) before its window's first frame: the shipped program has
// no switch to aim it at a local server, and the window tests need a real reply in the real window.
#include "app/app.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"

#include <utility>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    geoquill::install_logger();
    const geoquill::Service service{.origin = argv[1], .http = {.roots_pem = argv[2]}};
    const geoquill::WindowOptions options{"geoquill", 520.0f, 480.0f};
    auto result = geoquill::run_shell("geoquill", options, [&] {
        auto app = geoquill::create_app();
        app->saved_api_key = "test-key";
        app->longitude_input = "116.4";
        app->latitude_input = "39.9";
        geoquill::run_query(*app, service);
        return geoquill::shell_callbacks(std::move(app));
    });
    if (!result) geoquill::fatal_stop("启动应用失败: " + result.error());
    return 0;
}
