#pragma once
// The program's options, read in one place: the window by default, or the
// mappings without it; the help and the version. Any thread.

#include <string>

struct TCommandLine {
    bool NoWindow = false; // --no-window
    bool Reload = false;   // --reload
    bool Help = false;     // --help
    bool Version = false;  // --version
    // --log FILE: the connection log's file, "-" for standard output (the
    // mode without the window only); empty without the option. A FILE that
    // begins with "--" is refused as an option taken for a file.
    std::string LogFile;
    // What was wrong with the arguments ("unknown option '--x'"); empty when
    // nothing was.
    std::string Error;
};

// Reads the arguments after the program's name; the first one that is not
// an option of the program is the error.
TCommandLine ParseCommandLine(int argc, const char* const* argv);

// "usage: kestrana [--no-window] [--log FILE] [--reload] [--help] [--version]", one line with a
// line end.
std::string UsageText();
// What the options do, for --help.
std::string HelpText();
// "Kestrana 1.1" and a line end, for --version.
std::string VersionText();
