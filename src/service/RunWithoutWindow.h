#pragma once
// The program without its window from its start to its end: the run of the
// file's mappings (NoWindow.h), kept on the file (FileFollow.h), until the
// system or the user asks it to end (EndRequest.h). Main thread only.

#include <functional>
#include <ostream>
#include <string>

// Runs the mappings of the file, following its changes (FileFollow.h), until
// an end is asked for: 0 then; 1, with the reason, when at the start the file
// cannot be read, holds no enabled mapping, or none of them can ever start.
// The lines go to the stream.
// beforeMappings runs once the end requests are taken and the file has an
// enabled mapping, before the first one starts: whatever makes threads of its own (the connection
// log) is made there, so that its threads leave the requests to the wait too.
// afterMappings runs once every mapping has stopped, before the end is
// reported done: the log writes its last lines there (it may run twice).
int RunWithoutWindow(const std::string& fileName, std::ostream& lines,
                     const std::function<void()>& beforeMappings = {},
                     const std::function<void()>& afterMappings = {});
