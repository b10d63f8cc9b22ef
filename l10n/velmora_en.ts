<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CVelmoraApp</name>
    <message>
        <source>澜衡采集模块监测系统</source>
        <translation>Velmora Monitoring Station</translation>
    </message>
    <message>
        <source>此文件夹的监测系统已在运行（进程 %1），将切换到它的窗口。

配置文件：%2</source>
        <translation>The station of this folder is already running (process %1); switching to its window.

Configuration file: %2</translation>
    </message>
</context>
<context>
    <name>CommTestText</name>
    <message>
        <source>通讯正常，已一次读取全部通道：</source>
        <translation>Communication OK, all channels read at once:</translation>
    </message>
    <message>
        <source>通道%02d  电流=%06.2fA  电压=%05.1fV</source>
        <translation>Channel %02d  I=%06.2fA  U=%05.1fV</translation>
    </message>
    <message>
        <source>通道%02d  电流=%06.2fA</source>
        <translation>Channel %02d  I=%06.2fA</translation>
    </message>
    <message>
        <source>通道%02d  电压=%05.1fV</source>
        <translation>Channel %02d  U=%05.1fV</translation>
    </message>
</context>
<context>
    <name>CsvTexts</name>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>无法写入文件: %1</source>
        <translation>Cannot write the file: %1</translation>
    </message>
    <message>
        <source>写入文件失败: %1</source>
        <translation>Writing the file failed: %1</translation>
    </message>
    <message>
        <source>保存文件失败: %1</source>
        <translation>Saving the file failed: %1</translation>
    </message>
</context>
<context>
    <name>ListTexts</name>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>接入</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Updated</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>全部设备</source>
        <translation>All devices</translation>
    </message>
    <message>
        <source>查看全部设备</source>
        <translation>Show all</translation>
    </message>
    <message>
        <source>共 %1 台</source>
        <translation>Total %1</translation>
    </message>
    <message>
        <source>停用</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>在线</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>以太网</source>
        <translation>Ethernet</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Ch.</translation>
    </message>
    <message>
        <source>别名</source>
        <translation>Channel name</translation>
    </message>
    <message>
        <source>电流(A)</source>
        <translation>Current (A)</translation>
    </message>
    <message>
        <source>电压(V)</source>
        <translation>Voltage (V)</translation>
    </message>
    <message>
        <source>无数据</source>
        <translation>No data</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>成功</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>需要「%1」角色</source>
        <translation>Needs the %1 role</translation>
    </message>
    <message>
        <source>需要「%1」或更高角色</source>
        <translation>Needs the %1 role or higher</translation>
    </message>
</context>
<context>
    <name>TimeRangeTexts</name>
    <message>
        <source>自定义时间范围</source>
        <translation>Custom time range</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>From</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>To</translation>
    </message>
    <message>
        <source>结束时间必须晚于开始时间</source>
        <translation>The end must be later than the start</translation>
    </message>
</context>
<context>
    <name>velmora::AlarmJournalModel</name>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>发生时间</source>
        <translation>Raised</translation>
    </message>
    <message>
        <source>清除时间</source>
        <translation>Cleared</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>物理量</source>
        <translation>Quantity</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>数值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>限值</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>持续时间</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>确认时间</source>
        <translation>Acknowledged</translation>
    </message>
    <message>
        <source>确认人</source>
        <translation>Acknowledged by</translation>
    </message>
    <message>
        <source>%1天 %2</source>
        <translation>%1 d %2</translation>
    </message>
    <message>
        <source>活动</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>已清除</source>
        <translation>Cleared</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>%1 (持续中)</source>
        <translation>%1 (ongoing)</translation>
    </message>
</context>
<context>
    <name>velmora::AlarmJournalWindow</name>
    <message>
        <source>报警记录</source>
        <translation>Alarm journal</translation>
    </message>
    <message>
        <source>最近24小时</source>
        <translation>Last 24 hours</translation>
    </message>
    <message>
        <source>最近7天</source>
        <translation>Last 7 days</translation>
    </message>
    <message>
        <source>最近30天</source>
        <translation>Last 30 days</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>自定义…</source>
        <translation>Custom…</translation>
    </message>
    <message>
        <source>全部设备</source>
        <translation>All devices</translation>
    </message>
    <message>
        <source>活动</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>已清除</source>
        <translation>Cleared</translation>
    </message>
    <message>
        <source>未确认</source>
        <translation>Unacknowledged</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>确认选中</source>
        <translation>Acknowledge selected</translation>
    </message>
    <message>
        <source>全部确认</source>
        <translation>Acknowledge all</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>尚无历史数据库：启用历史记录并启动采集后才有报警记录</source>
        <translation>No history database yet: alarms are journaled once history recording is on and acquisition runs</translation>
    </message>
    <message>
        <source>共 %1 条    活动 %2 条    未确认 %3 条</source>
        <translation>%1 alarms    %2 active    %3 unacknowledged</translation>
    </message>
    <message>
        <source>确认报警</source>
        <translation>Acknowledge alarms</translation>
    </message>
    <message>
        <source>确认报警失败: %1</source>
        <translation>Acknowledging failed: %1</translation>
    </message>
    <message>
        <source>报警记录_%1.csv</source>
        <translation>alarm_journal_%1.csv</translation>
    </message>
    <message>
        <source>(列出最近的 %1 条和全部活动报警)</source>
        <translation>(the latest %1 and every active alarm listed)</translation>
    </message>
    <message>
        <source>新报警 %1 条：指针离开列表后列出</source>
        <translation>New alarms: %1, listed once the pointer leaves the list</translation>
    </message>
    <message>
        <source>确认当前筛选条件下全部未确认的报警？
