/*
 * Reads per-process CPU time from Linux /proc/<pid>/stat. ReadStat turns one process's line into
 * its command name, its parent pid, and two times in seconds: the process's own user plus system
 * time, and that of its reaped children. AllProcesses lists the numeric entries of /proc. The
 * public functions combine the two to give one process's time, a process plus the live children
 * found by scanning every process's parent field, or the first child of the caller with a given
 * name. A process that ends between the listing and the read is skipped.
 */
#include "process_cpu.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::bench {

namespace {

struct Stat {
  std::string name;
  pid_t parent = -1;
  double own = 0.0;       // utime + stime
  double children = 0.0;  // cutime + cstime
};

bool ReadStat(pid_t pid, Stat& stat) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  // The command name is in parentheses and may itself hold spaces or parentheses.
  const std::size_t open = text.find('(');
  // rfind takes the last ')' so a name such as "a) b" still ends in the right place; the numeric
  // fields then start two characters later, past ") ".
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  // Fields from the state on: state(0) ppid(1) ... utime(11) stime(12) cutime(13) cstime(14).
  if (f.size() < 15) return false;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  stat.parent = static_cast<pid_t>(std::atol(f[1].c_str()));
  stat.own = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
  stat.children = (std::atof(f[13].c_str()) + std::atof(f[14].c_str())) / tick;
  return true;
}

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return pids;
}

}  // namespace

double ProcessCpuSeconds(pid_t pid, bool reapedChildren) {
  Stat stat;
  if (!ReadStat(pid, stat)) return 0.0;
  return stat.own + (reapedChildren ? stat.children : 0.0);
}

double TreeCpuSeconds(pid_t pid) {
  double total = ProcessCpuSeconds(pid, true);
  for (const pid_t child : AllProcesses()) {
    Stat stat;
    // Only direct children are added, and only their own time; live grandchildren are not counted.
    if (ReadStat(child, stat) && stat.parent == pid) total += stat.own;
  }
  return total;
}

pid_t OwnChildNamed(const std::string& name) {
  const pid_t self = ::getpid();
  for (const pid_t pid : AllProcesses()) {
    Stat stat;
    if (ReadStat(pid, stat) && stat.parent == self && stat.name == name) return pid;
  }
  return -1;
}

}  // namespace velmora::bench
