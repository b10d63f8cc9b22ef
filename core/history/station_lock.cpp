/*
 * Takes an exclusive lock on "<database>.lock" through LockFile and turns each failure into a
 * result code plus a message naming the folder, path or current owner. Acquire drops any lock
 * already held before opening, locking and writing the owner text.
 */
#include "history/station_lock.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_ops.h"
#include "platform/os_user.h"

namespace velmora::history {

namespace {

// A bare file name gives ".", a file in the root gives "/".
std::string FolderOf(const std::string& path) {
  const auto slash = LastPathSeparator(path);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string OwnerOf(const LockFile& file) {
  std::string text = file.ReadText();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

StationLock::~StationLock() { Release(); }

StationLock::Result StationLock::Acquire(const std::string& databasePath, std::string& message) {
  Release();
  const std::string lockPath = databasePath + ".lock";
  if (const int error = file_.Open(lockPath); error != 0) {
    // Permission and read-only errors, like a missing folder below, count as an unwritable folder;
    // other open errors are Failed.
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
  if (const int error = file_.TryLock(); error != 0) {
    // The owner is read before Release, while the file is still open.
    const std::string owner = OwnerOf(file_);
    file_.Release();
    if (error == EWOULDBLOCK) {
      message = "历史数据库已被另一个工作站使用：" + databasePath + (owner.empty() ? "" : "（" + owner + "）");
      return Result::HeldByOther;
    }
    message = "无法锁定历史数据库：" + databasePath + "（" + std::strerror(error) + "）";
    return Result::Failed;
  }
  // The owner text only helps the message of a second station.
  file_.WriteText(std::string("主机 ") + HostName() + "，进程 " + std::to_string(CurrentProcessId()) + "\n");
  return Result::Acquired;
}

void StationLock::Release() { file_.Release(); }

}  // namespace velmora::history
