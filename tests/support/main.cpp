// Test main: every test process gets a private base directory under which each test makes its own
// appliance root, so no test ever touches the machine's /etc, /tmp/lock, /dev or /proc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orva-test-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr || templ.empty() || templ == "/") {
        std::fprintf(stderr, "cannot make the test base directory\n");
        return 2;
    }
    ::setenv("ORVA_TEST_BASE", templ.c_str(), 1);
    // Code that runs outside a sandbox fixture still sees a root that is not the machine's.
    ::setenv("ORVA_ROOT", templ.c_str(), 1);
    int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(templ, ec);
    return result;
}
