#include "platform/serial_link.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/cancel_event.h"
#include "platform/com_ports.h"
#include "platform/win32/wide_text.h"

namespace velmora {

// The port handle, opened for overlapped I/O so that every wait can also watch the wake-up
// event, and that event. The handle is closed by the destructor only, when the last SerialLink
// copy lets go, so no thread can ever use a handle value that was closed and handed out again.
struct SerialLink::Port {
  explicit Port(HANDLE h) : handle(h) {}
  ~Port() {
    CloseHandle(handle);
    if (holder != nullptr) CloseHandle(holder);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  const HANDLE handle;
  HANDLE holder = nullptr;  // the named mutex that marks the port as held by this program
  CancelEvent wake;
  std::atomic<bool> aborted{false};
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kWriteMsPerByte = 4;
constexpr DWORD kWriteConstantMs = 500;

std::string FormatPortMessage(const char* format, int port) {
  char text[64];
  std::snprintf(text, sizeof text, format, port);
  return text;
}

// The DCB of the line settings: parity codes 0 none, 1 odd, 2 even, 3 mark, 4 space; stop-bit
// codes 0 one, 2 two. Binary mode, 8 data bits, no flow control of any kind, DTR on, RTS off.
bool ApplyLineSettings(DCB& dcb, int baud, int parity, int stopBits) {
  if (baud <= 0 || parity < 0 || parity > 4 || (stopBits != 0 && stopBits != 2)) return false;
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = static_cast<BYTE>(parity);  // NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY
  dcb.StopBits = stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = parity != 0 ? TRUE : FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  return true;
}

// Marks COMn as held by this program (every process of it on this desktop session) through a
// named mutex, which ends with its handle, so a holder that crashed never blocks the port. The
// system already refuses a second open of a port; this keeps the rule where a port driver does
// not (Wine's serial ports on pseudo-terminals, for one). Null when another holder has it.
HANDLE HoldPortName(int port) {
  const std::wstring name = L"Local\\Velmora.COM" + std::to_wstring(port);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  return mutex;
}

// SetCommState, and once more after a different speed when the driver refused the settings: on a
// line without parity hardware (a pseudo-terminal behind Wine) the parity bit never sticks, and
// setting it alone then reads back as "nothing changed" and fails, while the same settings pass
// together with a change of speed. Any other refusal fails again.
bool ApplyCommState(HANDLE handle, const DCB& wanted) {
  DCB dcb = wanted;
  if (SetCommState(handle, &dcb)) return true;
  DCB step = wanted;
  step.BaudRate = wanted.BaudRate == CBR_19200 ? CBR_9600 : CBR_19200;
  step.Parity = NOPARITY;
  step.fParity = FALSE;
  if (!SetCommState(handle, &step)) return false;
  dcb = wanted;
  return SetCommState(handle, &dcb) != FALSE;
}

DWORD RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// One overlapped transfer that ends when it completes, when the time runs out (the driver's
// COMMTIMEOUTS end it first in normal operation) or when the port's wake-up event is signalled.
enum class Transfer { kDone, kFailed, kWoken };

Transfer Overlapped(SerialLink::Port& port, bool reading, void* buffer, DWORD size, DWORD waitMs,
                    DWORD& count) {
  count = 0;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) return Transfer::kFailed;
  const BOOL started = reading ? ReadFile(port.handle, buffer, size, nullptr, &ov)
                               : WriteFile(port.handle, buffer, size, nullptr, &ov);
  Transfer result = Transfer::kDone;
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    result = Transfer::kFailed;
  } else {
    // Abort() cancels the transfer itself (CancelIoEx); the flag and the event are looked at
    // every few milliseconds as well, for a transfer that started just after the cancel.
    const DWORD slice = 10;
    DWORD waited = 0;
    for (;;) {
      const DWORD step = waitMs - waited < slice ? waitMs - waited : slice;
      const DWORD rc = WaitForSingleObject(ov.hEvent, step);
      if (rc == WAIT_OBJECT_0) break;
      if (rc != WAIT_TIMEOUT) {
        result = Transfer::kFailed;
        break;
      }
      waited += step;
      if (port.aborted.load() || port.wake.IsSet()) {
        result = Transfer::kWoken;
        break;
      }
      if (waited >= waitMs) break;  // the driver's time-out did not end it: end it here
    }
    if (result != Transfer::kDone || WaitForSingleObject(ov.hEvent, 0) != WAIT_OBJECT_0) {
      CancelIoEx(port.handle, &ov);
    }
    DWORD done = 0;
    if (GetOverlappedResult(port.handle, &ov, &done, TRUE)) {
      count = done;
    } else if (GetLastError() != ERROR_OPERATION_ABORTED && result == Transfer::kDone) {
      result = Transfer::kFailed;
    }
  }
  CloseHandle(ov.hEvent);
  return result;
}

}  // namespace

