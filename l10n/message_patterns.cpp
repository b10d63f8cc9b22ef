/*
 * Translates the core's Chinese messages into English by pattern. Each kPatterns row pairs a
 * Chinese text, which may hold numbered placeholders %1 to %9, with its English text. The rows are
 * compiled once into literal pieces. A message is matched against every row, the matching row with
 * the most literal bytes wins, and its English text is filled with the placeholder values, each
 * value translated again in the same way up to kMaxDepth levels deep. A process-wide atomic holds
 * the language the one-argument TranslateMessage uses; with Chinese, text passes through as it is.
 */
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
    // alarm texts (one bit each, shown where no column names the quantity; the realtime list's
    // status column is as wide as a current and a voltage alarm together need).
    {"采集模块", "Module"},
    {"通道%1", "Channel %1"},
    {"以太网", "Ethernet"},
    {"电流超下限", "Current low"},
    {"电流超上限", "Current high"},
    {"电压超下限", "Voltage low"},
    {"电压超上限", "Voltage high"},

    // Serial ports and sockets.
    {"串口号无效", "Invalid COM port number"},
    {"打开COM%1失败", "Failed to open COM%1"},
    {"打开COM%1失败：串口不存在（%2）", "Failed to open COM%1: the port does not exist (%2)"},
    {"打开COM%1失败：没有权限打开 %2；请把运行本程序的用户加入 dialout 组（sudo usermod -aG dialout "
     "用户名），重新登录后生效",
     "Failed to open COM%1: no permission to open %2; add the user that runs the program to the dialout "
     "group (sudo usermod -aG dialout USER) and log in again"},
    {"打开COM%1失败：串口已被其他程序占用（%2）", "Failed to open COM%1: the port is in use by another program (%2)"},
    {"打开COM%1失败：%2（%3）", "Failed to open COM%1: %2 (%3)"},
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

    // velmora-cli: the usage, options and exit statuses of --help, its argument checks, and the
    // events a headless poll prints. Each command's texts together; every command's --help is
    // complete in both languages.
    {"未知型号“%1”，可用的型号：%2", "unknown model '%1'; the models are: %2"},
    {"--tcp 需要 主机:端口（IPv4 地址或主机名），而不是“%1”",
     "--tcp needs HOST:PORT (an IPv4 address or a host name), not '%1'"},
    {"--tcp 的端口必须是 1 到 65535，而不是 %1", "--tcp needs a port from 1 to 65535, not %1"},
    {"无法解析主机名 %1：%2", "Cannot resolve the host name %1: %2"},
    {"配置文件不存在：%1", "The configuration file does not exist: %1"},
    {"配置文件无法打开：%1（%2）", "The configuration file cannot be opened: %1 (%2)"},
    {"对 CONFIG.ini 中启用的设备运行采集，运行 N 秒或直到收到 SIGINT 或 SIGTERM。\n"
     "每个事件打印一行：开始和停止、链路的日志（启动、中断、重新打开；链路持续不可用时只打印一次）、\n"
     "链路恢复、设备上线和离线、报警产生和解除，以及记录和发布的状态；每次读数一行只在 --readings 时打印。\n",
     "Runs acquisition on the enabled devices of CONFIG.ini for N seconds or until SIGINT or SIGTERM.\n"
     "It prints one line per event: start and stop, the links' log lines (started, lost, reopened; a link\n"
     "that stays unavailable once), a link restored, devices online and offline, alarms raised and cleared,\n"
     "and the recorder's and publisher's state; a line per reading only with --readings.\n"},
    {"运行结束（时间到或收到 SIGINT、SIGTERM）", "the run ended (its time was up, or SIGINT or SIGTERM)"},
    {"配置无法使用（无法载入或没有启用的设备）",
     "the configuration cannot be used (it does not load, or no device is enabled)"},
    {"站点的配置文件", "the station's configuration file"},
    {"运行 N 秒后停止（默认一直运行到 SIGINT 或 SIGTERM）",
     "stop after N seconds (default: run until SIGINT or SIGTERM)"},
    {"每行输出一个 JSON 对象（type 为 event、log、update 或 stats）",
     "print one JSON object per line (type event, log, update or stats)"},
    {"每次读数也打印一行（设备、状态、消息、数值）",
     "also print a line per reading (device, status, message, values)"},
    {"开始采集，共 %1 台设备", "Acquisition started with %1 device(s)"},
    {"停止采集", "Acquisition stopped"},
    {"设备上线：%1", "Device online: %1"},
    {"设备离线：%1：%2", "Device offline: %1: %2"},
    {"报警产生：%1 通道%2 %3 %4（限值 %5）", "Alarm raised: %1 channel %2 %3 %4 (limit %5)"},
    {"报警解除：%1 通道%2 %3", "Alarm cleared: %1 channel %2 %3"},
    {"链路恢复：%1", "Link restored: %1"},
    {"按程序启动时的方式载入配置文件并报告结果（状态、消息、设备）；文件只读不写。\n"
     "文件不存在是错误（窗口启动时则以空配置开始）。\n",
     "Loads a configuration file the way the program does at start-up and reports what it found\n"
     "(status, message, devices); the file is only read. A missing file is an error (the window\n"
     "starts with an empty configuration instead).\n"},
    {"LoadOk：配置完好", "LoadOk: the configuration is sound"},
    {"LoadFailed：文件不存在、无法读取或已损坏", "LoadFailed: the file is missing, unreadable or damaged"},
    {"LoadPartial：载入了，但跳过了部分内容或修复了重复的编号",
     "LoadPartial: loaded, but parts were skipped or duplicate ids repaired"},
    {"要检查的配置文件", "the configuration file to check"},
    {"输出一个 JSON 对象（status、message、devices）", "print one JSON object (status, message, devices)"},
    {"读取一台模块的全部通道一次并列出数值，如同设备编辑器的通讯测试。\n",
     "Reads every channel of one module once and lists the values, as the device editor's\n"
     "communication test does.\n"},
    {"已读取", "read"},
    {"读取失败（消息在标准错误上；--json 时在输出的 message 里）",
     "the read failed (the message on standard error; with --json in the output's message)"},
    {"以太网模块或网关：IPv4 地址或主机名，端口 1 到 65535",
     "Ethernet module or gateway: an IPv4 address or a host name, port 1 to 65535"},
    {"RS485 串口号（COMn，1 到 256）", "RS485 serial port number (COMn, 1 to 256)"},
    {"串口波特率（默认 9600）", "serial baud rate (default 9600)"},
    {"串口数据格式：N,8,1（默认）、E,8,1、O,8,1 或 N,8,2",
     "serial line format: N,8,1 (default), E,8,1, O,8,1 or N,8,2"},
    {"从站地址，1 到 247", "slave address, 1 to 247"},
    {"型号名称（不分大小写，如 QX-16C-R1）", "model name (any case, such as QX-16C-R1)"},
    {"型号编号（0 到 15）", "model id (0 to 15)"},
    {"输出一个 JSON 对象", "print one JSON object"},
    {"成功", "success"},
    {"失败（原因在标准错误上）", "failure (the reason on standard error)"},
    {"选项：", "Options:"},
    {"消息和列表的语言（默认 zh_CN；--help 默认随区域设置）",
     "language of messages and listings (default zh_CN; --help follows the "
     "locale)"},
    {"退出状态：", "Exit status:"},
    {"参数错误（用法打印在标准错误上）", "bad arguments (the usage on standard error)"},
    {"显示本帮助并退出", "show this help and exit"},
    {"命令：", "Commands:"},
    {"每个命令都接受 --lang zh_CN|en：消息和列表的语言（默认 zh_CN）。\n",
     "Every command takes --lang zh_CN|en: the language of messages and listings (default zh_CN).\n"},
    {"退出状态：0 成功，1 失败，2 参数错误，3 完成但有保留（check-config：配置修复后载入）；\n"
     "各命令的 --help 列出它的退出状态。\n",
     "Exit status: 0 success, 1 failure, 2 bad arguments, 3 done with reservations (check-config:\n"
     "the configuration loaded with repairs); each command's --help lists its own.\n"},
    {"未知命令", "unknown command"},
    // What the build holds (--version) and a command of a part left out of it.
    {"本版本的功能：", "Features of this build:"},
    {"%1：有", "%1: included"},
    {"%1：此版本不含", "%1: not available in this build"},
    {"命令 '%1' 在此版本中不可用（不含%2）", "command '%1' is not available in this build (no %2)"},
    {"报表", "reports"},
    {"通知", "notifications"},
    {"PostgreSQL 导入", "PostgreSQL import"},
    {"Modbus 服务器", "Modbus server"},
    {"--publish 按 [Mqtt] 发布到 MQTT 服务器（如同窗口），消息缓存文件 VelmoraOutbox.db "
     "与历史数据库放在同一文件夹；\n"
     "[Mqtt] 未启用、没有服务器地址或设置被拒绝时，采集和记录照常进行，不发布，原因打印一次。\n",
     "--publish publishes to the MQTT broker of [Mqtt] as the window does; its queue file VelmoraOutbox.db\n"
     "is kept in the folder of the history database. With [Mqtt] switched off, without a broker address or\n"
     "with settings the publisher refuses, acquisition and recording go on without publishing; the reason\n"
     "is printed once.\n"},
    {"发布到配置中 [Mqtt] 的 MQTT 服务器", "publish to the MQTT broker of the configuration's [Mqtt]"},
    {"未发布：配置的 [Mqtt] 未启用（Enabled=0），只采集和记录",
     "Not publishing: [Mqtt] of the configuration is switched off (Enabled=0); acquiring and recording only"},
    {"未发布：配置的 [Mqtt] 没有服务器地址（Host），只采集和记录",
     "Not publishing: [Mqtt] of the configuration names no broker (Host); acquiring and recording only"},
    {"未发布：%1；只采集和记录", "Not publishing: %1; acquiring and recording only"},
    {"--record 把运行记录到 CONFIG.ini 的 [History] 所指的历史数据库（不论其 Enabled），如同窗口；\n"
     "记录的通知（开始、停止及原因、恢复）打印在标准错误上。\n",
     "--record records the run into the history database of CONFIG.ini's [History] (whatever its\n"
     "Enabled says), as the window does; notices about recording (started, stopped and why, resumed)\n"
     "go to standard error.\n"},
    {"记录到配置中 [History] 的历史数据库",
     "record into the history database of the configuration's [History]"},
    {"--stats 按设备统计自开始以来的请求、正常应答、超时、CRC 或帧错误、异常应答、链路故障、重连、\n"
     "响应时间和可用率。与 --json --readings 同用时每条读数带有 responseMs、errorClass 和该设备至今的统计\n"
     "（\"stats\"）；结束时每台设备打印一行汇总（--json 时为 type 为 \"stats\" 的 JSON 对象）。\n",
     "--stats counts per device since the start: requests, good replies, time-outs, CRC or frame errors,\n"
     "exceptions, link failures, reconnects, response times and availability. With --json --readings\n"
     "every update carries responseMs, errorClass and the device's figures so far (\"stats\"); at the end\n"
     "one summary line per device follows (a JSON object of type \"stats\" with --json).\n"},
    {"每台设备的通讯统计（在读数中和结束时）",
     "communication figures per device (in the readings and at the end)"},
    {"读取站点的历史数据库：CONFIG.ini 指定站点（其 [History] Path，或与它同一文件夹的 "
     "VelmoraHistory.db），\n"
     "FILE.db 即数据库本身。只读不写。T 为 ISO 8601 时间（2026-12-15T08:00，没有 Z 或 +08:00 之类的偏移时为\n"
     "本地时间）或相对于现在（-2h、-7d、-30m、now）。默认为最近 24 小时。\n",
     "Reads the history database of a station: CONFIG.ini names the station (its [History] Path, or\n"
     "VelmoraHistory.db beside it), FILE.db the database itself. Nothing is written. T is ISO 8601\n"
     "(2026-12-15T08:00, local time unless it has an offset such as Z or +08:00) or relative to now\n"
     "(-2h, -7d, -30m, now). Default: the last 24 hours.\n"},
    {"只给 --to 时为其前 24 小时。--from 晚于 --to 是错误。\n"
     "--every 取整分钟（1m、15m、1h）或整天（1d、7d），按本地时钟分段导出分钟汇总值：一天从本地\n"
     "零点到下一个本地零点（时钟调整的那天为 23 或 25 小时），一小时从本地整点开始。\n"
     "--utc 以 UTC 读写所有时间，并按 UTC 分段。\n",
     "With only --to, the 24 hours before it. --from after --to is an error.\n"
     "--every takes whole minutes (1m, 15m, 1h) or whole days (1d, 7d) and exports minute\n"
     "aggregates in buckets on the local clock: a day runs from local midnight to local midnight\n"
     "(23 or 25 hours when the clock changes), an hour from a full local hour.\n"
     "--utc reads and writes every time in UTC and aligns the buckets to UTC.\n"},
    {"以 UTC 读写时间，并按 UTC 分段", "read and write times in UTC and align the buckets to UTC"},
    {"数据库无法读取", "the database could not be read"},
    {"参数错误：也包括未知设备、无效时间、数据库文件不存在",
     "bad arguments, also an unknown device, a bad time or a missing database file"},
    {"CONFIG.ini 或 FILE.db", "CONFIG.ini or FILE.db"},
    {"起始时间 T（默认 24 小时前）", "start time T (default: 24 hours ago)"},
    {"结束时间 T（默认现在）", "end time T (default: now)"},
    {"列出有历史记录的设备", "list the devices with history"},
    {"输出格式：text（默认）、csv 或 json", "output format: text (default), csv or json"},
    {"导出一台设备的读数", "export the readings of one device"},
    {"按整分钟汇总（1m、15m、1h、1d），导出分钟汇总值",
     "whole minutes per row (1m, 15m, 1h, 1d): export minute aggregates"},
    {"输出格式：csv（默认）或 json", "output format: csv (default) or json"},
    {"列出事件（报警、上线离线、链路、配置、采集、记录中断）",
     "list events (alarms, online and offline, links, configuration, acquisition, recording gaps)"},
    {"只列出这台设备的事件", "only the events of this device"},
    {"只列出这些种类，用逗号分隔", "only these kinds, separated by commas"},
    {"以 QoS 1 和持久会话订阅（客户端标识默认 velmora-ingest），把读数、设备状态、报警事件和设备列表\n"
     "写入 PostgreSQL（模式 velmora）。多个 ingest 进程用 --share GROUP "
     "分担消息流。密码文件只能由其所有者读取。\n"
     "运行到收到 SIGINT 或 SIGTERM 为止。\n",
     "Subscribes at QoS 1 with a persistent session (client id, default velmora-ingest) and writes\n"
     "readings, device states, alarm events and device lists into PostgreSQL (schema velmora).\n"
     "Several ingest processes share the stream with --share GROUP. The password file must be\n"
     "readable by its owner only. Runs until SIGINT or SIGTERM.\n"},
    {"收到 SIGINT 或 SIGTERM 后正常结束", "ended by SIGINT or SIGTERM"},
    {"无法开始（例如密码文件无法读取）",
     "it could not start (a password file that cannot be read, for example)"},
    {"MQTT 服务器：主机:端口", "MQTT broker: HOST:PORT"},
    {"订阅的主题过滤器（默认 velmora/#）", "topic filter to subscribe to (default velmora/#)"},
    {"共享订阅组：同组的进程分担消息",
     "shared subscription group: the processes of a group share the messages"},
    {"MQTT 客户端标识（默认 velmora-ingest）", "MQTT client id (default velmora-ingest)"},
    {"MQTT 用户名", "MQTT user name"},
    {"含密码的文件（第一行），只能由所有者读取",
     "file holding the password (first line), readable by its owner only"},
    {"CA 证书文件：以 TLS 连接", "CA certificate file: connect with TLS"},
    {"客户端证书文件（与 --key 同用）", "client certificate file (with --key)"},
    {"客户端私钥文件（与 --cert 同用）", "client key file (with --cert)"},
    {"PostgreSQL 连接字符串（libpq conninfo）", "PostgreSQL connection string (libpq conninfo)"},
    {"一批最多写入的行数（默认 20000）", "rows per written batch at most (default 20000)"},
    {"读数保留的天数（TimescaleDB，默认 730）", "days readings are kept (TimescaleDB, default 730)"},
    {"读数在多少天后压缩（TimescaleDB，默认 7）",
     "days after which readings are compressed (TimescaleDB, default 7)"},

    // velmora --help, answered without a window.
    {"用法：velmora [Qt 选项，例如 -platform offscreen]\n"
     "       velmora --help | --version\n"
     "打开采集模块监测窗口：通过 Modbus RTU（RS485）和 Modbus TCP 轮询采集模块，实时显示每个通道的电流和电压，\n"
     "标出设备在线或离线，数值超限时报警，并记录历史数据。窗口的语言随区域设置（LANG），或由配置文件\n"
     "[App] Language 指定。没有图形显示时用 velmora-cli（见 velmora-cli --help）。\n"
     "退出状态：0 窗口正常关闭，1 无法启动。\n",
     "usage: velmora [Qt options, such as -platform offscreen]\n"
     "       velmora --help | --version\n"
     "Opens the monitoring window: polls acquisition modules over Modbus RTU (RS485) and Modbus TCP, shows\n"
     "every channel's current and voltage live, marks devices online or offline, raises alarms when a value\n"
     "leaves its limits and records the history. The window's language follows the locale (LANG) unless the\n"
     "configuration's [App] Language sets it. Without a display use velmora-cli (see velmora-cli --help).\n"
     "Exit status: 0 the window was closed, 1 it could not start.\n"},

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
    {"历史数据库未打开", "The history database is not open"},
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

    // Reports: titles, header lines, table and column names (units in brackets), messages.
    {"日报表 %1", "Daily report %1"},
    {"月报表 %1", "Monthly report %1"},
    {"报表 %1", "Report %1"},
    {"站点：%1", "Station: %1"},
    {"时段：%1 至 %2", "Period: %1 to %2"},
    {"时区：%1", "Time zone: %1"},
    {"生成时间：%1", "Created: %1"},
    {"第 %1 页，共 %2 页", "Page %1 of %2"},
    {"（续）", "(continued)"},
    {"汇总", "Summary"},
    {"项目", "Item"},
    {"数值", "Value"},
    {"设备数", "Devices"},
    {"通道数", "Channels"},
    {"平均可用率 (%)", "Mean availability (%)"},
    {"设备", "Devices"},
    {"设备可用率与离线", "Device availability and downtime"},
    {"设备编号", "Device ID"},
    {"设备名称", "Device name"},
    {"型号", "Model"},
    {"采集运行时间 (h)", "Acquisition time (h)"},
    {"在线时间 (h)", "Online time (h)"},
    {"可用率 (%)", "Availability (%)"},
    {"离线次数", "Offline periods"},
    {"停机时间 (h)", "Downtime (h)"},
    {"成功读取次数", "Successful reads"},
    {"读取失败次数", "Failed reads"},
    {"报警次数", "Alarms"},
    {"离线记录", "Offline periods"},
    {"离线时段", "Offline periods"},
    {"开始时间", "Start"},
    {"结束时间", "End"},
    {"时长 (h)", "Duration (h)"},
    {"原因", "Reason"},
    {"未结束", "ongoing"},
    {"通道统计", "Channels"},
    {"通道号", "Channel No."},
    {"通道名称", "Channel name"},
    {"电流最小值 (A)", "Current min (A)"},
    {"电流最小值时间", "Current min time"},
    {"电流平均值 (A)", "Current mean (A)"},
    {"电流最大值 (A)", "Current max (A)"},
    {"电流最大值时间", "Current max time"},
    {"电流下限 (A)", "Current low limit (A)"},
    {"电流低于下限时间 (h)", "Current below low limit (h)"},
    {"电流上限 (A)", "Current high limit (A)"},
    {"电流高于上限时间 (h)", "Current above high limit (h)"},
    {"电流报警次数", "Current alarms"},
    {"电压最小值 (V)", "Voltage min (V)"},
    {"电压最小值时间", "Voltage min time"},
    {"电压平均值 (V)", "Voltage mean (V)"},
    {"电压最大值 (V)", "Voltage max (V)"},
    {"电压最大值时间", "Voltage max time"},
    {"电压下限 (V)", "Voltage low limit (V)"},
    {"电压低于下限时间 (h)", "Voltage below low limit (h)"},
    {"电压上限 (V)", "Voltage high limit (V)"},
    {"电压高于上限时间 (h)", "Voltage above high limit (h)"},
    {"电压报警次数", "Voltage alarms"},
    {"通道%1 电流", "Ch%1 current"},
    {"通道%1 电压", "Ch%1 voltage"},
    {"通道%1 电流每小时平均值、最小值、最大值 (A)", "Channel %1 current per hour: mean, min, max (A)"},
    {"通道%1 电压每小时平均值、最小值、最大值 (V)", "Channel %1 voltage per hour: mean, min, max (V)"},
    {"统计", "Figure"},
    {"平均", "Mean"},
    {"最小", "Min"},
    {"最大", "Max"},
    {"无法写入报表文件：%1", "Cannot write the report file: %1"},
    {"%1 (h:mm:ss)", "%1 (h:mm:ss)"},
    {"采集运行时间 (h:mm:ss)", "Acquisition time (h:mm:ss)"},
    {"停机时间 (h:mm:ss)", "Downtime (h:mm:ss)"},
    {"采集运行时间", "Acquisition time"},
    {"在线时间", "Online time"},
    {"停机时间", "Downtime"},
    {"时长", "Duration"},
    {"电流低于下限时间", "Current below low limit"},
    {"电流高于上限时间", "Current above high limit"},
    {"电压低于下限时间", "Voltage below low limit"},
    {"电压高于上限时间", "Voltage above high limit"},
    {"越限记录", "Limit events"},
    {"越限与报警记录", "Limit exceedances and alarms"},
    {"报警", "Alarm"},
    {"峰值", "Peak"},
    {"限值", "Limit"},
    {"单位", "Unit"},
    {"编制", "Prepared by"},
    {"审核", "Checked by"},
    {"批准", "Approved by"},
    {"备注", "Remarks"},
    {"日期", "Date"},
    {"%1 每小时平均值及最小值—最大值范围", "%1: hourly mean with its min–max band"},
    {"%1 每日平均值及最小值—最大值范围", "%1: daily mean with its min–max band"},
    {"历史数据库 %1：%2", "History database %1: %2"},
    {"[Report] Formats：本程序未带 PDF 功能，不生成 pdf",
     "[Report] Formats: this program was built without PDF pages and writes no pdf"},
    {"[Report] Formats：未知格式 %1（可用 xlsx、pdf、csv）",
     "[Report] Formats: unknown format %1 (known: xlsx, pdf, csv)"},
    {"输出文件是报表的来源，不能覆盖：%1", "The output file is the report's source and is not replaced: %1"},
    {"输出文件已存在且不是本程序写的报表，不覆盖：%1",
     "The output file exists and is not a report this program wrote; it is not replaced: %1"},
    {"每页和每个工作表上方的标题（工厂或公司），缺省为 [Report] Title",
     "the title above every page and sheet (plant or company); default: [Report] Title"},
    {"参数错误，也包括未知设备、文件不存在、输出文件是数据库或配置等非报表文件",
     "bad arguments, also an unknown device, a missing file, or an output file that is the database, the "
     "configuration or another file that is not a report"},
    // velmora-cli report --help.
    {"生成一个站点在一天、一个月或一段时间内的报表：每台设备的可用率、离线时段和停机时间，\n"
     "每个通道电流和电压的最小值（及其时间）、平均值、最大值，超出上下限的时间和报警次数；\n"
     "日报表另有每个通道每小时的平均值、最小值和最大值。时间按本地时间：一天从午夜到午夜。\n"
     "CONFIG.ini 指定站点（其 [History] Path，或同目录的 VelmoraHistory.db），FILE.db 即数据库本身；\n"
     "不写入数据库。T 为 ISO 8601（2026-12-15T08:00，无时区时为本地时间）或相对现在（-2h、-7d）。\n"
     "--device 可重复，缺省为该时段的所有设备。--format：xlsx（Excel 工作簿）、pdf、csv 或 json。\n",
     "Makes the report of a station for a day, a month or a time range: per device the availability,\n"
     "offline periods and downtime; per channel the minimum (with its time), mean and maximum of current\n"
     "and voltage, the time beyond each limit and the number of alarms; a day report also has each\n"
     "channel's mean, minimum and maximum per hour. Local time: a day runs from midnight to midnight.\n"
     "CONFIG.ini names the station (its [History] Path, or VelmoraHistory.db beside it), FILE.db the\n"
     "database itself; nothing is written to it. T is ISO 8601 (2026-12-15T08:00, local time without an\n"
     "offset) or relative to now (-2h, -7d). --device may be repeated; default: every device of the period.\n"
     "--format: xlsx (Excel workbook), pdf, csv or json.\n"},
    {"数据库无法读取或文件无法写入", "the database could not be read or the file not written"},
    {"报表日期 YYYY-MM-DD（本地时间的一天）", "report day YYYY-MM-DD (a local day)"},
    {"报表月份 YYYY-MM", "report month YYYY-MM"},
    {"时段的开始 T", "start of the period T"},
    {"时段的结束 T", "end of the period T"},
    {"只报告这台设备（可重复）", "report only this device (may be repeated)"},
    {"格式：xlsx、pdf、csv 或 json", "format: xlsx, pdf, csv or json"},
    {"输出文件", "output file"},
    {"同时通知配置中 [Notify] 的通知渠道", "also notify the channels of [Notify] in the configuration"},
    {"无法写入报表文件：%1（%2）", "Cannot write the report file: %1 (%2)"},
    {"已生成报表：%1", "Report written: %1"},
    {"无法生成报表 %1：%2", "Cannot write the report %1: %2"},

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
    {"MQTT 服务器 %1 拒绝订阅 %2", "The MQTT broker %1 refused the subscription to %2"},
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
    {"此版本的 MQTT 库不支持 TLS", "This build's MQTT library does not support TLS"},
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
    {"本地缓存中有 %1 条消息待写入 PostgreSQL", "%1 message(s) in the local spool wait to be written to PostgreSQL"},
    {"跳过无法识别的消息（主题 %1）：%2；已存入 velmora.rejected",
     "Skipped an unrecognised message (topic %1): %2; kept in velmora.rejected"},
    {"PostgreSQL 拒收 %1 条消息，已存入 velmora.rejected：%2",
     "PostgreSQL refused %1 message(s), kept in velmora.rejected: %2"},
    {"PostgreSQL 连接中断：%1；消息暂存到本地缓存，稍后补写",
     "PostgreSQL connection lost: %1; the messages wait in the local spool and are written later"},
    {"PostgreSQL 拒绝写入 %1 条消息：%2；消息暂存到本地缓存，%3 秒后重试",
     "PostgreSQL refused to write %1 message(s): %2; they wait in the local spool, retrying in %3 s"},
    {"PostgreSQL 拒绝写入 %1 条消息：%2；%3 秒后重试", "PostgreSQL refused to write %1 message(s): %2; retrying in %3 s"},
    {"本地缓存已满（%1 条消息）；暂停接收，新消息留在 MQTT 服务器",
     "The local spool is full (%1 messages); receiving paused, new messages stay at the MQTT broker"},
    {"无法写入本地缓存：%1", "Cannot write the local spool: %1"},
    {"本地缓存中的消息已全部写入 PostgreSQL", "Every message of the local spool is written to PostgreSQL"},
    {"%1（前一分钟内同类情况另有 %2 次）", "%1 (%2 more like it in the last minute)"},
    {"已收到 %1 条消息，写入 %2 行，拒收 %3 条，暂存 %4 条，丢失 %5 条，最新读数延迟 %6 秒",
     "Received %1 message(s); written %2 row(s), rejected %3, spooled %4, lost %5; newest reading %6 s old"},
    {"站点 %1：读取 %2 条记录，新增读数 %3 行、设备状态 %4 行、报警事件 %5 行；拒收 %6 条",
     "Station %1: %2 record(s) read; new: %3 reading(s), %4 device state(s), %5 alarm event(s); %6 rejected"},
    // velmora-cli ingest: acknowledgement, database silence, oversized messages, MQTT protocol faults.
    {"PostgreSQL 已 %1 秒没有应答", "PostgreSQL has not answered for %1 s"},
    {"PostgreSQL 已 %1 秒没有应答；断开连接，消息暂存后重试",
     "PostgreSQL has not answered for %1 s; the connection is dropped, the messages wait and are written later"},
    {"%1 条未能写入的消息留在 MQTT 服务器，下次连接时重发",
     "%1 message(s) not written stay at the MQTT broker and come again on the next connection"},
    {"跳过过大的消息（主题 %1）：%2；已存入 velmora.rejected",
     "Skipped an oversized message (topic %1): %2; kept in velmora.rejected"},
    {"消息过大：%1 字节，上限 %2 字节", "message too large: %1 bytes, the limit is %2"},
    {"协议错误：%1", "protocol error: %1"},
    {"%1 在 CONNACK 之前", "%1 before CONNACK"},
    {"第二个 CONNACK", "a second CONNACK"},
    {"PUBLISH 的报文标识为 0", "PUBLISH with packet id 0"},
    {"意外的 %1", "unexpected %1"},
    {"%1 的标志位无效", "invalid flags in %1"},
    {"%1 过大", "%1 too large"},
    {"%1 格式错误", "malformed %1"},
    {"PUBLISH 格式错误", "malformed PUBLISH"},
    {"SUBACK 格式错误", "malformed SUBACK"},
    {"PUBLISH 在 CONNACK 之前", "PUBLISH before CONNACK"},
    {"意外的 QoS 2 PUBLISH", "unexpected QoS 2 PUBLISH"},
    {"CONNACK 长度错误", "CONNACK of a wrong length"},
    {"SUBACK 对应的 SUBSCRIBE 不存在", "SUBACK for no SUBSCRIBE"},
    {"剩余长度超过四个字节", "a remaining length of more than four bytes"},
    {"无法创建管道", "Cannot create a pipe"},
    {"更大的 MQTT 消息被跳过并存入 velmora.rejected（默认 1048576）",
     "larger MQTT messages are skipped and kept in velmora.rejected (default 1048576)"},
    // The help of velmora-cli ingest and backfill.
    {"以 QoS 1 和持久会话订阅（客户端标识默认 velmora-ingest），把读数、设备状态、报警事件和设备列表\n"
     "写入 PostgreSQL（模式 velmora）。PostgreSQL 无法保存的消息连同原因存入 velmora.rejected。\n"
     "PostgreSQL 无法连接或拒绝一切写入时，消息暂存在缓存文件 FILE 中（默认为数据文件夹中的\n"
     "ingest-客户端标识.spool），最多 --spool-messages 条（2000000）；缓存满时消息留在 MQTT 服务器。\n"
     "--share GROUP 以共享组订阅（见 SCALE-OUT.md）。密码文件只能由其所有者读取。\n"
     "运行到收到 SIGINT 或 SIGTERM 为止。状态（已收到、已写入、拒收、暂存、丢失、延迟）每 10 秒\n"
     "及收到 SIGUSR1 时写入日志；加 --json 时在标准输出上每行一个 JSON 对象。\n",
     "Subscribes at QoS 1 with a persistent session (client id, default velmora-ingest) and writes\n"
     "readings, device states, alarm events and device lists into PostgreSQL (schema velmora).\n"
     "A message PostgreSQL cannot store goes into velmora.rejected with the reason. While\n"
     "PostgreSQL is unreachable or refuses every write, messages wait in the spool FILE (default\n"
     "ingest-CLIENTID.spool in the data folder), at most --spool-messages (2000000); when it is\n"
     "full the broker keeps them. --share GROUP subscribes as a shared group (see SCALE-OUT.md).\n"
     "The password file must be readable by its owner only. Runs until SIGINT or SIGTERM.\n"
     "The status (received, written, rejected, spooled, lost, lag) is logged every 10 s and on\n"
     "SIGUSR1; with --json as one JSON object a line on standard output.\n"},
    {"无法开始（例如密码文件或缓存文件无法使用）", "could not start (for example the password file or the spool cannot be used)"},
    {"PostgreSQL 无法写入时暂存消息的缓存文件（默认为数据文件夹中的 ingest-客户端标识.spool）",
     "spool file for messages while PostgreSQL cannot be written (default: ingest-CLIENTID.spool in the data folder)"},
    {"缓存文件最多保存的消息数（默认 2000000）", "the most messages the spool keeps (default 2000000)"},
    {"状态以 JSON 输出，每行一个对象", "the status as JSON, one object a line"},
    {"把站点历史数据库中记录的读数、设备状态和报警事件写入工厂数据库（模式 velmora，与\n"
     "velmora-cli ingest 写入的相同），键与 ingest 相同：已有的行保持不变，再次运行不会新增任何行。\n"
     "CONFIG.ini 给出站点名（[Mqtt] Station，或主机名）和历史数据库；直接给出 HISTORY.db 时需要\n"
     "--station。T 为 ISO 8601（不带时区时为本地时间）或相对于现在（-2h、-7d）；默认为全部。\n"
     "输出新增的行数。\n",
     "Writes the readings, device states and alarm events a station recorded in its history database\n"
     "into the plant database (schema velmora, as velmora-cli ingest writes it), with the ingest's\n"
     "keys: rows already there are kept, so a second run adds nothing. CONFIG.ini names the station\n"
     "(its [Mqtt] Station, or the host name) and its history database; a HISTORY.db needs --station.\n"
     "T is ISO 8601 (local time unless it has an offset) or relative to now (-2h, -7d); default: all.\n"
     "Prints how many rows were new.\n"},
    {"历史数据库或工厂数据库无法使用", "the history or the plant database could not be used"},
    {"向 CONFIG.ini 的 [Notify] 中每个通知渠道（电子邮件、Webhook、企业微信和钉钉机器人）发送一条测试通知，\n"
     "不论其 Enabled 如何，并列出每个渠道的结果。密钥从各自的文件读取，与站点相同（只能由所有者读取）。\n",
     "Sends a test message to each notification channel of CONFIG.ini's [Notify] (e-mail, webhook,\n"
     "WeCom and DingTalk robots), whatever its Enabled says, and prints each channel's result.\n"
     "Secrets are read from their files as the station reads them (owner-only).\n"},
    {"每个渠道都已收下测试通知", "every channel took the test message"},
    {"有渠道发送失败，或没有可用的渠道", "a channel failed, or none can be used"},
    {"以 JSON 输出结果", "the results as JSON"},
    {"参数错误，也包括文件不存在", "bad arguments, also a missing file"},
    {"CONFIG.ini 或 HISTORY.db", "CONFIG.ini or HISTORY.db"},
    {"站点名（直接给出 HISTORY.db 时必需）", "station name (needed with a HISTORY.db)"},
    {"起始时间 T（默认为全部）", "start time T (default: everything)"},
    {"结束时间 T（默认为全部）", "end time T (default: everything)"},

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
    {"通知未启动：%1；只采集和记录", "Notifications not started: %1; acquiring and recording only"},
    {"超时未完成：服务器在规定时间内没有应答（%1）", "Timed out: the server did not answer in time (%1)"},
    {"无法连接：服务器拒绝连接或无法到达（%1）",
     "Cannot connect: the server refused the connection or cannot be reached (%1)"},
    {"无法连接：找不到服务器的地址（%1）", "Cannot connect: the server's address cannot be found (%1)"},
    {"服务器证书验证失败：证书不受信任、已过期或与地址不符（%1）",
     "The server's certificate failed verification: not trusted, expired or not for this address (%1)"},
    {"加密连接（TLS）建立失败（%1）", "The encrypted connection (TLS) could not be set up (%1)"},
    {"服务器不支持加密连接（STARTTLS），邮件未以明文发送（%1）",
     "The server does not offer encryption (STARTTLS); the mail was not sent in the clear (%1)"},
    {"登录被拒绝：用户名或密码不对（%1）", "Login refused: wrong user name or password (%1)"},
    {"连接中途断开，传输未完成（%1）", "The connection broke off before the transfer was complete (%1)"},
    {"服务器的应答无法识别（%1）", "The server's answer was not understood (%1)"},
    {"传输失败（%1）", "Transfer failed (%1)"},
    {"通知发送失败（%1）：%2：%3（此前一分钟内另有 %4 条发送失败，详见通知日志）",
     "Notification not sent (%1): %2: %3 (%4 more failed within the last minute, see the delivery log)"},
    {"通知发送失败（%1）：另有 %2 条通知发送失败，详见通知日志",
     "Notifications not sent (%1): %2 more failed, see the delivery log"},
    // Why the station stopped, in the station-stopped message.
    {"收到停止请求（%1）", "Stop requested (%1)"},
    {"运行时间已到（--seconds %1）", "Run time is up (--seconds %1)"},
    {"操作员停止了采集", "The operator stopped acquisition"},
    {"窗口已关闭", "The window was closed"},
    {"设备配置已更改", "The device configuration was changed"},
    // Settings that load but do not do what they say.
    {"[Notify] Events 中的 %1 不是已知的事件，不会通知；应写作 %2",
     "%1 in [Notify] Events is not a known event and notifies nothing; write it as %2"},
    {"[Notify] Events 中的 %1 不是已知的事件，不会通知（已知的事件：%2）",
     "%1 in [Notify] Events is not a known event and notifies nothing (the known events: %2)"},

    // The station's Modbus server: its settings, log lines and register map, and velmora-cli poll
    // --serve and modbus-map.
    {"[ModbusServer] 的 Bind 不是 IPv4 地址：%1", "Bind of [ModbusServer] is not an IPv4 address: %1"},
    {"[ModbusServer] 的 AllowFrom 有无法识别的项：%1", "AllowFrom of [ModbusServer] has an entry that is not an address or range: %1"},
    {"Modbus 服务无法创建", "The Modbus server could not be created"},
    {"Modbus 服务无法监听 %1：%2", "The Modbus server cannot listen on %1: %2"},
    {"Modbus 服务已在 %1 监听", "Modbus server listening on %1"},
    {"拒绝 Modbus 客户端 %1：不在 AllowFrom 中（一分钟内共 %2 次）",
     "Refused Modbus client %1: not in AllowFrom (%2 refused within the last minute)"},
    {"Modbus 客户端已达上限 %1 个：断开空闲最久的 %2（一分钟内共 %3 次）",
     "Modbus clients at their limit of %1: closed %2, idle the longest (%3 closed within the last minute)"},
    {"状态：0 未读取，1 在线，2 通讯中断，3 已停用，4 采集已停止",
     "state: 0 never read, 1 online, 2 offline, 3 disabled, 4 acquisition stopped"},
    {"当前报警数", "active alarms"},
    {"最后一次成功读数距今秒数（0xFFFFFFFF：没有）", "age of the last good reading in seconds (0xFFFFFFFF: none)"},
    {"最后一次成功读数的时间（Unix 秒）", "time of the last good reading (Unix seconds)"},
    {"通道%1电流", "channel %1 current"},
    {"通道%1电压", "channel %1 voltage"},
    {"通道%1报警位：1 电流超上限，2 电流超下限，4 电压超上限，8 电压超下限",
     "channel %1 alarm bits: 1 current high, 2 current low, 4 voltage high, 8 voltage low"},
    {"--serve 按 [ModbusServer] 作为 Modbus TCP 服务器提供各设备的最新读数（只读，如同窗口）；\n"
     "[ModbusServer] 未启用或服务器无法启动时采集照常进行，原因打印一次。\n",
     "--serve serves every device's latest readings as a Modbus TCP server with the settings of\n"
     "[ModbusServer] (read-only, as the window does); with [ModbusServer] switched off or a server that\n"
     "cannot start, acquisition goes on and the reason is printed once.\n"},
    {"未提供 Modbus 服务：配置的 [ModbusServer] 未启用（Enabled=0），只采集",
     "Not serving Modbus: [ModbusServer] of the configuration is switched off (Enabled=0); acquiring only"},
    {"按配置中的 [ModbusServer] 作为 Modbus TCP 服务器提供读数",
     "serve the readings as a Modbus TCP server with the configuration's [ModbusServer]"},
    {"未提供 Modbus 服务：%1；只采集", "Not serving Modbus: %1; acquiring only"},
    {"把 CONFIG.ini 的 Modbus 服务寄存器表写成 CSV：每台提供服务的设备的每个值一行（单元标识、设备、地址、寄存器数、类型、含义）；-o - 写到标准输出。\n",
     "Writes the register map of CONFIG.ini's Modbus server as CSV: one line per value of every served\n"
     "device (unit id, device, address, registers, type, meaning); -o - writes to standard output.\n"},
    {"寄存器表已写出", "the register map was written"},
    {"配置无法载入或文件无法写入", "the configuration could not be loaded or the file could not be written"},
    {"CSV 文件（- 为标准输出）", "the CSV file (- for standard output)"},
    {"无法写入寄存器表文件：%1", "Cannot write the register map file: %1"},

    // Users, roles and the audit trail (core/security), and velmora-cli user and audit.
    {"查看员", "Viewer"},
    {"操作员", "Operator"},
    {"工程师", "Engineer"},
    {"管理员", "Admin"},
    {"登录", "Log in"},
    {"登录失败", "Failed log-in"},
    {"锁定用户", "User locked out"},
    {"注销", "Log out"},
    {"自动注销", "Automatic log-out"},
    {"启动采集", "Start acquisition"},
    {"添加设备", "Add device"},
    {"编辑设备", "Edit device"},
    {"删除设备", "Delete device"},
    {"修改设置", "Settings changed"},
    {"确认报警", "Alarm acknowledged"},
    {"全部确认报警", "All alarms acknowledged"},
    {"报警静音", "Alarm silenced"},
    {"添加用户", "User added"},
    {"删除用户", "User removed"},
    {"修改角色", "Role changed"},
    {"修改密码", "Password changed"},
    {"解锁用户", "User unlocked"},
    {"载入时修复配置", "Configuration repaired at load"},
    {"生成报表", "Report written"},
    {"修改报表计划", "Report schedule changed"},
    {"清理过期审计记录", "Old audit rows removed"},
    {"密码至少需要 8 个字符", "A password needs at least 8 characters"},
    {"密码过长", "The password is too long"},
    {"密码不能包含控制字符", "A password cannot hold control characters"},
    {"用户名须为 1 到 32 个字符", "A user name has 1 to 32 characters"},
    {"用户名不能以空格开头或结尾", "A user name cannot begin or end with a blank"},
    {"用户名不能包含控制字符", "A user name cannot hold control characters"},
    {"用户名不能以 cli: 开头", "A user name cannot begin with cli:"},
    {"无法计算密码散列（内存不足）", "Cannot compute the password hash (out of memory)"},
    {"无法打开安全数据库 %1：%2", "Cannot open the security database %1: %2"},
    {"安全数据库未打开", "The security database is not open"},
    {"安全数据库忙：%1", "The security database is busy: %1"},
    {"写入审计记录失败：%1", "Cannot write the audit row: %1"},
    {"保存用户失败：%1", "Cannot save the user: %1"},
    {"删除用户失败：%1", "Cannot remove the user: %1"},
    {"用户 %1 已存在", "User %1 exists already"},
    {"没有用户 %1", "No user %1"},
    {"不能删除最后一个管理员", "The last admin cannot be removed"},
    {"不能更改最后一个管理员的角色", "The role of the last admin cannot be changed"},
    {"用户已被锁定，请稍后再试或请管理员解锁", "The user is locked out; try again later or ask an admin to unlock"},
    {"密码错误次数过多，用户已被锁定 %1 分钟", "Too many wrong passwords: the user is locked out for %1 minutes"},
    {"审计记录第 %1 行之前缺少第 %2 行", "Audit row %2 is missing before row %1"},
    {"审计记录第 %1 行与散列链不符（内容被改动或插入）",
     "Audit row %1 does not fit the hash chain (changed or inserted)"},
    {"审计记录在第 %1 行之后缺少记录（最后一行应为第 %2 行）",
     "Audit rows are missing after row %1 (the last row should be row %2)"},
    {"审计记录完整，共 %1 行", "The audit trail is whole, %1 rows"},
    {"新密码：", "New password: "},
    {"再次输入新密码：", "New password again: "},
    {"密码：", "Password: "},
    {"没有从标准输入读到密码", "No password on standard input"},
    {"两次输入的密码不一致", "The two passwords differ"},
    {"密码正确，角色：%1", "Password accepted, role: %1"},
    {"锁定至 %1", "locked until %1"},
    {"用户名", "user name"},
    {"以 JSON 输出", "output JSON"},
    {"以 JSON 输出用户列表", "list the users as JSON"},
    {"add、remove、passwd、role、unlock、list 或 check", "add, remove, passwd, role, unlock, list or check"},
    {"角色：viewer、operator、engineer 或 admin", "role: viewer, operator, engineer or admin"},
    {"站点的配置文件，或 verify", "the station's configuration file, or verify"},
    {"verify 之后：站点的配置文件", "after verify: the station's configuration file"},
    {"起始时间 T", "start time T"},
    {"结束时间 T（不含）", "end time T (exclusive)"},
    {"只列出这个用户的记录", "only the rows of this user"},
    {"只列出这种操作，例如 login、device-edit", "only this action, such as login or device-edit"},
    {"只列出这个对象（设备编号、用户名）的记录", "only the rows of this object (device Id, user name)"},
    {"完成；check：密码正确", "done; check: the password is right"},
    {"未能完成，或 check 拒绝（密码错误、用户被锁定或不存在），附原因",
     "not done, or check refused (wrong password, user locked out or unknown), with the reason"},
    {"完成；verify：散列链完整", "done; verify: the hash chain is whole"},
    {"无法读取安全数据库；verify：散列链不完整（指出第一条不符的记录）",
     "the security database cannot be read; verify: the hash chain is broken (naming the first row that does "
     "not fit)"},
    {"管理站点的用户（VelmoraSecurity.db，与历史数据库同一文件夹）：add 添加（默认角色 viewer），\n"
     "remove 删除，passwd 修改密码，role 修改角色，unlock 解除锁定，list 列出用户，\n"
     "check 检查密码（算作一次登录尝试，写入审计记录并计入锁定次数）。\n"
     "密码从标准输入读取：管道给一行，终端上输入两次且不显示。角色：viewer、operator、engineer、admin。\n"
     "每项更改都以 cli:<操作系统用户> 的名义写入审计记录。\n",
     "Manages the station's users (VelmoraSecurity.db, in the folder of the history database): add (role\n"
     "viewer unless given), remove, passwd (new password), role (new role), unlock, list,\n"
     "check (checks a password; it counts as a log-in attempt: audited and counted toward lock-out).\n"
     "Passwords come from standard input: one line from a pipe, typed twice and not shown at a terminal.\n"
     "Roles: viewer, operator, engineer, admin. Every change is audited as cli:<operating-system user>.\n"},
    {"列出站点的审计记录（时间、用户、角色、操作、对象、更改前后的键值、结果），按时间先后；\n"
     "verify 检查审计记录的散列链是否完整，并指出第一条不符的记录。\n",
     "Lists the station's audit trail (time, user, role, action, object, the keys before and after, result)\n"
     "oldest first; verify checks that its hash chain is whole and names the first row that does not fit.\n"},
};

