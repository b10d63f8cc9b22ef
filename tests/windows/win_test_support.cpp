/*
 * Supports the Windows tests with environment numbers, a temporary folder, whole-file reads and
 * writes, and child processes. Paths cross the API as UTF-8 strings and are widened to UTF-16 for
 * each file system call, so non-ASCII paths work. Each ChildRegistration stores a function under a
 * name in a map built on first use. ChildProcess starts this same executable as "--child NAME
 * ARG..." with its standard output on a pipe. main then runs the named function instead of the
 * tests and exits with its result.
 */
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

// Needs the declarations of windows.h first.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace velmora::wintest {

namespace {

// A function-local static, so ChildRegistration objects in other files can register during static
// initialization whatever order those files are initialized in.
std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> children;
  return children;
}

std::wstring Widen(const std::string& text) {
  // The first call only measures the UTF-16 length and the second fills a buffer of exactly that
  // size; the explicit length means no terminating zero is converted or stored.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

namespace {

// Each embedded double quote gets a backslash and the whole is quoted, so a path with spaces stays
// one argument; for example a"b becomes "a\"b".
std::wstring QuoteArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

}  // namespace

int EnvironmentNumber(const char* name) {
  const char* value = std::getenv(name);
  // atoi also gives 0 for text that is not a number, so the tests' checks for a value above 0
  // reject unset and unparsable values alike.
  return value != nullptr ? std::atoi(value) : 0;
}

TempFolder::TempFolder() {
  std::random_device random;
  // A Chinese name on purpose: every path of the core crosses the UTF-8/UTF-16 boundary.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      (L"velmora-\u6D4B\u8BD5-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random()));
  std::filesystem::create_directories(folder);
  path_ = Narrow(folder.wstring());
  // Backslashes become forward slashes so that File() can join names with '/'.
  for (char& c : path_) {
    if (c == '\\') c = '/';
  }
}

TempFolder::~TempFolder() {
  // Errors are collected rather than thrown, since this runs in a destructor; the iterator visits
  // only the folder's top level.
  std::error_code ignored;
  // Read-only files are made writable first: Windows refuses to delete them.
  for (const auto& entry : std::filesystem::directory_iterator(Widen(path_), ignored)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(Widen(path_), ignored);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(std::filesystem::path(Widen(path)), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(Widen(path)), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(Widen(folder), ignored)) {
    names.push_back(Narrow(entry.path().filename().wstring()));
  }
  return names;
}

ChildRegistration::ChildRegistration(const char* name, ChildMain main) { Children()[name] = std::move(main); }

// Both pipe ends are created inheritable, then the read end is made non-inheritable so that only
// the write end passes to the child.
ChildProcess::ChildProcess(const std::string& name, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = QuoteArgument(self) + L" --child " + QuoteArgument(Widen(name));
  for (const std::string& arg : args) command += L" " + QuoteArgument(Widen(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION info{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
  // The parent closes its copy of the write end, so ReadFile reports the end once the child's copy
  // closes; if CreatePipe fails, both handles stay null and Started() is false.
  CloseHandle(writeEnd);
  output_ = readEnd;
}

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) {
    Kill();
    CloseHandle(process_);
  }
  if (output_ != nullptr) CloseHandle(output_);
}

bool ChildProcess::ReadByte(char& byte) {
  DWORD n = 0;
  return output_ != nullptr && ReadFile(output_, &byte, 1, &n, nullptr) && n == 1;
}

unsigned ChildProcess::Pid() const { return process_ != nullptr ? GetProcessId(process_) : 0; }

void ChildProcess::Kill() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, 137);
  // TerminateProcess returns before the process has ended, so the wait makes sure the child is
  // gone before its handle is closed.
  WaitForSingleObject(process_, INFINITE);
}

int ChildProcess::Wait(int timeoutMs) {
  if (process_ == nullptr || WaitForSingleObject(process_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

}  // namespace velmora::wintest

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") {
    // The arguments as UTF-8 (argv holds them in the ANSI code page).
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    // Index 3 skips the program, "--child" and the name; an unknown name exits with 64.
    for (int i = 3; i < count; ++i) args.push_back(velmora::wintest::Narrow(wide[i]));
    LocalFree(wide);
    const auto& children = velmora::wintest::Children();
    const auto it = children.find(argv[2]);
    if (it == children.end()) return 64;
    return it->second(args);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
