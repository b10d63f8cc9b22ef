#pragma once

#include <sys/types.h>

#include <string>

namespace velmora::bench {

// CPU seconds (user and system) of the process, from /proc/<pid>/stat; with reapedChildren also
// what its children that ended and were waited for used. 0 when the process is gone.
double ProcessCpuSeconds(pid_t pid, bool reapedChildren);

// CPU seconds of the process, its live children and its ended children: a server that forks a
// process per connection (PostgreSQL) or a single process (Mosquitto).
double TreeCpuSeconds(pid_t pid);

// The first child of this process whose command name is name; -1 when there is none.
pid_t OwnChildNamed(const std::string& name);

}  // namespace velmora::bench