// A value inside a message may be a message itself, but not without end. A list of parts joined
// by "；" (the changes of a device's settings, one per key) nests one level per part.
constexpr int kMaxDepth = 256;

// One kPatterns row prepared for matching: the Chinese text cut at its placeholders into literal
// pieces, the placeholder numbers in the order they appear, and the English text kept whole for
// the output. Every string view points into kPatterns, whose texts have static storage, so the
// compiled form owns and copies no text. Example: "连接 %1:%2 失败" becomes the literals "连接 ", ":"
// and " 失败" with the placeholders 1 and 2.
struct CompiledPattern {
  // The first piece is what a message must start with and the last what it must end with. Either
  // may be empty: "%1；%2" has an empty first and an empty last piece, with "；" between them.
  std::vector<std::string_view> literals;  // one more than placeholders
  // The order here follows the Chinese text. The English text may name the numbers in another
  // order, because the output finds each value by its number, not by its position.
  std::vector<int> placeholders;           // the number (1-9) of each placeholder in order
  // The total byte length of the literal pieces, which measures how specific a row is: where
  // several rows match one message, the one with the most literal bytes wins. It counts bytes, not
  // characters, and in UTF-8 each Chinese character here is three bytes. So "从站异常 0x%1 %2" has 16
  // and "从站异常 0x%1" has 15.
  std::size_t literalBytes = 0;
  // The output text, with its own %1 to %9 replaced by number when this row wins. It is parsed
  // only then, not at compile time.
  std::string_view english;
};