将确认的报警：%1 条</source>
        <translation>Acknowledge every unacknowledged alarm that the filters show?
Alarms to acknowledge: %1</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>velmora::AudibleAlarm</name>
    <message>
        <source>静音</source>
        <translation>Silence</translation>
    </message>
    <message>
        <source>停止报警声音</source>
        <translation>Stop the alarm sound</translation>
    </message>
    <message>
        <source>无法读取报警声音文件 %1，改用内置声音</source>
        <translation>Cannot read the alarm sound file %1; the built-in sound is used</translation>
    </message>
    <message>
        <source>没有可用的音频输出设备，报警声音无法播放</source>
        <translation>No audio output device: the alarm sound cannot be played</translation>
    </message>
</context>
<context>
    <name>velmora::AuditWindow</name>
    <message>
        <source>审计记录</source>
        <translation>Audit trail</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>查询</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>导出 CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>检查审计记录的散列链，找出被改动、删除或插入的记录</source>
        <translation>Checks the hash chain of the audit trail for changed, removed or inserted rows</translation>
    </message>
    <message>
        <source>至</source>
        <translation>to</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>User</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>设备/对象</source>
        <translation>Device/object</translation>
    </message>
    <message>
        <source>角色</source>
        <translation>Role</translation>
    </message>
    <message>
        <source>对象</source>
        <translation>Object</translation>
    </message>
    <message>
        <source>更改前</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>更改后</source>
        <translation>After</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>共 %1 条</source>
        <translation>%1 rows</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>散列</source>
        <translation>Hash</translation>
    </message>
    <message>
        <source>导出审计记录</source>
        <translation>Export the audit trail</translation>
    </message>
    <message>
        <source>已导出 %1 条到 %2</source>
        <translation>%1 rows exported to %2</translation>
    </message>
    <message>
        <source>散列链完整，共 %1 条记录</source>
        <translation>The hash chain is whole, %1 rows</translation>
    </message>
</context>
<context>
    <name>velmora::CAboutDlg</name>
    <message>
        <source>本软件服务于本公司系列多通道电流、电压采集模块，支持 RS485 与以太网两种接入方式，可同时对多台设备进行实时采集、状态监测与报警提示，并便于接入现场自动化及组态系统。</source>
        <translation>This software serves our series of multi-channel current and voltage acquisition modules. It connects over RS485 or Ethernet, acquires many devices at once in real time with status monitoring and alarm prompts, and fits easily into plant automation and SCADA systems.</translation>
    </message>
    <message>
        <source>应用介绍</source>
        <translation>About</translation>
    </message>
    <message>
        <source>版本 %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>联系我们</source>
        <translation>Contact us</translation>
    </message>
    <message>
        <source>公司</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>官网</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>邮箱</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>访问官网</source>
        <translation>Visit website</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>配置文件：%1</source>
        <translation>Configuration file: %1</translation>
    </message>
    <message>
        <source>有</source>
        <translation>included</translation>
    </message>
    <message>
        <source>此版本不含</source>
        <translation>not available in this build</translation>
    </message>
    <message>
        <source>本版本的功能：趋势图 %1；报表 %2；通知 %3</source>
        <translation>Features of this build: trends %1; reports %2; notifications %3</translation>
    </message>
