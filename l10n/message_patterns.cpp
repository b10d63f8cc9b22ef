#include "l10n/message_patterns.h"

#include <array>
#include <atomic>
#include <vector>

namespace velmora {

namespace {

// Grouped by the part of the core that composes the message. A new core message needs a row
// here; the l10n tests name every Chinese text of the core that no row covers.
constexpr MessagePattern kPatterns[] = {
    // Device model: default names (at most 12 characters, as every name), the interface name,
    // alarm texts (one bit each; a current and a voltage alarm together fit the list's status
    // column).
    {"采集模块", "Module"},
    {"通道%1", "Channel %1"},
    {"以太网", "Ethernet"},
    {"电流超下限", "I low"},
    {"电流超上限", "I high"},
    {"电压超下限", "U low"},
    {"电压超上限", "U high"},

    // Serial ports and sockets.
    {"串口号无效", "Invalid COM port number"},
    {"打开COM%1失败", "Failed to open COM%1"},
    {"读取串口参数失败", "Failed to read the serial port settings"},
    {"设置串口参数失败", "Failed to set the serial port settings"},
    {"串口读取失败", "Serial port read failed"},
    {"端口无效", "Invalid port"},
    {"创建套接字失败", "Failed to create a socket"},
    {"IP地址无效", "Invalid IP address"},
    {"连接 %1:%2 失败", "Connection to %1:%2 failed"},

    // Modbus exchanges and their checks.
    {"寄存器数量无效", "Invalid register count"},
    {"寄存器数据不足", "Not enough register data"},
    {"从站地址错误 0x%1/0x%2", "Wrong slave address 0x%1/0x%2"},
    {"单元标识不匹配 %1/%2", "Unit identifier mismatch %1/%2"},
    {"功能码错误 0x%1", "Wrong function code 0x%1"},
    {"从站异常 0x%1 %2", "Slave exception 0x%1 %2"},
    {"从站异常 0x%1", "Slave exception 0x%1"},
    {"非法功能码", "illegal function"},
    {"非法数据地址", "illegal data address"},
    {"非法数据值", "illegal data value"},
    {"从站故障", "slave device failure"},
    {"已应答", "acknowledge"},
    {"从站忙", "slave device busy"},
    {"存储器奇偶错误", "memory parity error"},
    {"网关路径不可用", "gateway path unavailable"},
    {"网关目标失败", "gateway target failed to respond"},
    {"应答长度错误 %1/%2", "Wrong response length %1/%2"},
    {"应答超时", "Response timed out"},
    {"异常帧CRC校验错误", "CRC error in an exception frame"},
    {"CRC校验错误", "CRC error"},
    {"字节计数错误 %1/%2", "Wrong byte count %1/%2"},
    {"串口已关闭", "Serial port closed"},
    {"串口写入失败", "Serial port write failed"},
    {"异常帧长度错误 %1", "Wrong exception frame length %1"},
    {"TCP接收超时", "TCP receive timed out"},
    {"TCP应答长度错误 %1/%2", "Wrong TCP response length %1/%2"},
    {"事务标识不匹配 %1/%2", "Transaction identifier mismatch %1/%2"},
    {"MBAP协议标识错误", "Wrong MBAP protocol identifier"},
    {"MBAP长度错误 %1/%2", "Wrong MBAP length %1/%2"},
    {"TCP连接已断开", "TCP connection closed"},
    {"TCP接收失败", "TCP receive failed"},
    {"TCP发送失败", "TCP send failed"},

    // Acquisition: device updates and the workers' log lines.
    {"正常", "OK"},
    {"设备离线", "Device offline"},
    {"RS485 COM%1 已启动，共 %2 台设备", "RS485 COM%1 started with %2 device(s)"},
    {"RS485 COM%1 连续出现特征或长度异常，正在关闭并重新打开",
     "RS485 COM%1: repeated garbled or wrongly sized frames, closing and reopening"},
    {"RS485 COM%1 串口异常，正在关闭并重新打开", "RS485 COM%1: serial port error, closing and reopening"},
    {"TCP %1:%2 已启动，共 %3 台设备", "TCP %1:%2 started with %3 device(s)"},
    {"TCP %1:%2 帧识别或长度异常，正在断开重连", "TCP %1:%2: garbled or wrongly sized frame, reconnecting"},
    {"TCP %1:%2 连接异常，正在断开重连", "TCP %1:%2: connection error, reconnecting"},
    {"TCP %1:%2 连续整组无应答，正在断开重连",
     "TCP %1:%2: no device answered in a whole round, reconnecting"},

    // Configuration file: checks, loading, saving, backups.
    {"配置文件编码不受支持（UTF-16 BE）", "Unsupported configuration file encoding (UTF-16 BE)"},
    {"配置文件编码不受支持（UTF-8 BOM）", "Unsupported configuration file encoding (UTF-8 BOM)"},
    {"配置文件为二进制或已损坏", "The configuration file is binary or damaged"},
    {"配置文件不是有效的 INI 格式", "The configuration file is not a valid INI file"},
    {"配置文件无法访问", "The configuration file cannot be accessed"},
    {"配置路径不是文件", "The configuration path is not a file"},
    {"配置文件无法打开", "The configuration file cannot be opened"},
    {"配置文件过大或已损坏", "The configuration file is too large or damaged"},
    {"配置文件读取失败", "Reading the configuration file failed"},
    {"配置节数量超出读取上限", "The configuration file has more sections than can be read"},
    {"未找到有效的应用配置节", "No valid application section was found"},
    {"已忽略 %1 个无效或未知型号的设备节",
     "Ignored %1 device section(s) that were invalid or of an unknown model"},
    {"存在重复设备 ID，已自动重新编号", "Duplicate device IDs were found and renumbered"},
    {"%1；%2", "%1; %2"},
    {"无法备份原配置文件（错误 %1）", "Cannot back up the original configuration file (error %1)"},
    {"无法写入空配置文件", "Cannot write an empty configuration file"},

    // The listing of a one-shot read (velmora-cli read).
    {"通讯正常，已一次读取全部通道：", "Communication OK, all channels read at once:"},
    {"通道%1  电流=%2A  电压=%3V", "Channel %1  I=%2A  U=%3V"},
    {"通道%1  电流=%2A", "Channel %1  I=%2A"},
    {"通道%1  电压=%2V", "Channel %1  U=%2V"},

    // Start-up load and repair.
    {"%1，原文件备份为: %2", "%1, the original file was backed up as: %2"},
    {"配置文件异常或已损坏，无法可靠读取。\n\n文件：%1\n原因：%2\n\n"
     "是否将损坏文件备份并重置为空配置？\n选择“否”将以空白配置启动，并保留原文件。",
     "The configuration file is faulty or damaged and cannot be read reliably.\n\nFile: %1\nReason: %2\n\n"
     "Back up the damaged file and reset it to an empty configuration?\n"
     "Choose \"No\" to start with an empty configuration and keep the original file."},
    {"配置文件损坏，已跳过加载并保留原文件",
     "The configuration file is damaged: loading was skipped and the file kept"},
    {"重置配置文件失败", "Resetting the configuration file failed"},
    {"已重置配置文件", "The configuration file was reset"},
    {"已备份原文件并重置配置。\n\n备份位置：\n%1",
     "The original file was backed up and the configuration reset.\n\nBackup:\n%1"},
    {"配置文件部分内容异常。\n\n原因：%1\n已恢复 %2 台设备。\n\n是否备份原文件并保存当前有效配置？",
     "Part of the configuration file is faulty.\n\nReason: %1\n%2 device(s) recovered.\n\n"
     "Back up the original file and save the valid configuration?"},
    {"已加载部分有效配置，原文件未改动",
     "Loaded the valid part of the configuration; the file was not changed"},
    {"保存有效配置失败，请检查磁盘空间或文件是否被占用",
     "Saving the valid configuration failed; check the free disk space and whether the file is in use"},
    {"已保存修复后的配置", "The repaired configuration was saved"},
};

// A value inside a message may be a message itself, but not without end.
constexpr int kMaxDepth = 4;

struct CompiledPattern {
  std::vector<std::string_view> literals;  // one more than placeholders
  std::vector<int> placeholders;           // the number (1-9) of each placeholder in order
  std::size_t literalBytes = 0;
  std::string_view english;
};

bool IsPlaceholderAt(std::string_view text, std::size_t i) {
  return text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9';
}

CompiledPattern Compile(const MessagePattern& pattern) {
  CompiledPattern compiled;
  compiled.english = pattern.english;
  const std::string_view text = pattern.chinese;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsPlaceholderAt(text, i)) continue;
    compiled.literals.push_back(text.substr(start, i - start));
    compiled.placeholders.push_back(text[i + 1] - '0');
    start = i + 2;
    ++i;
  }
  compiled.literals.push_back(text.substr(start));
  for (std::string_view literal : compiled.literals) compiled.literalBytes += literal.size();
  return compiled;
}

