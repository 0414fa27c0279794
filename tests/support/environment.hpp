// Environment variables a test sets or clears, restored when it ends.
//   - ScopedEnvironment: saves the named variables, unsets them, puts them back at the end
//   - NoProxyTest, NoProxyTestWithParam<T>: fixtures whose cases start with no proxy variable, so
//     that a proxy in the environment of the test run cannot come between a test and its server
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace geoquill::test {

// Every variable the HTTP client reads to choose a proxy.
inline constexpr std::initializer_list<const char*> PROXY_VARIABLES = {
    "HTTPS_PROXY", "https_proxy", "ALL_PROXY",  "all_proxy",     "NO_PROXY",
    "no_proxy",    "HTTP_PROXY",  "http_proxy", "REQUEST_METHOD"};

class ScopedEnvironment {
  public:
    // Unsets `names`; the destructor gives each the value it had.
    explicit ScopedEnvironment(std::initializer_list<const char*> names);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

template <class Base>
class NoProxy : public Base {
  private:
    ScopedEnvironment proxies_{PROXY_VARIABLES};
};

using NoProxyTest = NoProxy<::testing::Test>;
template <class T>
using NoProxyTestWithParam = NoProxy<::testing::TestWithParam<T>>;

}  // namespace geoquill::test
