#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// Every test run gets a fresh home folder, so tests never touch the user's
// own configuration, library or debug log.
int main (int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-home-XXXXXX").string();
    if (::mkdtemp (pattern.data()) == nullptr)
        return 2;

    ::setenv ("HOME", pattern.c_str(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all (pattern, ignored);
    return result;
}
