#pragma once
// Windows only: a stand-in for the system's ReplaceFileW, so that the tests
// can bring about each outcome that its documentation names. The program
// never sets one.

namespace file_write_testing {

// ReplaceFileW's three names (replaced, replacement, backup) and its result;
// a failure's number goes through SetLastError.
using ReplaceCall = int (*)(const wchar_t* replaced, const wchar_t* replacement,
                            const wchar_t* backup);

// nullptr brings back the system's call. Set it while no save runs.
void SetReplaceCall(ReplaceCall call);

// The system's call, for a stand-in that lets it go ahead.
int SystemReplace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);

} // namespace file_write_testing
