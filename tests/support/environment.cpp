/*
 * Hides environment variables for the length of a scope: the constructor records each one before
 * unsetting it, and the destructor restores them.
 */
#include "support/environment.hpp"

#include <cstdlib>

namespace geoquill::test {

ScopedEnvironment::ScopedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // nullopt marks a variable that was absent, as distinct from empty.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

}  // namespace geoquill::test
