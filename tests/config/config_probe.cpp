// Runs the settings store as the application does, beside its own executable:
//   config_probe path | load | save KEY | cycle KEY1 KEY2
// and writes the path, the loaded key or the save's outcome ("saved" or the error text) on stdout.
// cycle saves the two keys in turn until it is killed (or after 100000 saves), and writes one line
// feed after its first save so that a test knows when to start killing.
#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.hpp"

int main(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    std::string out;
    if (command == "path") {
        out = geoquill::config_path().string();
    } else if (command == "load") {
        out = geoquill::load_config().api_key;
    } else if (command == "save" && argc > 2) {
        auto saved = geoquill::save_config(geoquill::Config{argv[2]});
        out = saved ? "saved" : saved.error();
    } else if (command == "cycle" && argc > 3) {
        for (int round = 0; round < 100000; ++round) {
            auto saved = geoquill::save_config(geoquill::Config{argv[2 + round % 2]});
            if (!saved) {
                out = saved.error();
                break;
            }
            if (round == 0) {
                std::fputc('\n', stdout);
                std::fflush(stdout);
            }
        }
    } else {
        return 2;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