// True when position i starts a placeholder: a '%' followed by a digit 1 to 9. A '%' at the very
// end, or before '0' or any other character, stays literal text. The bound check keeps i + 1
// inside the text. Used on the Chinese text when compiling and on the English text when filling
// in.
bool IsPlaceholderAt(std::string_view text, std::size_t i) {
  return text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9';
}

// Cuts a row's Chinese text into literal pieces around each placeholder and records the
// placeholder numbers. It cannot fail, and a text without placeholders compiles to a single
// literal. Example: "字节计数错误 %1/%2" gives the literals "字节计数错误 ", "/" and "" with the placeholders
// 1 and 2, so there is exactly one more literal than placeholders.
CompiledPattern Compile(const MessagePattern& pattern) {
  CompiledPattern compiled;
  compiled.english = pattern.english;
  const std::string_view text = pattern.chinese;
  // start marks where the literal piece being collected began; it moves past each placeholder's
  // two characters.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsPlaceholderAt(text, i)) continue;
    // The piece from start up to this '%' ends here. It is empty when the text begins with a
    // placeholder or when two placeholders stand side by side.
    compiled.literals.push_back(text.substr(start, i - start));
    // The digit character minus '0' gives the placeholder number, 1 to 9, as IsPlaceholderAt
    // allowed.
    compiled.placeholders.push_back(text[i + 1] - '0');
    // The next piece begins after the two characters "%n". The extra ++i skips the digit so the
    // loop does not scan it again as text.
    start = i + 2;
    ++i;
  }
  // The closing piece, from the last placeholder to the end, is always pushed, even when it is
  // empty. This keeps literals exactly one entry longer than placeholders, which MatchRest relies
  // on when it reads literals[k + 1].
  compiled.literals.push_back(text.substr(start));
  // Summed once here, so ranking the matching rows costs nothing per message.
  for (std::string_view literal : compiled.literals) compiled.literalBytes += literal.size();
  return compiled;
}

