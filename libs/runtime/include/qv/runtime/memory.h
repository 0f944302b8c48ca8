// Giving memory back: after a large piece of work ends (a session closed, a
// large result read to its end) the allocator keeps the pages it freed in
// its arenas, one arena per thread that allocated, and a program that once
// held gigabytes stays that large. give_back_memory asks the allocator to
// return what it holds free to the system.
#pragma once

namespace qv::rt {

class Runtime;

// Trims the allocator's free memory on the blocking pool. Calls that come
// while a trim runs are taken together into one more trim after it; never
// blocks the caller.
void give_back_memory(Runtime& rt);

}  // namespace qv::rt
