#pragma once
// Memory that runs out on demand, for one thread: the program that links
// RunOutOfMemory.cpp replaces the global operator new with one that can fail.

namespace testing_support {

// The count-th allocation with new from now on, on the calling thread only,
// throws std::bad_alloc (1: the next one); 0 lets every allocation succeed.
void RunOutOfMemoryAt(int count);

} // namespace testing_support
