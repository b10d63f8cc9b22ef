#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// A pseudo-terminal pair standing in for a serial line: the code under test opens the slave side
// (usually through a COM<n> alias in a temporary device folder), the test plays the device on the
// master side. The line is raw from the start, so nothing is echoed or translated.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  // Makes directory/COM<port> a symlink to the slave side and returns its path.
  std::string MakeAlias(const std::string& directory, int port) const;

  // Reads up to size bytes from the master side, waiting at most timeoutMs for all of them.
  // A slave side that is not open (yet) is waited for rather than treated as an error.
  std::vector<std::uint8_t> Read(std::size_t size, int timeoutMs);

  // Writes all bytes to the master side; false on an error.
  bool Write(const std::vector<std::uint8_t>& bytes);

  // Closes the master side: the slave side sees a hang-up, like an unplugged adapter.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace velmora::test