// The compiled rows, in kPatterns order, built on first use. A function-local static is
// initialised exactly once, and C++ makes that initialisation thread-safe, so threads that
// translate at the same time share one copy. The order matters: TranslateEnglish keeps the earlier
// row on a tie.
const std::vector<CompiledPattern>& CompiledPatterns() {
  static const std::vector<CompiledPattern> compiled = [] {
    std::vector<CompiledPattern> all;
    // One compiled entry per row, so an index here is the same row's index in kPatterns.
    for (const MessagePattern& pattern : kPatterns) all.push_back(Compile(pattern));
    return all;
  }();
  return compiled;
}

// Matches the placeholders from index k on, the text before position pos being matched already.
// A placeholder takes the shortest value after which the rest still matches.
bool MatchRest(const CompiledPattern& p, std::string_view text, std::size_t pos, std::size_t k,
               std::vector<std::string_view>& values) {
  // Every placeholder has its value, so the match holds only when the text is used up. For a row
  // without placeholders this means the message must equal the single literal exactly, because
  // Match has already checked that the text starts with it.
  if (k == p.placeholders.size()) return pos == text.size();
  // next is the literal that must follow placeholder k. Where it occurs is where the value of k
  // ends.
  const std::string_view next = p.literals[k + 1];
  // The last placeholder needs no search: the closing piece must end the text, and whatever lies
  // between pos and that piece is the value.
  if (k + 1 == p.placeholders.size()) {
    // The last placeholder ends where the closing text begins.
    if (text.size() < pos + next.size() || text.substr(text.size() - next.size()) != next) return false;
    // The size check above keeps the closing piece from overlapping text that is already matched;
    // the value itself may still be empty. Example with "%1 (h:mm:ss)" on "12 (h:mm:ss)": %1 is
    // "12". With an empty closing piece, as in "%1；%2", the last placeholder takes all the rest of
    // the text.
    values[k] = text.substr(pos, text.size() - next.size() - pos);
    return true;
  }
  // Two placeholders with nothing between them leave no text to show where the first value ends. A
  // row like that never matches, and the message is left to the other rows.
  if (next.empty()) return false;
  // Tries each place where the separating literal occurs, from the left, so placeholder k takes
  // the shortest value that still lets the rest match. A later occurrence is tried only when the
  // rest fails, which is the backtracking step. Example with "%1: %2 → %3" on "Id: 1 → 2；Name: a →
  // b": %1 takes "Id", %2 takes "1", and %3 takes the rest, "2；Name: a → b".
  for (std::size_t found = text.find(next, pos); found != std::string_view::npos;
       found = text.find(next, found + 1)) {
    // Records the candidate value. A failed recursion overwrites it, and the values of later
    // placeholders, on the next try.
    values[k] = text.substr(pos, found - pos);
    // The rest of the row is matched from just past this occurrence of the literal.
    if (MatchRest(p, text, found + next.size(), k + 1, values)) return true;
  }
  // No occurrence lets the rest match. values may still hold the last candidates, but
  // TranslateEnglish copies them only after a true result.
  return false;
}