const std::vector<CompiledPattern>& CompiledPatterns() {
  static const std::vector<CompiledPattern> compiled = [] {
    std::vector<CompiledPattern> all;
    for (const MessagePattern& pattern : kPatterns) all.push_back(Compile(pattern));
    return all;
  }();
  return compiled;
}

// Matches the placeholders from index k on, the text before position pos being matched already.
// A placeholder takes the shortest value after which the rest still matches.
bool MatchRest(const CompiledPattern& p, std::string_view text, std::size_t pos, std::size_t k,
               std::vector<std::string_view>& values) {
  if (k == p.placeholders.size()) return pos == text.size();
  const std::string_view next = p.literals[k + 1];
  if (k + 1 == p.placeholders.size()) {
    // The last placeholder ends where the closing text begins.
    if (text.size() < pos + next.size() || text.substr(text.size() - next.size()) != next) return false;
    values[k] = text.substr(pos, text.size() - next.size() - pos);
    return true;
  }
  if (next.empty()) return false;
  for (std::size_t found = text.find(next, pos); found != std::string_view::npos;
       found = text.find(next, found + 1)) {
    values[k] = text.substr(pos, found - pos);
    if (MatchRest(p, text, found + next.size(), k + 1, values)) return true;
  }
  return false;
}

bool Match(const CompiledPattern& p, std::string_view text, std::vector<std::string_view>& values) {
  const std::string_view first = p.literals.front();
  if (text.substr(0, first.size()) != first) return false;
  values.assign(p.placeholders.size(), {});
  return MatchRest(p, text, first.size(), 0, values);
}