</context>
<context>
    <name>velmora::CDeviceEditDlg</name>
    <message>
        <source>服务单元</source>
        <translation>Server unit</translation>
    </message>
    <message>
        <source>Modbus 服务中本设备的单元标识（1-247）；留空按设备顺序</source>
        <translation>The unit id under which the station's Modbus server answers for this device (1-247); empty follows the device order</translation>
    </message>
    <message>
        <source>顺序 %1</source>
        <translation>order %1</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>服务单元应为 1-247，或留空按设备顺序</source>
        <translation>The server unit must be 1-247, or empty to follow the device order</translation>
    </message>
    <message>
        <source>服务单元 %1 已由设备 &quot;%2&quot; 使用</source>
        <translation>Server unit %1 is already used by the device &quot;%2&quot;</translation>
    </message>
    <message>
        <source>设备组态</source>
        <translation>Device Configuration</translation>
    </message>
    <message>
        <source>RS485 参数</source>
        <translation>RS485 settings</translation>
    </message>
    <message>
        <source>以太网参数</source>
        <translation>Ethernet settings</translation>
    </message>
    <message>
        <source>设备名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>启用</source>
        <translation>Enabled</translation>
    </message>
    <message>
        <source>模块型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>接入方式</source>
        <translation>Interface</translation>
    </message>
    <message>
        <source>从站地址</source>
        <translation>Slave ID</translation>
    </message>
    <message>
        <source>周期(ms)</source>
        <translation>Cycle (ms)</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>格式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>通道配置</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>名称/别名最多 12 字，点击单元格可直接修改，限值留空=不报警</source>
        <translation>Names and aliases up to 12 characters; click a cell to change it; an empty limit raises no alarm</translation>
    </message>
    <message>
        <source>通信测试</source>
        <translation>Link test</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>以太网</source>
        <translation>Ethernet</translation>
    </message>
    <message>
        <source>请输入设备名称</source>
        <translation>Enter a device name</translation>
    </message>
    <message>
        <source>从站地址应为 1-247</source>
        <translation>The slave ID must be 1-247</translation>
    </message>
    <message>
        <source>采集周期应为 80-5000 毫秒</source>
        <translation>The cycle must be 80-5000 ms</translation>
    </message>
    <message>
        <source>串口号无效</source>
        <translation>Invalid COM port number</translation>
    </message>
    <message>
        <source>COM%1 已由设备 &quot;%2&quot; 使用，波特率与串口格式须与其一致（%3 %4）</source>
        <translation>COM%1 is used by device &quot;%2&quot;: the baud rate and line format must be the same (%3 %4)</translation>
    </message>
    <message>
        <source>请输入有效的 IPv4 地址</source>
        <translation>Enter a valid IPv4 address</translation>
    </message>
    <message>
        <source>端口应为 1-65535</source>
        <translation>The port must be 1-65535</translation>
    </message>
    <message>
        <source>通道 %1 报警限值无效</source>
        <translation>Channel %1: invalid alarm limit</translation>
    </message>
    <message>
        <source>通道 %1 电流下限不能大于上限</source>
        <translation>Channel %1: the current low limit cannot be above the high limit</translation>
    </message>
    <message>
        <source>通道 %1 电压下限不能大于上限</source>
        <translation>Channel %1: the voltage low limit cannot be above the high limit</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>当前COM%1正被采集所占用，请先停止采集再进行通讯测试。</source>
        <translation>COM%1 is in use by acquisition. Stop acquisition before the link test.</translation>
    </message>
    <message>
        <source>通信测试失败</source>
        <translation>Link test failed</translation>
    </message>
    <message>
        <source>%1:%2 单元标识 %3</source>
        <translation>%1:%2 unit ID %3</translation>
    </message>
    <message>
        <source>COM%1 从站地址 %2</source>
        <translation>COM%1 slave ID %2</translation>
    </message>
    <message>
        <source>设备 &quot;%1&quot; 也使用 %2，两台设备将读取同一模块。</source>
        <translation>Device &quot;%1&quot; also uses %2: both devices will read the same module.</translation>
    </message>
</context>
<context>
    <name>velmora::CVelmoraDlg</name>
    <message>
        <source>澜衡采集模块监测系统  V1.0</source>
        <translation>Velmora Acquisition Module Monitor  V1.0</translation>
    </message>
    <message>
        <source>就绪  可添加设备并启动采集</source>
        <translation>Ready  Add devices and start acquisition</translation>
    </message>
    <message>
        <source>澜衡采集模块监测系统已启动</source>
        <translation>Velmora Acquisition Module Monitor started</translation>
    </message>
    <message>
        <source>启动采集</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止采集</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>添加设备</source>
        <translation>Add device</translation>
    </message>
    <message>
        <source>编辑设备</source>
        <translation>Edit device</translation>
    </message>
    <message>
        <source>删除设备</source>
        <translation>Delete device</translation>
    </message>
    <message>
        <source>应用介绍</source>
        <translation>About</translation>
    </message>
    <message>
        <source>设备组态  （单击选择）</source>
        <translation>Devices  (click to select)</translation>
    </message>
    <message>
        <source>实时监测</source>
        <translation>Live values</translation>
    </message>
    <message>
        <source>配置文件</source>
        <translation>Configuration file</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>请先添加设备</source>
        <translation>Add a device first</translation>
    </message>
    <message>
        <source>没有启用的设备</source>
        <translation>No device is enabled</translation>
    </message>
    <message>
        <source>采集运行中</source>
        <translation>Acquisition running</translation>
    </message>
    <message>
        <source>开始实时采集</source>
        <translation>Acquisition started</translation>
    </message>
    <message>
        <source>已停止采集</source>
        <translation>Acquisition stopped</translation>
    </message>
    <message>
        <source>采集已停止</source>
        <translation>Acquisition stopped</translation>
    </message>
    <message>
        <source>采集运行中    在线 %1 / %2</source>
        <translation>Acquisition running    online %1 / %2</translation>
    </message>
    <message>
        <source>设备数量已达上限 %1 台</source>
        <translation>The limit of %1 devices has been reached</translation>
    </message>
    <message>
        <source>已添加设备: %1</source>
        <translation>Device added: %1</translation>
    </message>
    <message>
        <source>已更新设备: %1</source>
        <translation>Device changed: %1</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>确认删除设备 &quot;%1&quot; ?</source>
        <translation>Delete device &quot;%1&quot;?</translation>
    </message>
    <message>
        <source>已删除设备: %1</source>
        <translation>Device deleted: %1</translation>
    </message>
    <message>
        <source>保存配置文件失败，请检查磁盘空间或文件是否被占用</source>
        <translation>Saving the configuration file failed; check the free disk space and whether the file is in use</translation>
    </message>
    <message>
        <source>保存配置文件失败</source>
        <translation>Saving the configuration file failed</translation>
    </message>
    <message>
        <source>配置已更新，已停止实时采集</source>
        <translation>Configuration changed; acquisition stopped</translation>
    </message>
    <message>
        <source>配置要求自动启动采集，但没有启用的设备</source>
        <translation>The configuration asks for acquisition at start-up, but no device is enabled</translation>
    </message>
    <message>
        <source>按配置自动启动采集</source>
        <translation>Starting acquisition as the configuration asks</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>设置已保存，下次启动采集时生效</source>
        <translation>Settings saved; they apply from the next start of acquisition</translation>
    </message>
    <message>
        <source>设置已保存</source>
        <translation>Settings saved</translation>
    </message>