// Whether a message fits a compiled row as a whole. On success, values holds one view into text
// per placeholder, in the row's placeholder order. The views point into text, so they are valid
// only as long as the caller's text is. The text must start with the first literal and end with
// the last; the values are whatever lies between the literals.
bool Match(const CompiledPattern& p, std::string_view text, std::vector<std::string_view>& values) {
  const std::string_view first = p.literals.front();
  // A text shorter than the first piece gives a shorter substring, which fails the comparison, so
  // no separate length check is needed.
  if (text.substr(0, first.size()) != first) return false;
  // Sized so MatchRest can write each value by index. Values left over from the previous row tried
  // are replaced.
  values.assign(p.placeholders.size(), {});
  // The first placeholder's value starts right after the first piece.
  return MatchRest(p, text, first.size(), 0, values);
}

// Translates one message with the best matching row, then translates each placeholder value the
// same way, one level deeper. A message that no row matches comes back unchanged, so numbers,
// names, paths and any other text outside kPatterns pass through as they are; a value that equals
// a row's whole text is translated too. Example: "审计记录第 5 行之前缺少第 4 行" matches "审计记录第 %1 行之前缺少第 %2
// 行" and becomes "Audit row 4 is missing before row 5".
std::string TranslateEnglish(std::string_view text, int depth) {
  // Beyond kMaxDepth levels the text is kept as it is, which bounds the recursion for values that
  // contain messages of their own. A list joined by "；" goes one level deeper per part. An empty
  // text returns at once, without trying any row.
  if (depth > kMaxDepth || text.empty()) return std::string(text);
  const CompiledPattern* best = nullptr;
  std::vector<std::string_view> values;
  std::vector<std::string_view> bestValues;
  // Every row is tried in kPatterns order; the result is the matching row with the most literal
  // bytes, and the earliest such row on a tie. Example: "Id: 1 → 2；Name: a → b" matches "%1；%2" (3
  // bytes in UTF-8), then "%1: %2 → %3" (7), then "%1: %2 → %3；%4" (10). The last one wins with %1
  // "Id", %2 "1", %3 "2" and %4 "Name: a → b", and %4 is then translated on its own.
  for (const CompiledPattern& pattern : CompiledPatterns()) {
    // A row that cannot beat the current best is not even matched, which skips its backtracking
    // search. Only a strictly greater byte count replaces the best, so on a tie the earlier row
    // stays. Example: for "从站异常 0x02 非法数据地址", the 16-byte row "从站异常 0x%1 %2" comes first and
    // matches, so the 15-byte "从站异常 0x%1" after it is skipped. The exception name then becomes its
    // own value and is translated as "illegal data address".
    if (best != nullptr && pattern.literalBytes <= best->literalBytes) continue;
    if (Match(pattern, text, values)) {
      best = &pattern;
      // Copied, because values is reused and overwritten by the next row that is tried.
      bestValues = values;
    }
  }
  // No row matched: the text is returned as given, not treated as a failure.
  if (best == nullptr) return std::string(text);

  std::string result;
  const std::string_view english = best->english;
  // Builds the output from the winning row's English text byte by byte, so multi-byte characters
  // such as "→" pass through whole. Each placeholder there is replaced by its value, found by
  // number. This lets the English order differ from the Chinese, as "%2 … %1" does in the
  // audit-row message.
  for (std::size_t i = 0; i < english.size(); ++i) {
    if (!IsPlaceholderAt(english, i)) {
      result += english[i];
      continue;
    }
    // The digit names the placeholder; IsPlaceholderAt has already checked that i + 1 lies inside
    // the text.
    const int number = english[i + 1] - '0';
    // The first Chinese placeholder with the same number supplies the value. If the Chinese text
    // lacks that number there is no value, and the placeholder disappears from the output. If a
    // number occurs twice in the Chinese text, only its first value is used.
    for (std::size_t k = 0; k < best->placeholders.size(); ++k) {
      if (best->placeholders[k] == number) {
        // The value is translated as a message of its own, one level deeper. Example with "%1；%2"
        // on "A；B；C": %1 takes the shortest value, "A", and %2 takes "B；C". That value matches
        // "%1；%2" again one level down, so the output is "A; B; C".
        result += TranslateEnglish(bestValues[k], depth + 1);
        break;
      }
    }
    // Skips the digit after the '%', which has been consumed as the placeholder number.
    ++i;
  }
  return result;
}