std::string TranslateEnglish(std::string_view text, int depth) {
  if (depth > kMaxDepth || text.empty()) return std::string(text);
  const CompiledPattern* best = nullptr;
  std::vector<std::string_view> values;
  std::vector<std::string_view> bestValues;
  for (const CompiledPattern& pattern : CompiledPatterns()) {
    if (best != nullptr && pattern.literalBytes <= best->literalBytes) continue;
    if (Match(pattern, text, values)) {
      best = &pattern;
      bestValues = values;
    }
  }
  if (best == nullptr) return std::string(text);

  std::string result;
  const std::string_view english = best->english;
  for (std::size_t i = 0; i < english.size(); ++i) {
    if (!IsPlaceholderAt(english, i)) {
      result += english[i];
      continue;
    }
    const int number = english[i + 1] - '0';
    for (std::size_t k = 0; k < best->placeholders.size(); ++k) {
      if (best->placeholders[k] == number) {
        result += TranslateEnglish(bestValues[k], depth + 1);
        break;
      }
    }
    ++i;
  }
  return result;
}

std::atomic<Language> gMessageLanguage{Language::Chinese};

}  // namespace

std::span<const MessagePattern> MessagePatterns() { return kPatterns; }

std::string TranslateMessage(std::string_view text, Language language) {
  if (language == Language::Chinese) return std::string(text);
  return TranslateEnglish(text, 0);
}

void SetMessageLanguage(Language language) { gMessageLanguage.store(language); }

Language MessageLanguage() { return gMessageLanguage.load(); }

std::string TranslateMessage(std::string_view text) { return TranslateMessage(text, MessageLanguage()); }

}  // namespace velmora