</context>
<context>
    <name>velmora::ChannelTable</name>
    <message>
        <source>通道名称</source>
        <translation>Channel name</translation>
    </message>
    <message>
        <source>I最小</source>
        <translation>I min</translation>
    </message>
    <message>
        <source>I最大</source>
        <translation>I max</translation>
    </message>
    <message>
        <source>U最小</source>
        <translation>U min</translation>
    </message>
    <message>
        <source>U最大</source>
        <translation>U max</translation>
    </message>
</context>
<context>
    <name>velmora::CommStatsWindow</name>
    <message>
        <source>设备ID</source>
        <translation>Device ID</translation>
    </message>
    <message>
        <source>设备名称</source>
        <translation>Device name</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>请求</source>
        <translation>Requests</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>Time-outs</translation>
    </message>
    <message>
        <source>CRC/帧错误</source>
        <translation>CRC/frame errors</translation>
    </message>
    <message>
        <source>异常应答</source>
        <translation>Exceptions</translation>
    </message>
    <message>
        <source>链路故障</source>
        <translation>Link failures</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>重连</source>
        <translation>Reconnects</translation>
    </message>
    <message>
        <source>最近响应(ms)</source>
        <translation>Last reply (ms)</translation>
    </message>
    <message>
        <source>平均响应(ms)</source>
        <translation>Mean reply (ms)</translation>
    </message>
    <message>
        <source>最大响应(ms)</source>
        <translation>Max reply (ms)</translation>
    </message>
    <message>
        <source>可用率(%)</source>
        <translation>Availability (%)</translation>
    </message>
    <message>
        <source>停用</source>
        <translation>Disabled</translation>
    </message>
    <message>
        <source>通讯统计</source>
        <translation>Communication statistics</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>尚未启动采集</source>
        <translation>Acquisition has not been started yet</translation>
    </message>
    <message>
        <source>自 %1 启动采集以来的统计，每秒刷新</source>
        <translation>Figures since acquisition started at %1, refreshed every second</translation>
    </message>
    <message>
        <source>%1 启动的采集已停止，显示该次采集的统计</source>
        <translation>Acquisition started at %1 has stopped; figures of that run</translation>
    </message>
    <message>
        <source>通讯统计_%1.csv</source>
        <translation>comm_statistics_%1.csv</translation>
    </message>
</context>
<context>
    <name>velmora::HistoryService</name>
    <message>
        <source>历史数据库未记下配置变更（下次采集时补记）：%1</source>
        <translation>The history database did not take the configuration change (it will at the next start): %1</translation>
    </message>
    <message>
        <source>历史记录中</source>
        <translation>Recording history</translation>
    </message>
    <message>
        <source>历史记录已停止：%1</source>
        <translation>History recording stopped: %1</translation>
    </message>
    <message>
        <source>历史记录准备中</source>
        <translation>History recording starting</translation>
    </message>
</context>
<context>
    <name>velmora::LoginDialog</name>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
</context>
<context>
    <name>velmora::MessageBox</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>velmora::ModbusServerService</name>
    <message>
        <source>Modbus 服务未启动：%1</source>
        <translation>Modbus server not started: %1</translation>
    </message>
    <message>
        <source>Modbus %1（%2 个客户端）</source>
        <translation>Modbus %1 (%2 clients)</translation>
    </message>
    <message>
        <source>Modbus 服务未启动</source>
        <translation>Modbus server not started</translation>
    </message>
</context>
<context>
    <name>velmora::NotifyService</name>
    <message>
        <source>通知未启动：%1</source>
        <translation>Notifications not started: %1</translation>
    </message>
    <message>
        <source>通知未启动</source>
        <translation>Notifications not started</translation>
    </message>
</context>
<context>
    <name>velmora::ProductInfo</name>
    <message>
        <source>澜衡采集模块监测系统</source>
        <translation>Velmora Acquisition Module Monitor</translation>
    </message>
    <message>
        <source>Velmora Instruments (example) 从事工业现场电流、电压采集模块与监测软件的研发、生产和技术服务，为配电、产线与设备监测提供成套的采集方案。</source>
        <translation>Velmora Instruments (example) develops, makes and services current and voltage acquisition modules and monitoring software for industrial sites, with complete acquisition solutions for power distribution, production lines and equipment monitoring.</translation>
    </message>
    <message>
        <source>Copyright (C) 2026 Velmora Instruments (example)。本软件是自由软件，按 GNU 通用公共许可证第 3 版或（由您选择）任何更新的版本（GPL-3.0-or-later）发布。</source>
        <translation>Copyright (C) 2026 Velmora Instruments (example). Free software under the GNU General Public License, version 3 or (at your option) any later version (GPL-3.0-or-later).</translation>
    </message>