// The language the one-argument TranslateMessage uses, shared by the whole process. It is atomic,
// so one thread may set it while others translate. It starts as Chinese, so messages pass through
// untranslated until SetMessageLanguage chooses English.
std::atomic<Language> gMessageLanguage{Language::Chinese};

}  // namespace

// The rows themselves, as a view over kPatterns. The array has static storage, so the view stays
// valid for the whole program.
std::span<const MessagePattern> MessagePatterns() { return kPatterns; }

// For Chinese, returns a copy of the text unchanged, since the kPatterns rows are keyed by their
// Chinese texts. For any other language, translates the text into English starting at depth 0.
std::string TranslateMessage(std::string_view text, Language language) {
  if (language == Language::Chinese) return std::string(text);
  return TranslateEnglish(text, 0);
}

// Affects only later reads. A TranslateMessage call that has already read the language finishes in
// that language.
void SetMessageLanguage(Language language) { gMessageLanguage.store(language); }

// Reads the current setting, which is Chinese until SetMessageLanguage is first called.
Language MessageLanguage() { return gMessageLanguage.load(); }

// Reads the shared language once and translates with it, so a whole message, nested values
// included, comes out in one language even if the setting changes during the call.
std::string TranslateMessage(std::string_view text) { return TranslateMessage(text, MessageLanguage()); }

}  // namespace velmora
