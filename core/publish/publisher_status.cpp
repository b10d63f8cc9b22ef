/*
 * Builds the status-line text from the broker state, adding the count of messages kept on disk
 * when there are any.
 */
#include "publish/publisher_status.h"

namespace velmora {

std::string BrokerStatusText(const PublisherStatus& status) {
  std::string text = "MQTT ";
  switch (status.state) {
    case BrokerState::Stopped:
      // Stopped returns here, so its text never carries the queued count.
      return "MQTT 未启用";
    case BrokerState::Connecting:
      text += "正在连接";
      break;
    case BrokerState::Connected:
      text += "已连接";
      break;
    case BrokerState::Waiting:
      text += "未连接";
      break;
    case BrokerState::LoginRefused:
      text += "登录被拒绝";
      break;
    case BrokerState::TlsFailed:
      text += "TLS 失败";
      break;
  }
  // A count of zero adds nothing, while 120 appends "（缓存 120 条）".
  if (status.queued > 0) text += "（缓存 " + std::to_string(status.queued) + " 条）";
  return text;
}

}  // namespace velmora