</context>
<context>
    <name>velmora::PublisherService</name>
    <message>
        <source>MQTT 发布未启动：%1</source>
        <translation>MQTT publishing not started: %1</translation>
    </message>
    <message>
        <source>MQTT 未启动</source>
        <translation>MQTT not started</translation>
    </message>
</context>
<context>
    <name>velmora::RealtimeSnapshot</name>
    <message>
        <source>快照时间</source>
        <translation>Snapshot time</translation>
    </message>
    <message>
        <source>设备ID</source>
        <translation>Device ID</translation>
    </message>
    <message>
        <source>设备名称</source>
        <translation>Device name</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>设备状态</source>
        <translation>Device status</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>别名</source>
        <translation>Channel name</translation>
    </message>
    <message>
        <source>电流(A)</source>
        <translation>Current (A)</translation>
    </message>
    <message>
        <source>电压(V)</source>
        <translation>Voltage (V)</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>最后更新</source>
        <translation>Last update</translation>
    </message>
</context>
<context>
    <name>velmora::ReportWindow</name>
    <message>
        <source>报表</source>
        <translation>Reports</translation>
    </message>
    <message>
        <source>日报表</source>
        <translation>Daily report</translation>
    </message>
    <message>
        <source>月报表</source>
        <translation>Monthly report</translation>
    </message>
    <message>
        <source>自定义时段</source>
        <translation>Custom period</translation>
    </message>
    <message>
        <source>至</source>
        <translation>to</translation>
    </message>
    <message>
        <source>全部设备</source>
        <translation>All devices</translation>
    </message>
    <message>
        <source>生成</source>
        <translation>Make report</translation>
    </message>
    <message>
        <source>保存 Excel…</source>
        <translation>Save Excel…</translation>
    </message>
    <message>
        <source>保存 PDF…</source>
        <translation>Save PDF…</translation>
    </message>
    <message>
        <source>打印…</source>
        <translation>Print…</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>报表类型</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>从</source>
        <translation>From</translation>
    </message>
    <message>
        <source>结束时间必须晚于开始时间</source>
        <translation>The end must be later than the start</translation>
    </message>
    <message>
        <source>请至少选择一台设备</source>
        <translation>Choose at least one device</translation>
    </message>
    <message>
        <source>正在生成报表…</source>
        <translation>Making the report…</translation>
    </message>
    <message>
        <source>%1：%2 台设备，%3 个通道</source>
        <translation>%1: %2 device(s), %3 channel(s)</translation>
    </message>
    <message>
        <source>保存 PDF</source>
        <translation>Save PDF</translation>
    </message>
    <message>
        <source>保存 Excel 工作簿</source>
        <translation>Save Excel workbook</translation>
    </message>
    <message>
        <source>PDF 文件 (*.pdf)</source>
        <translation>PDF files (*.pdf)</translation>
    </message>
    <message>
        <source>Excel 工作簿 (*.xlsx)</source>
        <translation>Excel workbooks (*.xlsx)</translation>
    </message>
    <message>
        <source>已保存：%1</source>
        <translation>Saved: %1</translation>
    </message>