bool SerialLink::IsOpen() const { return port_ && !port_->aborted.load(); }

void SerialLink::Abort() const {
  if (port_) {
    port_->aborted.store(true);
    port_->wake.Signal();
    // Ends a transfer that is under way at once; later ones see the aborted flag.
    CancelIoEx(port_->handle, nullptr);
  }
}

bool OpenSerialPort(int port, int baud, int parity, int stopBits, SerialLink& link, std::string& message) {
  link.Reset();
  if (port < 1 || port > 256) {
    message = "串口号无效";
    return false;
  }
  const std::string openFailed = FormatPortMessage("打开COM%d失败", port);
  const std::wstring path = win32::Widen(ComPortPath(port));
  // No sharing (share mode 0): a port held by another program fails to open.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    message = openFailed;
    return false;
  }
  auto held = std::make_shared<SerialLink::Port>(handle);
  held->holder = HoldPortName(port);
  if (held->holder == nullptr) {
    message = openFailed;
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) {
    message = "读取串口参数失败";
    return false;
  }
  if (!ApplyLineSettings(dcb, baud, parity, stopBits) || !ApplyCommState(handle, dcb)) {
    message = "设置串口参数失败";
    return false;
  }
  // Reads return at once with what is there, or wait for the first byte up to the time each
  // read sets; writes are bounded by 4 ms per byte + 500 ms.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 100;
  timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
  timeouts.WriteTotalTimeoutConstant = kWriteConstantMs;
  if (!SetCommTimeouts(handle, &timeouts)) {
    message = "设置串口参数失败";
    return false;
  }
  EscapeCommFunction(handle, SETDTR);
  EscapeCommFunction(handle, CLRRTS);
  PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  link = SerialLink(std::move(held));
  return true;
}

bool ReadSerial(const SerialLink& link, std::uint8_t* buffer, std::size_t wanted, int limitMs,
                std::size_t& received, std::string& message, bool& linkError) {
  received = 0;
  const auto fail = [&] {
    message = "串口读取失败";
    linkError = true;
    return false;
  };
  if (!link.IsOpen()) return fail();
  SerialLink::Port& port = *link.Get();
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(port.handle, &timeouts)) return fail();
  while (received < wanted) {
    // Each read waits for the first byte at most the time that is left (at least 1 ms, since 0
    // with these settings would mean "no wait" only on some drivers).
    const DWORD left = RemainingMs(deadline);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = left > 0 ? left : 1;
    if (!SetCommTimeouts(port.handle, &timeouts)) return fail();
    DWORD got = 0;
    const Transfer t = Overlapped(port, true, buffer + received, static_cast<DWORD>(wanted - received),
                                  (left > 0 ? left : 1) + 50, got);
    if (t != Transfer::kDone || port.aborted.load()) return fail();
    received += got;
    if (got == 0 && Clock::now() >= deadline) break;
  }
  return true;
}

bool WriteSerial(const SerialLink& link, const std::uint8_t* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (!link.IsOpen()) return false;
  SerialLink::Port& port = *link.Get();
  const DWORD limit = kWriteConstantMs + kWriteMsPerByte * static_cast<DWORD>(size);
  DWORD sent = 0;
  const Transfer t =
      Overlapped(port, false, const_cast<std::uint8_t*>(data), static_cast<DWORD>(size), limit + 50, sent);
  written = sent;
  if (t != Transfer::kDone || port.aborted.load()) return false;
  // A write that the time-out ended is a short write, reported through the count.
  return true;
}

void ClearSerialInput(const SerialLink& link) {
  if (!link.IsOpen()) return;
  DWORD errors = 0;
  COMSTAT status{};
  ClearCommError(link.Get()->handle, &errors, &status);
  PurgeComm(link.Get()->handle, PURGE_RXCLEAR);
}

void CloseSerialPort(SerialLink& link) {
  if (!link.Empty()) {
    if (link.IsOpen()) {
      PurgeComm(link.Get()->handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    }
    link.Abort();
  }
  link.Reset();
}

void ReleaseSerialPort(SerialLink& link) {
  link.Abort();
  link.Reset();
}

}  // namespace velmora
