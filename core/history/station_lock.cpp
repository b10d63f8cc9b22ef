#include "history/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmora::history {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ReadOwner(int fd) {
  char buffer[256];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

StationLock::~StationLock() { Release(); }

StationLock::Result StationLock::Acquire(const std::string& databasePath, std::string& message) {
  Release();
  const std::string lockPath = databasePath + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EROFS || error == EPERM) {
      message = "历史数据库文件夹不可写：" + FolderOf(databasePath);
      return Result::FolderNotWritable;
    }
    if (error == ENOENT || error == ENOTDIR) {
      message = "历史数据库文件夹不存在：" + FolderOf(databasePath);
      return Result::FolderNotWritable;
    }
    message = "无法创建历史数据库锁文件：" + lockPath + "（" + std::strerror(error) + "）";
    return Result::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    const std::string owner = ReadOwner(fd);
    ::close(fd);
    if (error == EWOULDBLOCK) {
      message = "历史数据库已被另一个工作站使用：" + databasePath + (owner.empty() ? "" : "（" + owner + "）");
      return Result::HeldByOther;
    }
    message = "无法锁定历史数据库：" + databasePath + "（" + std::strerror(error) + "）";
    return Result::Failed;
  }
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string owner = std::string("主机 ") + host + "，进程 " + std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    const ssize_t written = ::pwrite(fd, owner.data(), owner.size(), 0);
    (void)written;  // the owner text only helps the message of a second station
  }
  fd_ = fd;
  return Result::Acquired;
}

void StationLock::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace velmora::history