</context>
<context>
    <name>velmora::SettingsDialog</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>历史记录</source>
        <translation>History</translation>
    </message>
    <message>
        <source>采集时记录历史数据</source>
        <translation>Record history while acquiring</translation>
    </message>
    <message>
        <source> 毫秒</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>每次读数</source>
        <translation>Every reading</translation>
    </message>
    <message>
        <source>每台设备在这段时间内最多记录一次读数；0 记录每次读数</source>
        <translation>Each device records at most one reading in this time; 0 records every reading</translation>
    </message>
    <message>
        <source> 天</source>
        <translation> d</translation>
    </message>
    <message>
        <source>记录间隔：</source>
        <translation>Record interval:</translation>
    </message>
    <message>
        <source>原始数据保留：</source>
        <translation>Keep raw readings:</translation>
    </message>
    <message>
        <source>分钟汇总与事件保留：</source>
        <translation>Keep minute data and events:</translation>
    </message>
    <message>
        <source>数据库文件：</source>
        <translation>Database file:</translation>
    </message>
    <message>
        <source>MQTT 发布（工厂集成）</source>
        <translation>MQTT publishing (plant integration)</translation>
    </message>
    <message>
        <source>采集时发布到 MQTT 服务器</source>
        <translation>Publish to the MQTT broker while acquiring</translation>
    </message>
    <message>
        <source>例如 10.0.0.5 或 broker.plant.local</source>
        <translation>e.g. 10.0.0.5 or broker.plant.local</translation>
    </message>
    <message>
        <source>本机名：%1</source>
        <translation>Host name: %1</translation>
    </message>
    <message>
        <source>主题前缀-站点名称</source>
        <translation>topic prefix-station name</translation>
    </message>
    <message>
        <source>0 最多一次</source>
        <translation>0 at most once</translation>
    </message>
    <message>
        <source>1 至少一次</source>
        <translation>1 at least once</translation>
    </message>
    <message>
        <source>2 恰好一次</source>
        <translation>2 exactly once</translation>
    </message>
    <message>
        <source>不登录时留空</source>
        <translation>Empty: no login</translation>
    </message>
    <message>
        <source>只允许所有者读取的文件（chmod 600）</source>
        <translation>Owner-only file (chmod 600)</translation>
    </message>
    <message>
        <source>只有您的 Windows 账户能读取的文件（文件属性 → 安全）</source>
        <translation>A file only your Windows account can read (file Properties → Security)</translation>
    </message>
    <message>
        <source>密码不保存在配置文件中，而是从这个文件的第一行读取</source>
        <translation>The password is not kept in the configuration file but read from the first line of this file</translation>
    </message>
    <message>
        <source>设置后使用 TLS</source>
        <translation>TLS when given</translation>
    </message>
    <message>
        <source>可选</source>
        <translation>Optional</translation>
    </message>
    <message>
        <source>每台设备在这段时间内最多发布一次读数；0 发布每次读数</source>
        <translation>Each device publishes at most one reading in this time; 0 publishes every reading</translation>
    </message>
    <message>
        <source> 小时</source>
        <translation> h</translation>
    </message>
    <message>
        <source>服务器不可达时，按当前采集速率在磁盘上最多缓存这么长时间的消息</source>
        <translation>While the broker cannot be reached, messages are kept on disk for up to this long at the present rate</translation>
    </message>
    <message>
        <source>服务器地址：</source>
        <translation>Broker:</translation>
    </message>
    <message>
        <source>端口：</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>站点名称：</source>
        <translation>Station:</translation>
    </message>
    <message>
        <source>主题前缀：</source>
        <translation>Topic prefix:</translation>
    </message>
    <message>
        <source>客户端标识：</source>
        <translation>Client ID:</translation>
    </message>
    <message>
        <source>服务质量：</source>
        <translation>QoS:</translation>
    </message>
    <message>
        <source>用户名：</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>密码文件：</source>
        <translation>Password file:</translation>
    </message>
    <message>
        <source>CA 证书：</source>
        <translation>CA certificate:</translation>
    </message>
    <message>
        <source>客户端证书：</source>
        <translation>Client certificate:</translation>
    </message>
    <message>
        <source>客户端私钥：</source>
        <translation>Client key:</translation>
    </message>
    <message>
        <source>发布间隔：</source>
        <translation>Publish interval:</translation>
    </message>
    <message>
        <source>断线缓存：</source>
        <translation>Offline queue:</translation>
    </message>
    <message>
        <source>测试连接</source>
        <translation>Test connection</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>分钟汇总与事件的保留天数不能少于原始数据的保留天数</source>
        <translation>Minute data and events must be kept at least as long as raw readings</translation>
    </message>
    <message>
        <source>历史数据库文件名无效</source>
        <translation>Invalid history database file name</translation>
    </message>
    <message>
        <source>正在连接…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>连接成功：%1</source>
        <translation>Test passed: %1</translation>
    </message>
    <message>
        <source>连接失败：%1</source>
        <translation>Test failed: %1</translation>
    </message>
    <message>
        <source>默认位置（见下）</source>
        <translation>Default (see below)</translation>
    </message>
    <message>
        <source>数据库位置：%1</source>
        <translation>Database: %1</translation>
    </message>
    <message>
        <source>定时报表</source>
        <translation>Scheduled reports</translation>
    </message>
    <message>
        <source>每天零点后生成前一天的日报表</source>
        <translation>Each day after midnight, the day before's report</translation>
    </message>
    <message>
        <source>每月 1 日生成上月的月报表</source>
        <translation>On the 1st, the month before's report</translation>
    </message>
    <message>
        <source>xlsx, pdf, csv</source>
        <translation>xlsx, pdf, csv</translation>
    </message>
    <message>
        <source>全部保留</source>
        <translation>Keep all</translation>
    </message>
    <message>
        <source>历史数据库旁的 Reports 文件夹</source>
        <translation>Reports beside the history database</translation>
    </message>
    <message>
        <source>格式：</source>
        <translation>Formats:</translation>
    </message>
    <message>
        <source>每种保留份数：</source>
        <translation>Keep of each:</translation>
    </message>
    <message>
        <source>报表文件夹：</source>
        <translation>Report folder:</translation>
    </message>
    <message>
        <source>报表格式无效：请填写 xlsx、pdf 或 csv，以逗号分隔</source>
        <translation>Invalid report formats: give xlsx, pdf or csv, separated by commas</translation>
    </message>
    <message>
        <source>通知与报警声音</source>
        <translation>Notifications and alarm sound</translation>
    </message>
    <message>
        <source>采集时发送通知（电子邮件、Webhook、企业微信、钉钉）</source>
        <translation>Send notifications while acquiring (e-mail, webhook, WeCom, DingTalk)</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>响一次</source>
        <translation>Once</translation>
    </message>
    <message>
        <source>一直响到确认</source>
        <translation>Until acknowledged</translation>
    </message>
    <message>
        <source>内置声音</source>
        <translation>Built-in sound</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>报警持续这么长时间后才发送通知</source>
        <translation>An alarm must last this long before it notifies</translation>
    </message>
    <message>
        <source>同一报警在这段时间内只通知一次</source>
        <translation>The same alarm notifies only once within this time</translation>
    </message>
    <message>
        <source> 条</source>
        <translation> messages</translation>
    </message>
    <message>
        <source>每小时最多发送的通知数，达到后发送一条汇总</source>
        <translation>Most notifications sent per hour; reaching it sends one summary</translation>
    </message>
    <message>
        <source>通知渠道、收件人和密钥文件在 Velmora.ini 的 [Notify] 节中设置</source>
        <translation>Channels, recipients and key files are set in the [Notify] section of Velmora.ini</translation>
    </message>
    <message>
        <source>报警声音</source>
        <translation>Alarm sound</translation>
    </message>
    <message>
        <source>报警声音：</source>
        <translation>Alarm sound:</translation>
    </message>
    <message>
        <source>声音文件：</source>
        <translation>Sound file:</translation>
    </message>
    <message>
        <source>最短持续：</source>
        <translation>Minimum duration:</translation>
    </message>
    <message>
        <source>冷却时间：</source>
        <translation>Cool-down:</translation>
    </message>
    <message>
        <source>每小时上限：</source>
        <translation>Per hour at most:</translation>
    </message>
    <message>
        <source>测试通知</source>
        <translation>Test notification</translation>
    </message>
    <message>
        <source>正在发送…</source>
        <translation>Sending…</translation>
    </message>
    <message>
        <source>%1：已发送</source>
        <translation>%1: sent</translation>
    </message>
    <message>
        <source>%1：发送失败：%2</source>
        <translation>%1: not sent: %2</translation>
    </message>
