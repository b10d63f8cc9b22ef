#include <atomic>

#include <QGuiApplication>
#include <QSessionManager>

#include "main/close_on_signal.h"

namespace velmora {

namespace {
// One instance at a time, as on the other systems.
std::atomic<bool> taken{false};
}  // namespace

CloseOnSignal::CloseOnSignal(std::function<void(int signal)> close, QObject* parent)
    : QObject(parent), close_(std::move(close)) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr || taken.exchange(true)) return;
  installed_ = true;
  // Windows ends the process soon after the session's end is confirmed, so the window is closed
  // (acquisition stopped, the recorder's last minute written) while the request is being handled.
  connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { OnReadable(); });
}

CloseOnSignal::~CloseOnSignal() {
  if (installed_) taken.store(false);
}

void CloseOnSignal::OnReadable() {
  if (close_) close_(SIGTERM);
}

}  // namespace velmora
