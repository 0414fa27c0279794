// A shared library that loads cleanly but has none of curl's functions: the tests mount it where
// libcurl should be.
extern "C" int geoquill_not_curl() {
    return 0;
}
