#pragma once

#include <string>

namespace velmora::test {

// A fresh folder under the system's temporary directory, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of a file inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Writes bytes to a file inside the folder and returns its path.
  std::string WriteFile(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// The whole content of a file, or "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace velmora::test
