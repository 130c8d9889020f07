#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// A fresh home folder for the whole run, so a benchmark of the plug-in's own
// code never reads or writes the user's library; removed again at the end.
class ScopedFreshHome
{
public:
    ScopedFreshHome () : home ((std::filesystem::temp_directory_path () / "quorvane-bench-home-XXXXXX").string ())
    {
        created = ::mkdtemp (home.data ()) != nullptr;
        if (!created)
            return;
        ::setenv ("HOME", home.c_str (), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
    }

    ~ScopedFreshHome ()
    {
        std::error_code ignored;
        if (created)
            std::filesystem::remove_all (home, ignored);
    }

    bool isReady () const { return created; }

private:
    std::string home;
    bool created = false;
};