</context>
<context>
    <name>velmora::StationAccess</name>
    <message>
        <source>审计记录</source>
        <translation>Audit trail</translation>
    </message>
    <message>
        <source>用户管理</source>
        <translation>Users</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>用户：%1（%2）</source>
        <translation>User: %1 (%2)</translation>
    </message>
    <message>
        <source>未登录（%1）</source>
        <translation>Not logged in (%1)</translation>
    </message>
    <message>
        <source>用户：%1</source>
        <translation>User: %1</translation>
    </message>
    <message>
        <source>安全数据库不可用，无法登录</source>
        <translation>The security database cannot be used: nobody can log in</translation>
    </message>
    <message>
        <source>用户 %1 已被锁定</source>
        <translation>User %1 is locked out</translation>
    </message>
    <message>
        <source>%1 已登录</source>
        <translation>%1 logged in</translation>
    </message>
    <message>
        <source>用户 %1 无操作已自动注销</source>
        <translation>User %1 logged out after being idle</translation>
    </message>
    <message>
        <source>用户 %1 已注销</source>
        <translation>User %1 logged out</translation>
    </message>
    <message>
        <source>注销</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
</context>
<context>
    <name>velmora::StationViews</name>
    <message>
        <source>趋势</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>报警记录</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <source>通讯统计</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>查看在设备组态中选中的设备的趋势</source>
        <translation>The trend of the device selected in the device list</translation>
    </message>
    <message>
        <source>生成在设备组态中选中的设备的报表，未选中时为全部设备</source>
        <translation>The report of the device selected in the device list, or of every device when none is selected</translation>
    </message>
    <message>
        <source>单击打开报警记录</source>
        <translation>Click to open the alarm journal</translation>
    </message>
    <message>
        <source>请先在设备组态中选择一台设备</source>
        <translation>Select a device in the device list first</translation>
    </message>
    <message>
        <source>实时快照_%1.csv</source>
        <translation>live_snapshot_%1.csv</translation>
    </message>
    <message>
        <source>导出实时快照</source>
        <translation>Export live snapshot</translation>
    </message>
    <message>
        <source>未确认报警 %1</source>
        <translation>Unacknowledged: %1</translation>
    </message>
    <message>
        <source>趋势 (全部通道)</source>
        <translation>Trend (all channels)</translation>
    </message>
    <message>
        <source>导出实时快照 (CSV)…</source>
        <translation>Export live snapshot (CSV)…</translation>
    </message>
    <message>
        <source>报表</source>
        <translation>Reports</translation>
    </message>
</context>
<context>
    <name>velmora::TrendExport</name>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>%1 电流平均(A)</source>
        <translation>%1 current mean (A)</translation>
    </message>
    <message>
        <source>%1 电流最小(A)</source>
        <translation>%1 current min (A)</translation>
    </message>
    <message>
        <source>%1 电流最大(A)</source>
        <translation>%1 current max (A)</translation>
    </message>
    <message>
        <source>%1 电流(A)</source>
        <translation>%1 current (A)</translation>
    </message>
    <message>
        <source>%1 电压平均(V)</source>
        <translation>%1 voltage mean (V)</translation>
    </message>
    <message>
        <source>%1 电压最小(V)</source>
        <translation>%1 voltage min (V)</translation>
    </message>
    <message>
        <source>%1 电压最大(V)</source>
        <translation>%1 voltage max (V)</translation>
    </message>
    <message>
        <source>%1 电压(V)</source>
        <translation>%1 voltage (V)</translation>
    </message>
