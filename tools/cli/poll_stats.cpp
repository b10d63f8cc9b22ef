// velmora-cli poll --stats: the communication figures of every device since the start of the run.
// Each JSON update object gets the read's own figures (response time and failure class) and the
// device's figures so far; at the end one summary line per device follows the output (a JSON
// object of type "stats" with --json).

#include <CLI/CLI.hpp>

#include <cstdio>
#include <mutex>
#include <string>

#include "acquisition/comm_stats.h"
#include "l10n/message_patterns.h"
#include "poll_feature.h"

namespace velmora::cli {
namespace {

// A negative time means no response has been timed yet and becomes JSON null; otherwise
// microseconds turn into milliseconds, so 2500 becomes 2.5.
Json ResponseMs(double microseconds) { return microseconds < 0 ? Json() : JsonNumber(microseconds / 1000.0); }

// One JSON object of a device's running counts with response times in milliseconds; it goes into
// each update under "stats" and, merged with type and id, into the closing summary.
Json StatsJson(const DeviceCommStats& s) {
  Json out;
  out["attempts"] = s.attempts;
  out["requests"] = s.requests;
  out["good"] = s.goodReplies;
  out["timeouts"] = s.timeouts;
  out["frameErrors"] = s.frameErrors;
  out["exceptions"] = s.exceptions;
  out["linkErrors"] = s.linkErrors;
  out["otherErrors"] = s.otherErrors;
  out["reconnects"] = s.reconnects;
  out["lastResponseMs"] = ResponseMs(static_cast<double>(s.lastResponseUs));
  out["meanResponseMs"] = ResponseMs(s.MeanResponseUs());
  out["maxResponseMs"] = ResponseMs(static_cast<double>(s.maxResponseUs));
  const double availability = s.AvailabilityPercent();
  // A negative availability, like a negative response time, is written as null rather than a
  // number.
  out["availabilityPercent"] = availability < 0 ? Json() : JsonNumber(availability);
  return out;
}

// The text summary line; snprintf cuts anything past 511 characters, which only a very long id
// could reach.
std::string StatsLine(const std::string& id, const DeviceCommStats& s) {
  char text[512];
  std::snprintf(text, sizeof text,
                "stats  %s  requests %llu  good %llu  timeouts %llu  frame %llu  exceptions %llu  link %llu  "
                "other %llu  reconnects %llu  response last/mean/max %s/%s/%s ms  availability %s %%",
                id.c_str(), static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.goodReplies),
                static_cast<unsigned long long>(s.timeouts), static_cast<unsigned long long>(s.frameErrors),
                static_cast<unsigned long long>(s.exceptions), static_cast<unsigned long long>(s.linkErrors),
                static_cast<unsigned long long>(s.otherErrors), static_cast<unsigned long long>(s.reconnects),
                FormatResponseMs(static_cast<double>(s.lastResponseUs)).c_str(),
                FormatResponseMs(s.MeanResponseUs()).c_str(),
                FormatResponseMs(static_cast<double>(s.maxResponseUs)).c_str(),
                FormatAvailability(s.AvailabilityPercent()).c_str());
  return text;
}

class StatsFeature : public PollFeature {
 public:
  std::string Usage() const override { return " [--stats]"; }

  std::string Help() const override {
    return TranslateMessage(
        "--stats 按设备统计自开始以来的请求、正常应答、超时、CRC 或帧错误、异常应答、链路故障、重连、\n"
        "响应时间和可用率。与 --json --readings 同用时每条读数带有 responseMs、errorClass "
        "和该设备至今的统计\n"
        "（\"stats\"）；结束时每台设备打印一行汇总（--json 时为 type 为 \"stats\" 的 JSON 对象）。\n");
  }

  void Define(CLI::App& app) override {
    app.add_flag("--stats", enabled_, TranslateMessage("每台设备的通讯统计（在读数中和结束时）"));
  }

  // Runs whether or not --stats was given: it keeps the --json choice, resets the accumulator to
  // the ids of enabled devices only, and started_ tells Finish that the reset happened.
  bool Start(const PollContext& context, std::vector<std::shared_ptr<WorkerMessageReceiver>>& receivers,
             std::string& error) override {
    (void)receivers;
    (void)error;
    json_ = context.json;
    std::vector<std::string> ids;
    for (const DeviceConfig& device : context.devices) {
      if (device.Enabled != 0) ids.push_back(device.Id);
    }
    // lock_ serialises this reset with AnnotateUpdate and Finish, which use the same accumulator.
    std::lock_guard<std::mutex> lock(lock_);
    stats_.Reset(ids);
    started_ = true;
    return true;
  }

  // Every update is counted even when json is null, so the text summary at the end still has its
  // figures; the three fields are added only to a JSON update object.
  void AnnotateUpdate(const DeviceStatus& update, Json* json) override {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(lock_);
    stats_.Apply(update);
    if (json == nullptr) return;
    (*json)["responseMs"] = ResponseMs(static_cast<double>(update.responseUs));
    (*json)["errorClass"] = ReadErrorClassName(update.errorClass);
    (*json)["stats"] = StatsJson(*stats_.Find(update.deviceId));
  }

  void Finish() override {
    // Nothing is printed unless --stats was given and Start ran, so a run whose features never
    // started prints no summary.
    if (!enabled_ || !started_) return;
    std::lock_guard<std::mutex> lock(lock_);
    for (const std::string& id : stats_.DeviceIds()) {
      const DeviceCommStats& s = *stats_.Find(id);
      std::string line;
      if (json_) {
        Json out;
        out["type"] = "stats";
        out["id"] = id;
        const Json figures = StatsJson(s);
        // Each figure is copied in after type and id, giving one flat object per device rather
        // than a nested "stats" member.
        for (auto it = figures.begin(); it != figures.end(); ++it) out[it.key()] = *it;
        line = JsonText(out);
      } else {
        line = StatsLine(id, s);
      }
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    // Flushed here so the whole summary is on standard output when Finish returns.
    std::fflush(stdout);
  }

 private:
  bool enabled_ = false;
  bool json_ = false;
  bool started_ = false;
  std::mutex lock_;
  CommStatsAccumulator stats_;
};

const PollFeatureRegistration pollStatsRegistration(RegisterPollFeature<StatsFeature>("stats"));

}  // namespace
}  // namespace velmora::cli
