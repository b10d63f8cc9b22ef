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
    // A save of a file that was not loaded completely: the backup before it, and what the save
    // kept when it could not replace the file.
    {"原配置文件未完整加载，保存前备份失败: %1",
     "The original configuration file was not loaded completely and backing it up before saving failed: %1"},
    {"原配置文件未完整加载，保存前已备份为: %1",
     "The original configuration file was not loaded completely; it was backed up before saving as: %1"},
    {"新配置未能写入配置文件，完整内容已另存为: %1",
     "The new configuration could not be written to the configuration file; the complete content was saved "
     "as: %1"},

    // History database: the station lock, opening, reading and writing, the schema check.
    {"历史数据库文件夹不可写：%1", "The history database folder is not writable: %1"},
    {"历史数据库文件夹不存在：%1", "The history database folder does not exist: %1"},
    {"无法创建历史数据库锁文件：%1（%2）", "Cannot create the history database lock file: %1 (%2)"},
    {"历史数据库已被另一个工作站使用：%1", "The history database is in use by another station: %1"},
    {"历史数据库已被另一个工作站使用：%1（%2）",
     "The history database is in use by another station: %1 (%2)"},
    {"主机 %1，进程 %2", "host %1, process %2"},
    {"无法锁定历史数据库：%1（%2）", "Cannot lock the history database: %1 (%2)"},
    {"历史数据库不存在：%1", "The history database does not exist: %1"},
    {"历史数据库不是文件：%1", "The history database is not a file: %1"},
    {"无法打开历史数据库：%1", "Cannot open the history database: %1"},
    {"无法打开历史数据库：%1（%2）", "Cannot open the history database: %1 (%2)"},
    {"无法读取历史数据库：%1", "Cannot read the history database: %1"},
    {"无法读取历史数据库：%1（%2）", "Cannot read the history database: %1 (%2)"},
    {"读取历史数据库失败（%1）", "Reading the history database failed (%1)"},
    {"无法写入历史数据库：%1（%2）", "Cannot write to the history database: %1 (%2)"},
    {"无法写入历史数据库（%1）", "Cannot write to the history database (%1)"},
    {"磁盘已满：%1", "Disk full: %1"},
    {"历史数据库被其他程序锁定：%1", "The history database is locked by another program: %1"},
    {"历史数据库文件不可写：%1", "The history database file is not writable: %1"},
    {"历史数据库已损坏：%1", "The history database is damaged: %1"},
    {"历史数据库已损坏，且无法改名：%1", "The history database is damaged and cannot be renamed: %1"},
    {"历史数据库已损坏，已改名为 %1，并新建数据库",
     "The history database was damaged: it was renamed to %1 and a new one created"},
    {"文件不是历史数据库：%1", "The file is not a history database: %1"},
    {"历史数据库版本 %1 比本程序支持的版本 %2 新：%3",
     "History database version %1 is newer than version %2 that this program supports: %3"},
    {"历史数据库为空：%1", "The history database is empty: %1"},
    {"没有设备 %1 的历史记录", "No history for device %1"},
    {"历史数据库中设备 %1 的读数已损坏", "The readings of device %1 in the history database are damaged"},
    {"历史数据库中设备 %1 的分钟统计已损坏",
     "The minute statistics of device %1 in the history database are damaged"},
    {"确认报警需要用户名", "Acknowledging an alarm needs a user name"},
    {"没有编号为 %1 的报警", "No alarm with number %1"},

    // History recorder: its log lines and the texts of the events and alarms it stores.
    {"历史记录已停止：%1", "Recording stopped: %1"},
    {"历史记录已恢复：%1", "Recording resumed: %1"},
    {"历史记录跟不上：%1 条读数未记录", "Recording cannot keep up: %1 reading(s) not recorded"},
    {"记录队列已满：%1 条读数和 %2 条日志未记录",
     "Recording queue full: %1 reading(s) and %2 log line(s) not recorded"},
    {"%1；%2 行读数未记录", "%1; %2 reading(s) not recorded"},
    {"共 %1 台设备", "%1 device(s)"},
    {"通讯中断", "Communication lost"},
    {"采集停止", "Acquisition stopped"},
    {"记录中断", "Recording interrupted"},
    // A device's recorded settings: "Key: old → new" parts joined by "；" (one row per kind of
    // part, alone and followed by more, so that every joint is translated).
    {"Name=%1；Model=%2", "Name=%1; Model=%2"},
    {"%1: %2 → %3", "%1: %2 → %3"},
    {"%1: → %2", "%1: → %2"},
    {"%1: %2 →", "%1: %2 →"},
    {"%1: %2 → %3；%4", "%1: %2 → %3; %4"},
    {"%1: → %2；%3", "%1: → %2; %3"},
    {"%1: %2 →；%3", "%1: %2 →; %3"},

    // MQTT broker login: the settings and the files they name.
    {"没有设置 MQTT 服务器地址", "No MQTT broker address is set"},
    {"主题前缀“%1”无效：不能为空，不能以 $ 开头，各级不能为空，也不能含有 + 或 #",
     "Invalid topic prefix \"%1\": it must not be empty, start with $, have empty levels or contain + or #"},
    {"站点名称“%1”无效：不能含有 /、+ 或 #", "Invalid station name \"%1\": it must not contain /, + or #"},
    {"设置了密码文件，但没有设置用户名", "A password file is set but no user name"},
    {"使用客户端证书时必须同时设置 CA 证书文件", "A client certificate needs a CA certificate file too"},
    {"客户端证书和私钥文件必须同时设置", "The client certificate and private key files must be set together"},
    {"无法读取密码文件 %1：%2", "Cannot read the password file %1: %2"},
    {"密码文件 %1 不是普通文件", "The password file %1 is not a regular file"},
    {"密码文件 %1 的权限为 %2，除所有者外其他用户也能访问，已拒绝使用；请执行 chmod 600 %3 后再试",
     "The password file %1 has permissions %2, so users other than its owner can access it: refused; run "
     "chmod 600 %3 and try again"},
    {"密码文件 %1 太大（超过 %2 字节）", "The password file %1 is too large (over %2 bytes)"},
    {"密码文件 %1 的第一行是空的", "The first line of the password file %1 is empty"},
    {"无法读取CA 证书文件 %1：%2", "Cannot read the CA certificate file %1: %2"},
    {"无法读取客户端证书文件 %1：%2", "Cannot read the client certificate file %1: %2"},
    {"无法读取客户端私钥文件 %1：%2", "Cannot read the client private key file %1: %2"},
    {"CA 证书文件 %1 不是普通文件", "The CA certificate file %1 is not a regular file"},
    {"客户端证书文件 %1 不是普通文件", "The client certificate file %1 is not a regular file"},
    {"客户端私钥文件 %1 不是普通文件", "The client private key file %1 is not a regular file"},
    {"文件不存在", "File not found"},
    {"没有读取权限", "No read permission"},
    {"这是一个文件夹", "This is a folder"},

    // MQTT connection: refusals, failures and their reasons.
    {"已连接到 MQTT 服务器 %1", "Connected to the MQTT broker %1"},
    {"已连接到 MQTT 服务器 %1（TLS）", "Connected to the MQTT broker %1 (TLS)"},
    {"已连接到 MQTT 服务器 %1，用户 %2", "Connected to the MQTT broker %1 as user %2"},
    {"已连接到 MQTT 服务器 %1（TLS），用户 %2", "Connected to the MQTT broker %1 (TLS) as user %2"},
    {"连接 MQTT 服务器 %1 超时", "Connecting to the MQTT broker %1 timed out"},
    {"无法连接到 MQTT 服务器 %1：%2", "Cannot connect to the MQTT broker %1: %2"},
    {"与 MQTT 服务器 %1 的连接断开：%2", "Connection to the MQTT broker %1 lost: %2"},
    {"MQTT 服务器 %1 拒绝连接：%2", "The MQTT broker %1 refused the connection: %2"},
    {"与 MQTT 服务器 %1 的 TLS 握手失败", "TLS handshake with the MQTT broker %1 failed"},
    {"与 MQTT 服务器 %1 的 TLS 握手失败：%2", "TLS handshake with the MQTT broker %1 failed: %2"},
    {"连接被拒绝（服务器未运行或端口不对）", "Connection refused (broker not running or wrong port)"},
    {"连接超时", "Connection timed out"},
    {"网络不可达", "Network unreachable"},
    {"连接被对方复位", "Connection reset by the broker"},
    {"连接已被对方关闭", "Connection closed by the broker"},
    {"连接已关闭", "Connection closed"},
    {"服务器长时间没有应答", "The broker has not answered for too long"},
    {"无法解析服务器地址", "Cannot resolve the broker address"},
    {"服务器不支持该协议版本", "The broker does not support this protocol version"},
    {"客户端标识被拒绝", "Client identifier rejected"},
    {"服务器暂不可用", "Broker unavailable"},
    {"用户名或密码错误", "Wrong user name or password"},
    {"用户名或密码错误，或该用户未获授权", "Wrong user name or password, or the user is not authorised"},
    {"服务器拒绝连接（代码 %1）", "The broker refused the connection (code %1)"},
    {"无法创建 MQTT 客户端（客户端标识无效或内存不足）",
     "Cannot create the MQTT client (invalid client identifier or out of memory)"},
    {"用户名无效", "Invalid user name"},
    {"遗嘱消息的主题无效：%1", "Invalid topic for the last will message: %1"},
    {"TLS 设置无效（CA 证书、客户端证书或私钥文件无法使用）",
     "Invalid TLS settings (the CA certificate, client certificate or private key file cannot be used)"},
    {"已断开", "Disconnected"},

    // MQTT publisher: the queue file, its log lines and the status line's indicator.
    {"无法打开消息缓存文件 %1：%2", "Cannot open the queue file %1: %2"},
    {"无法使用消息缓存文件 %1：%2", "Cannot use the queue file %1: %2"},
    {"消息缓存文件 %1 正被另一个程序使用", "The queue file %1 is in use by another program"},
    {"内存不足", "Out of memory"},
    {"MQTT 消息缓存文件写入失败：%1", "Writing the MQTT queue file failed: %1"},
    {"MQTT 消息缓存文件读取失败：%1", "Reading the MQTT queue file failed: %1"},
    {"已连接到 MQTT 服务器 %1，补发缓存的 %2 条消息",
     "Connected to the MQTT broker %1, sending %2 queued message(s)"},
    {"缓存的 MQTT 消息已全部补发", "All queued MQTT messages were sent"},
    {"%1；消息暂存到磁盘，%2 秒后重试", "%1; messages are kept on disk, retrying in %2 s"},
    {"MQTT 发布已停止，%1 条消息留在缓存中，下次启动时补发",
     "MQTT publishing stopped; %1 message(s) stay in the queue file and are sent at the next start"},
    {"MQTT 消息缓存已满（上限 %1 条），丢弃了最早的 %2 条消息",
     "MQTT queue file full (limit %1 messages): dropped the %2 oldest message(s)"},
    {"MQTT 发布跟不上采集，丢弃了 %1 条更新",
     "MQTT publishing cannot keep up with acquisition: dropped %1 update(s)"},
    {"MQTT 未启用", "MQTT off"},
    {"MQTT 正在连接", "MQTT connecting"},
    {"MQTT 已连接", "MQTT connected"},
    {"MQTT 未连接", "MQTT not connected"},
    {"MQTT 登录被拒绝", "MQTT login refused"},
    {"MQTT TLS 失败", "MQTT TLS failed"},
    {"MQTT 正在连接（缓存 %1 条）", "MQTT connecting (%1 queued)"},
    {"MQTT 已连接（缓存 %1 条）", "MQTT connected (%1 queued)"},
    {"MQTT 未连接（缓存 %1 条）", "MQTT not connected (%1 queued)"},
    {"MQTT 登录被拒绝（缓存 %1 条）", "MQTT login refused (%1 queued)"},
    {"MQTT TLS 失败（缓存 %1 条）", "MQTT TLS failed (%1 queued)"},

    // velmora-cli poll --record and ingest (tools/): the plant database side.
    {"记录历史数据：%1", "Recording history into %1"},
    {"已连接到 MQTT 服务器 %1，订阅 %2（继续原有会话）",
     "Connected to the MQTT broker %1, subscribed to %2 (session resumed)"},
    {"已连接到 MQTT 服务器 %1，订阅 %2（新会话）",
     "Connected to the MQTT broker %1, subscribed to %2 (new session)"},
    {"%1；%2 秒后重试", "%1; retrying in %2 s"},
    {"跳过无法识别的消息（主题 %1）：%2", "Skipped an unrecognised message (topic %1): %2"},
    {"已连接到 PostgreSQL", "Connected to PostgreSQL"},
    {"已连接到 PostgreSQL（TimescaleDB 超表）", "Connected to PostgreSQL (TimescaleDB hypertables)"},
    {"无法连接到 PostgreSQL：%1", "Cannot connect to PostgreSQL: %1"},
    {"无法建立 PostgreSQL 数据表：%1", "Cannot create the PostgreSQL tables: %1"},
    {"没有 PostgreSQL 连接", "No PostgreSQL connection"},
    {"PostgreSQL 连接中断：%1；暂停接收，已收到的消息留在内存中，稍后补写",
     "PostgreSQL connection lost: %1; receiving paused, the messages received are kept in memory and written "
     "later"},
    {"PostgreSQL 拒绝写入 %1 条消息：%2", "PostgreSQL refused to write %1 message(s): %2"},
    {"%1 条已收到的消息未能写入 PostgreSQL", "%1 received message(s) could not be written to PostgreSQL"},
    {"已收到 %1 条消息，写入读数 %2 条、状态 %3 条、报警 %4 条、设备列表 %5 条；无法识别 %6 条",
     "Received %1 message(s); written: %2 reading(s), %3 state(s), %4 alarm(s), %5 device list(s); %6 "
     "unrecognised"},

    // Notifications: the messages people receive, the channels' refusals and failures, the
    // delivery log's reasons.
    {"报警：%1，%2，%3", "Alarm: %1, %2, %3"},
    {"报警解除：%1，%2，%3", "Alarm cleared: %1, %2, %3"},
    {"数值 %1，限值 %2", "Value %1, limit %2"},
    {"报警持续 %1 秒", "The alarm lasted %1 s"},
    {"原因：%1", "Reason: %1"},
    {"通讯中断：%1", "Communication lost: %1"},
    {"通讯恢复：%1", "Communication restored: %1"},
    {"中断 %1 秒", "Interrupted for %1 s"},
    {"采集已停止", "Acquisition has stopped"},
    {"历史记录已停止", "Recording has stopped"},
    {"测试通知", "Test notification"},
    {"这是一条测试通知，收到即说明通知渠道可用。",
     "This is a test notification: receiving it shows that the channel works."},
    {"通知过多，暂停发送", "Too many notifications, sending paused"},
    {"一小时内已发送 %1 条通知，达到上限；%2 之前的其余事件不再通知，只记入通知日志",
     "%1 notification(s) sent within an hour, the limit; further events until %2 are only written to the "
     "delivery log"},
    {"设备编号：%1", "Device ID: %1"},
    {"时间：%1", "Time: %1"},
    {"站点：%1", "Station: %1"},
    {"电子邮件", "E-mail"},
    {"企业微信", "WeCom"},
    {"钉钉", "DingTalk"},
    {"企业微信机器人", "WeCom robot"},
    {"钉钉机器人", "DingTalk robot"},
    {"%1 地址无效：必须以 http:// 或 https:// 开头", "Invalid %1 address: it must start with http:// or https://"},
    {"%1 的密钥只能通过 https 发送（本机地址除外）", "The key of %1 may only be sent over https (except to this machine)"},
    {"SMTP 登录必须使用 STARTTLS 或 TLS（本机地址除外）",
     "An SMTP login needs STARTTLS or TLS (except to this machine)"},
    {"设置了 SMTP 密码文件，但没有设置用户名", "An SMTP password file is set but no user name"},
    {"设置了 SMTP 服务器，但没有设置收件人", "An SMTP server is set but no recipient"},
    {"收件人地址无效：%1", "Invalid recipient address: %1"},
    {"发件人地址无效：%1", "Invalid sender address: %1"},
    {"HTTP 状态 %1", "HTTP status %1"},
    {"机器人返回错误 %1：%2", "The robot answered with error %1: %2"},
    {"无法初始化网络传输", "Cannot initialise the network transfer"},
    {"已取消", "Cancelled"},
    {"超时未完成", "Timed out"},
    {"无法连接", "Cannot connect"},
    {"登录被拒绝", "Login refused"},
    {"没有设置任何通知渠道", "No notification channel is set"},
    {"通知已启用，但没有设置任何通知渠道", "Notifications are on but no channel is set"},
    {"通知发送失败（%1）：%2：%3", "Notification not sent (%1): %2: %3"},
    {"无法记录通知日志：%1", "Cannot write the notification log: %1"},
    {"通知：设备状态来得太快，已丢弃 %1 条", "Notifications: device states come too fast, %1 dropped"},
    {"通知队列已满，未发送", "Notification queue full, not sent"},
    {"停止时尚未发送", "Not yet sent when stopping"},
    {"停止时尚未发送：%1", "Not yet sent when stopping: %1"},
    {"冷却时间内，不重复通知", "Within the cool-down, not repeated"},
    {"已达到每小时通知上限", "Hourly notification limit reached"},
    {"报警持续时间不足，未通知", "The alarm did not last long enough, not notified"},
    {"对应的报警未通知", "Its alarm was not notified"},
    {"%1：已发送", "%1: sent"},
    {"%1：发送失败：%2", "%1: not sent: %2"},
    {"通知未启用（[Notify] Enabled=0）", "Notifications are off ([Notify] Enabled=0)"},
};

// A value inside a message may be a message itself, but not without end. A list of parts joined
// by "；" (the changes of a device's settings, one per key) nests one level per part.
constexpr int kMaxDepth = 256;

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
