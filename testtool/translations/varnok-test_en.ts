<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="激活成功">
        <source></source>
        <translation>Activated</translation>
    </message>
    <message id="激活失败">
        <source></source>
        <translation>Activation failed</translation>
    </message>
    <message id="激活中....">
        <source></source>
        <translation>Activating....</translation>
    </message>
    <message id="复制">
        <source></source>
        <translation>Copy</translation>
    </message>
    <message id="保存日志…">
        <source></source>
        <translation>Save log…</translation>
    </message>
    <message id="文本文件 (*.txt)">
        <source></source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message id="日志保存失败!">
        <source></source>
        <translation>The log could not be saved!</translation>
    </message>
    <message id="串口号选择">
        <source></source>
        <translation>Port</translation>
    </message>
    <message id="串口配置">
        <source></source>
        <translation>Serial port</translation>
    </message>
    <message id="波特率选择">
        <source></source>
        <translation>Baud rate</translation>
    </message>
    <message id="打开串口">
        <source></source>
        <translation>Open port</translation>
    </message>
    <message id="关闭串口">
        <source></source>
        <translation>Close port</translation>
    </message>
    <message id="S50、S70卡操作">
        <source></source>
        <translation>Mifare Classic S50, S70</translation>
    </message>
    <message id="设备功能操作">
        <source></source>
        <translation>Module functions</translation>
    </message>
    <message id="蜂鸣器控制：">
        <source></source>
        <translation>Buzzer:</translation>
    </message>
    <message id="LED控制：">
        <source></source>
        <translation>LEDs:</translation>
    </message>
    <message id="打开射频">
        <source></source>
        <translation>Field on</translation>
    </message>
    <message id="关闭射频">
        <source></source>
        <translation>Field off</translation>
    </message>
    <message id="鸣叫时间">
        <source></source>
        <translation>Time ms</translation>
    </message>
    <message id="鸣叫次数">
        <source></source>
        <translation>Beeps</translation>
    </message>
    <message id="设置">
        <source></source>
        <translation>Set</translation>
    </message>
    <message id="获取模块版本信息">
        <source></source>
        <translation>Module version</translation>
    </message>
    <message id="命令执行状态">
        <source></source>
        <translation>Log</translation>
    </message>
    <message id="激活卡片">
        <source></source>
        <translation>Activate</translation>
    </message>
    <message id="认证">
        <source></source>
        <translation>Authentication</translation>
    </message>
    <message id="扇区">
        <source></source>
        <translation>Sec.</translation>
    </message>
    <message id="扇区0">
        <source></source>
        <translation>0</translation>
    </message>
    <message id="扇区1">
        <source></source>
        <translation>1</translation>
    </message>
    <message id="扇区2">
        <source></source>
        <translation>2</translation>
    </message>
    <message id="扇区3">
        <source></source>
        <translation>3</translation>
    </message>
    <message id="扇区4">
        <source></source>
        <translation>4</translation>
    </message>
    <message id="扇区5">
        <source></source>
        <translation>5</translation>
    </message>
    <message id="扇区6">
        <source></source>
        <translation>6</translation>
    </message>
    <message id="扇区7">
        <source></source>
        <translation>7</translation>
    </message>
    <message id="扇区8">
        <source></source>
        <translation>8</translation>
    </message>
    <message id="扇区9">
        <source></source>
        <translation>9</translation>
    </message>
    <message id="扇区10">
        <source></source>
        <translation>10</translation>
    </message>
    <message id="扇区11">
        <source></source>
        <translation>11</translation>
    </message>
    <message id="扇区12">
        <source></source>
        <translation>12</translation>
    </message>
    <message id="扇区13">
        <source></source>
        <translation>13</translation>
    </message>
    <message id="扇区14">
        <source></source>
        <translation>14</translation>
    </message>
    <message id="扇区15">
        <source></source>
        <translation>15</translation>
    </message>
    <message id="密钥类型">
        <source></source>
        <translation>Key type</translation>
    </message>
    <message id="密钥A">
        <source></source>
        <translation>Key A</translation>
    </message>
    <message id="密钥B">
        <source></source>
        <translation>Key B</translation>
    </message>
    <message id="密钥">
        <source></source>
        <translation>Key</translation>
    </message>
    <message id="验证密钥">
        <source></source>
        <translation>Verify key</translation>
    </message>
    <message id="扇区操作">
        <source></source>
        <translation>Blocks</translation>
    </message>
    <message id="起始块号">
        <source></source>
        <translation>First</translation>
    </message>
    <message id="操作的块数">
        <source></source>
        <translation>Count</translation>
    </message>
    <message id="读">
        <source></source>
        <translation>Read</translation>
    </message>
    <message id="写">
        <source></source>
        <translation>Write</translation>
    </message>
    <message id="地址1">
        <source></source>
        <translation>Addr1</translation>
    </message>
    <message id="地址2">
        <source></source>
        <translation>Addr2</translation>
    </message>
    <message id="地址3">
        <source></source>
        <translation>Addr3</translation>
    </message>
    <message id="值操作">
        <source></source>
        <translation>Value blocks</translation>
    </message>
    <message id="块号">
        <source></source>
        <translation>Blk.</translation>
    </message>
    <message id="数值">
        <source></source>
        <translation>Val.</translation>
    </message>
    <message id="第0块">
        <source></source>
        <translation>Block 0</translation>
    </message>
    <message id="第1块">
        <source></source>
        <translation>Block 1</translation>
    </message>
    <message id="第2块">
        <source></source>
        <translation>Block 2</translation>
    </message>
    <message id="读取数值">
        <source></source>
        <translation>Read</translation>
    </message>
    <message id="加">
        <source></source>
        <translation>Inc</translation>
    </message>
    <message id="减">
        <source></source>
        <translation>Dec</translation>
    </message>
    <message id="操作数">
        <source></source>
        <translation>Amount</translation>
    </message>
    <message id="设置值块的值">
        <source></source>
        <translation>Set value</translation>
    </message>
    <message id="接触式卡操作">
        <source></source>
        <translation>Contact card</translation>
    </message>
    <message id="上电">
        <source></source>
        <translation>Turn on</translation>
    </message>
    <message id="卡座号选择：">
        <source></source>
        <translation>Slot:</translation>
    </message>
    <message id="10H（SAM1）">
        <source></source>
        <translation>10H (SAM1)</translation>
    </message>
    <message id="11H（SAM2）">
        <source></source>
        <translation>11H (SAM2)</translation>
    </message>
    <message id="下电">
        <source></source>
        <translation>Turn off</translation>
    </message>
    <message id="CPU卡操作">
        <source></source>
        <translation>CPU cards</translation>
    </message>
    <message id="非接触式卡">
        <source></source>
        <translation>Contactless card</translation>
    </message>
    <message id="APUD指令操作">
        <source></source>
        <translation>APDU commands</translation>
    </message>
    <message id="发送命令：">
        <source></source>
        <translation>Command:</translation>
    </message>
    <message id="接收指令：">
        <source></source>
        <translation>Answer:</translation>
    </message>
    <message id="发送">
        <source></source>
        <translation>Send</translation>
    </message>
    <message id="红灯亮">
        <source></source>
        <translation>Red</translation>
    </message>
    <message id="绿灯亮">
        <source></source>
        <translation>Green</translation>
    </message>
    <message id="通信速率设置">
        <source></source>
        <translation>Module line rate</translation>
    </message>
    <message id="该设置掉电丢失！">
        <source></source>
        <translation>Lost at power-off!</translation>
    </message>
    <message id="寻卡时间0x">
        <source></source>
        <translation>Search 0x</translation>
    </message>
    <message id="卡片类型：">
        <source></source>
        <translation>Card type:</translation>
    </message>
    <message id="TypeA卡">
        <source></source>
        <translation>Type A</translation>
    </message>
    <message id="M1卡">
        <source></source>
        <translation>M1</translation>
    </message>
    <message id="TypeB卡">
        <source></source>
        <translation>Type B</translation>
    </message>
    <message id="执行状态：">
        <source></source>
        <translation>Status:</translation>
    </message>
    <message id="关于 VARNOK Test">
        <source></source>
        <translation>About VARNOK Test</translation>
    </message>
    <message id="VARNOK Test 1.0 版">
        <source></source>
        <translation>VARNOK Test version 1.0</translation>
    </message>
    <message id="确定">
        <source></source>
        <translation>OK</translation>
    </message>
    <message id="关于 VARNOK Test%1...">
        <source></source>
        <translation>&amp;About VARNOK Test...</translation>
    </message>
    <message id="串口打开失败!">
        <source></source>
        <translation>The port could not be opened!</translation>
    </message>
    <message id="没有读写该设备的权限：请把当前用户加入 dialout 组（sudo usermod -aG dialout $USER），然后重新登录。">
        <source></source>
        <translation>No permission to read and write the device: add your user to the group dialout (sudo usermod -aG dialout $USER), then log in again.</translation>
    </message>
    <message id="请在“串口号选择”中选择一个串口。">
        <source></source>
        <translation>Choose a port in “Port”.</translation>
    </message>
    <message id="可在设置文件 %1 的 [ports] 一节指定 %2 的设备（如 %2=%3），或设置环境变量 VARNOK_%2。">
        <source></source>
        <translation>Name the device of %2 in the [ports] section of the settings file %1 (for instance %2=%3), or set the environment variable VARNOK_%2.</translation>
    </message>
    <message id="该设备正被另一个程序占用：请先关闭那个程序，再打开串口。">
        <source></source>
        <translation>Another program holds the device: close that program, then open the port.</translation>
    </message>
    <message id="请在“波特率选择”中选择一个波特率。">
        <source></source>
        <translation>Choose a rate in “Baud rate”.</translation>
    </message>
    <message id="串口打开成功!">
        <source></source>
        <translation>Port opened!</translation>
    </message>
    <message id="请先打开串口">
        <source></source>
        <translation>Open the port first.</translation>
    </message>
    <message id="卡座号选择错误，请重新选择！">
        <source></source>
        <translation>Wrong slot: choose another one!</translation>
    </message>
    <message id="请键入一个整数。">
        <source></source>
        <translation>Enter a whole number.</translation>
    </message>
    <message id="打开">
        <source></source>
        <translation>Open</translation>
    </message>
    <message id="另存为">
        <source></source>
        <translation>Save As</translation>
    </message>
</context>
</TS>
