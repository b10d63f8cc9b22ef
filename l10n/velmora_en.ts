<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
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
        <translation>Show all devices</translation>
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
        <translation>Alias</translation>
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
</context>
<context>
    <name>velmora::CDeviceEditDlg</name>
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
        <source>Copyright (C) 2026 Velmora Instruments (example). 保留所有权利。</source>
        <translation>Copyright (C) 2026 Velmora Instruments (example). All rights reserved.</translation>
    </message>
</context>
</TS>