</context>
<context>
    <name>velmora::TrendPlot</name>
    <message>
        <source>电流(A)</source>
        <translation>Current (A)</translation>
    </message>
    <message>
        <source>电压(V)</source>
        <translation>Voltage (V)</translation>
    </message>
</context>
<context>
    <name>velmora::TrendWindow</name>
    <message>
        <source>趋势</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>趋势 - %1 (%2)</source>
        <translation>Trend - %1 (%2)</translation>
    </message>
    <message>
        <source>实时 (最近10分钟)</source>
        <translation>Live (last 10 min)</translation>
    </message>
    <message>
        <source>最近1小时</source>
        <translation>Last hour</translation>
    </message>
    <message>
        <source>最近24小时</source>
        <translation>Last 24 hours</translation>
    </message>
    <message>
        <source>最近7天</source>
        <translation>Last 7 days</translation>
    </message>
    <message>
        <source>最近30天</source>
        <translation>Last 30 days</translation>
    </message>
    <message>
        <source>自定义…</source>
        <translation>Custom…</translation>
    </message>
    <message>
        <source>未启用历史记录，只能查看实时趋势</source>
        <translation>History recording is off: only the live trend can be shown</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>复位缩放</source>
        <translation>Reset zoom</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Export image</translation>
    </message>
    <message>
        <source>读取中 %p%</source>
        <translation>Loading %p%</translation>
    </message>
    <message>
        <source>范围</source>
        <translation>Range</translation>
    </message>
    <message>
        <source>将鼠标移到曲线上查看时间和数值；滚轮缩放，左键拖动框选放大，右键拖动平移，双击复位</source>
        <translation>Point at the chart for the time and values; wheel: zoom, left drag: zoom into a box, right drag: pan, double click: reset</translation>
    </message>
    <message>
        <source>实线：电流
虚线：电压
点线：报警限值
阴影：分钟内最小~最大</source>
        <translation>Solid: current
Dashed: voltage
Dotted: alarm limits
Shaded: minute min-max</translation>
    </message>
    <message>
        <source>正在读取历史数据…</source>
        <translation>Loading history…</translation>
    </message>
    <message>
        <source>读取历史数据失败</source>
        <translation>Loading history failed</translation>
    </message>
    <message>
        <source>实时滚动</source>
        <translation>Live, scrolling</translation>
    </message>
    <message>
        <source>实时 (已暂停滚动，复位缩放后继续)</source>
        <translation>Live (paused; Reset zoom scrolls again)</translation>
    </message>
    <message>
        <source>分钟汇总数据 (阴影为最小-最大范围，线为平均值)，此范围内没有记录</source>
        <translation>Minute data: nothing recorded in this range</translation>
    </message>
    <message>
        <source>分钟汇总数据 (阴影为最小-最大范围，线为平均值)</source>
        <translation>Minute data (shade: min-max, line: mean)</translation>
    </message>
    <message>
        <source>原始记录数据，此范围内没有记录</source>
        <translation>Recorded readings: nothing recorded in this range</translation>
    </message>
    <message>
        <source>原始记录数据</source>
        <translation>Recorded readings</translation>
    </message>
    <message>
        <source>趋势_%1_%2.csv</source>
        <translation>trend_%1_%2.csv</translation>
    </message>
    <message>
        <source>趋势_%1_%2.png</source>
        <translation>trend_%1_%2.png</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG images (*.png)</translation>
    </message>
    <message>
        <source>保存图片失败</source>
        <translation>Saving the image failed</translation>
    </message>
</context>
<context>
    <name>velmora::UserEditDialog</name>
    <message>
        <source>创建管理员</source>
        <translation>Create an admin</translation>
    </message>
    <message>
        <source>添加用户</source>
        <translation>Add user</translation>
    </message>
    <message>
        <source>修改密码</source>
        <translation>Change password</translation>
    </message>
    <message>
        <source>本站要求登录，但还没有管理员。请创建第一个管理员账户。</source>
        <translation>This station requires a log-in but has no admin yet. Create the first admin account.</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>角色</source>
        <translation>Role</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>再次输入密码</source>
        <translation>Password again</translation>
    </message>
    <message>
        <source>两次输入的密码不一致</source>
        <translation>The two passwords differ</translation>
    </message>
</context>
<context>
    <name>velmora::UsersDialog</name>
    <message>
        <source>用户管理</source>
        <translation>Users</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>角色</source>
        <translation>Role</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>添加用户</source>
        <translation>Add user</translation>
    </message>
    <message>
        <source>删除用户</source>
        <translation>Remove user</translation>
    </message>
    <message>
        <source>设为所选角色</source>
        <translation>Set the chosen role</translation>
    </message>
    <message>
        <source>修改密码</source>
        <translation>Change password</translation>
    </message>
    <message>
        <source>解锁</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>已锁定</source>
        <translation>Locked out</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>修改角色</source>
        <translation>Change role</translation>
    </message>
    <message>
        <source>删除用户 &quot;%1&quot; ?</source>
        <translation>Remove user &quot;%1&quot;?</translation>
    </message>
</context>
</TS>
