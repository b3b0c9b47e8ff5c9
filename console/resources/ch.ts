<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>DisplayListFeed</name>
    <message>
        <source>The broadcast server did not answer. The list shown is from %1.</source>
        <translation>广播服务器没有应答。当前显示的是 %1 的列表。</translation>
    </message>
    <message>
        <source>The broadcast server did not answer. No list has been received yet.</source>
        <translation>广播服务器没有应答。尚未收到任何列表。</translation>
    </message>
    <message>
        <source>Asking the broadcast server for the list. No list has been received yet.</source>
        <translation>正在向广播服务器请求列表。尚未收到任何列表。</translation>
    </message>
</context>
<context>
    <name>displayinfo</name>
    <message>
        <source>The address of the broadcast server could not be read from the database.</source>
        <translation>无法从数据库读取广播服务器的地址。</translation>
    </message>
</context>
<context>
    <name>QConfigDialog</name>
    <message>
        <source>Account have been logged.</source>
        <translation>该账号已登录!</translation>
    </message>
    <message>
        <source>Account is disabled!</source>
        <translation>账号已被禁用!</translation>
    </message>
    <message>
        <source>Korvane Program</source>
        <translation>Korvane</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Failure to create connection,Please retype!</source>
        <translation>创建连接失败,请重新输入!</translation>
    </message>
    <message>
        <source>Invalid account or password!</source>
        <translation>账号或密码错误!</translation>
    </message>
    <message>
        <source>ipaddr</source>
        <translation>IP地址</translation>
    </message>
    <message>
        <source>No permission!</source>
        <translation>没有权限!</translation>
    </message>
    <message>
        <source>passwd</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>user</source>
        <translation>用户名</translation>
    </message>
</context>
<context>
    <name>QDBManager</name>
    <message>
        <source>The connection to the database server was lost.</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>failed while closing the statement</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>invalid argument for bind result</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>invalid column count returned by MySQL</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>invalid parameter count returned by MySQL</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>mysql_query(), failed</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>mysql_stmt_bind_param() failed</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>mysql_stmt_bind_result() failed</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>mysql_stmt_execute(), failed</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>mysql_stmt_init(), out of memory</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>mysql_stmt_prepare is error!</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>mysql_stmt_result_metadata(), returned no meta information</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>mysql_stmt_store_result() failed</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>SQL string is null!.</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>Unable to establish a database connection.</source>
        <translation>数据库操作失败!</translation>
    </message>
</context>
<context>
    <name>QEmergencyPage</name>
    <message>
        <source>No emergency task!</source>
        <translation>没有紧急任务!</translation>
    </message>
    <message>
        <source>The emergency task could not be read.</source>
        <translation>无法读取紧急任务。</translation>
    </message>
    <message>
        <source>The emergency task is running already!</source>
        <translation>紧急任务已在运行!</translation>
    </message>
    <message>
        <source>The database holds the emergency task as running, and the broadcast server did not answer.</source>
        <translation>数据库记录紧急任务正在运行,但广播服务器没有应答。</translation>
    </message>
    <message>
        <source>The broadcast server was not running the emergency task: it has been started.</source>
        <translation>广播服务器未在运行紧急任务,现已启动。</translation>
    </message>
    <message>
        <source>set emgtask state error!</source>
        <translation>数据库操作失败!</translation>
    </message>
    <message>
        <source>Start task error!</source>
        <translation>启动任务失败!</translation>
    </message>
    <message>
        <source>StartEMG</source>
        <translation>开始广播</translation>
    </message>
</context>
<context>
    <name>QFileConfigPage</name>
    <message>
        <source>Delete media may make some task run abnormally,Are you sure?</source>
        <translation>删除媒体可能导致某些任务运行异常,确定删除吗?</translation>
    </message>
    <message>
        <source>DeleteFile</source>
        <translation>删除文件</translation>
    </message>
</context>
<context>
    <name>QFileListWidget</name>
    <message>
        <source>cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>error when create task!</source>
        <translation>创建任务失败!</translation>
    </message>
    <message>
        <source>error when get taskid!</source>
        <translation>创建任务失败!</translation>
    </message>
    <message>
        <source>Please select one file at least!</source>
        <translation>请至少选择一个文件!</translation>
    </message>
    <message>
        <source>startboardcast</source>
        <translation>开始广播</translation>
    </message>
</context>
<context>
    <name>QFileMgrPage</name>
    <message>
        <source>FileConfig</source>
        <translation>文件配置</translation>
    </message>
</context>
<context>
    <name>QFileTableView</name>
    <message>
        <source>filelist</source>
        <translation>文件列表</translation>
    </message>
    <message>
        <source>Please select one file at least!</source>
        <translation>请至少选择一个文件!</translation>
    </message>
</context>
<context>
    <name>QFilebroadcastPage</name>
    <message>
        <source>CancelAll</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>SelectAll</source>
        <translation>全选</translation>
    </message>
    <message>
        <source>Start task error!</source>
        <translation>启动任务失败!</translation>
    </message>
    <message>
        <source>The media could not be read.</source>
        <translation>无法读取媒体文件。</translation>
    </message>
    <message>
        <source>StartFB</source>
        <translation>开始广播</translation>
    </message>
</context>
<context>
    <name>QGlobal</name>
    <message>
        <source>The emergency task is running!</source>
        <translation>紧急任务正在运行!</translation>
    </message>
    <message>
        <source>The database account file &quot;%1&quot; is missing.</source>
        <translation>数据库帐户文件“%1”不存在。</translation>
    </message>
    <message>
        <source>The database account file &quot;%1&quot; cannot be read.</source>
        <translation>无法读取数据库帐户文件“%1”。</translation>
    </message>
    <message>
        <source>The database account file &quot;%1&quot; has no &quot;%2&quot; in its [database] group.</source>
        <translation>数据库帐户文件“%1”的 [database] 组中缺少“%2”。</translation>
    </message>
    <message>
        <source>The database user or password in &quot;%1&quot; is longer than %2 bytes.</source>
        <translation>数据库帐户文件“%1”中的用户名或密码超过 %2 字节。</translation>
    </message>
    <message>
        <source>The settings file &quot;%1&quot; cannot be read. The console starts with its built-in settings.</source>
        <translation>无法读取设置文件“%1”。控制台以内置设置启动。</translation>
    </message>
    <message>
        <source>The settings file &quot;%1&quot; cannot be written. The console uses the new settings until it is closed and tries to store them again at its next write.</source>
        <translation>无法写入设置文件“%1”。控制台在关闭前使用新的设置，并在下次写入时再次尝试保存。</translation>
    </message>
    <message>
        <source>Application is already runing!</source>
        <translation>程序已经在运行!</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>No task!</source>
        <translation>任务失败!</translation>
    </message>
    <message>
        <source>promptinfo</source>
        <translation>提示信息</translation>
    </message>
    <message>
        <source>taskid cursor is null!</source>
        <translation>任务失败!</translation>
    </message>
</context>
<context>
    <name>QMainDialog</name>
    <message>
        <source>Korvane Program</source>
        <translation>Korvane</translation>
    </message>
    <message>
        <source>Day</source>
        <translation>日</translation>
    </message>
    <message>
        <source>filemgr</source>
        <translation>文件管理</translation>
    </message>
    <message>
        <source>Friday</source>
        <translation>星期五</translation>
    </message>
    <message>
        <source>Hour</source>
        <translation>时</translation>
    </message>
    <message>
        <source>mainpage</source>
        <translation>主页</translation>
    </message>
    <message>
        <source>Minute</source>
        <translation>分</translation>
    </message>
    <message>
        <source>Monday</source>
        <translation>星期一</translation>
    </message>
    <message>
        <source>Month</source>
        <translation>月</translation>
    </message>
    <message>
        <source>Saturday</source>
        <translation>星期六</translation>
    </message>
    <message>
        <source>Sunday</source>
        <translation>星期日</translation>
    </message>
    <message>
        <source>system</source>
        <translation>系统</translation>
    </message>
    <message>
        <source>terminalmgr</source>
        <translation>终端管理</translation>
    </message>
    <message>
        <source>Thursday</source>
        <translation>星期四</translation>
    </message>
    <message>
        <source>Tuesday</source>
        <translation>星期二</translation>
    </message>
    <message>
        <source>Wednesday</source>
        <translation>星期三</translation>
    </message>
    <message>
        <source>Year</source>
        <translation>年</translation>
    </message>
</context>
<context>
    <name>QMainPage</name>
    <message>
        <source>EMGBroadcast</source>
        <translation>紧急广播</translation>
    </message>
    <message>
        <source>FileBroadcast</source>
        <translation>文件广播</translation>
    </message>
    <message>
        <source>SeekCall</source>
        <translation>寻呼</translation>
    </message>
    <message>
        <source>Speech</source>
        <translation>讲话</translation>
    </message>
    <message>
        <source>SystemSetting</source>
        <translation>系统设置</translation>
    </message>
    <message>
        <source>TaskList</source>
        <translation>任务列表</translation>
    </message>
    <message>
        <source>TerminalInfo</source>
        <translation>终端管理</translation>
    </message>
</context>
<context>
    <name>QSeekCallPage</name>
    <message>
        <source>CancelAll</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>None of the selected terminals is online: nobody was called.</source>
        <translation>所选终端均不在线,未呼叫任何终端。</translation>
    </message>
    <message>
        <source>SelectAll</source>
        <translation>全选</translation>
    </message>
    <message>
        <source>StartCall</source>
        <translation>开始寻呼</translation>
    </message>
    <message>
        <source>StopCall</source>
        <translation>停止寻呼</translation>
    </message>
</context>
<context>
    <name>QSpeechPage</name>
    <message>
        <source>Only one terminal can be selected!</source>
        <translation>只能选择一个终端!</translation>
    </message>
    <message>
        <source>Please select a terminal!</source>
        <translation>请选择一个终端!</translation>
    </message>
    <message>
        <source>StartSpeech</source>
        <translation>开始讲话</translation>
    </message>
    <message>
        <source>StopSpeech</source>
        <translation>停止讲话</translation>
    </message>
</context>
<context>
    <name>QSystemInfoPage</name>
    <message>
        <source>The database did not answer. The figures shown are from %1.</source>
        <translation>数据库没有应答。当前显示的是 %1 的数据。</translation>
    </message>
    <message>
        <source>The database did not answer. No figures have been read yet.</source>
        <translation>数据库没有应答。尚未读取任何数据。</translation>
    </message>
    <message>
        <source>The database holds no readable row of the broadcast server. The figures shown are from %1.</source>
        <translation>数据库中没有可读取的广播服务器记录。当前显示的是 %1 的数据。</translation>
    </message>
    <message>
        <source>The database holds no readable row of the broadcast server. No figures have been read yet.</source>
        <translation>数据库中没有可读取的广播服务器记录。尚未读取任何数据。</translation>
    </message>
    <message>
        <source>abnormal</source>
        <translation>异常</translation>
    </message>
    <message>
        <source>currentbandwidth</source>
        <translation>当前带宽</translation>
    </message>
    <message>
        <source>currentconnectioncount</source>
        <translation>当前连接数</translation>
    </message>
    <message>
        <source>httpport</source>
        <translation>HTTP端口</translation>
    </message>
    <message>
        <source>maxbandwidth(KB/S)</source>
        <translation>最大带宽(KB/S)</translation>
    </message>
    <message>
        <source>maxcurrentionscount</source>
        <translation>最大连接数</translation>
    </message>
    <message>
        <source>normal</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>Parameter</source>
        <translation>参数</translation>
    </message>
    <message>
        <source>ParameterInformation</source>
        <translation>参数信息</translation>
    </message>
    <message>
        <source>rtspport</source>
        <translation>RTSP端口</translation>
    </message>
    <message>
        <source>runingtaskcount</source>
        <translation>运行任务数</translation>
    </message>
    <message>
        <source>serveripaddress</source>
        <translation>服务器IP地址</translation>
    </message>
    <message>
        <source>servername</source>
        <translation>服务器名称</translation>
    </message>
    <message>
        <source>setvol</source>
        <translation>设置音量</translation>
    </message>
    <message>
        <source>systemstate</source>
        <translation>系统状态</translation>
    </message>
    <message>
        <source>terminalcount</source>
        <translation>终端数</translation>
    </message>
    <message>
        <source>Volume :</source>
        <translation>音量 :</translation>
    </message>
</context>
<context>
    <name>QSystemPage</name>
    <message>
        <source>SystemInfo</source>
        <translation>系统信息</translation>
    </message>
</context>
<context>
    <name>QSystemSettingPage</name>
    <message>
        <source>setvol</source>
        <translation>设置音量</translation>
    </message>
    <message>
        <source>Volume :</source>
        <translation>音量 :</translation>
    </message>
</context>
<context>
    <name>QTabTerminalInfo</name>
    <message>
        <source>All Terminal</source>
        <translation>所有终端</translation>
    </message>
    <message>
        <source>Please select one terminal at least!</source>
        <translation>请至少选择一个终端!</translation>
    </message>
    <message>
        <source>TabWidget is null!</source>
        <translation>错误!</translation>
    </message>
    <message>
        <source>The database did not answer. No terminals have been read yet.</source>
        <translation>数据库没有应答。尚未读取任何终端。</translation>
    </message>
    <message>
        <source>The database did not answer. The terminal states shown are from %1.</source>
        <translation>数据库没有应答。当前显示的是 %1 的终端状态。</translation>
    </message>
    <message>
        <source>terminal item is null!</source>
        <translation>错误!</translation>
    </message>
</context>
<context>
    <name>QTaskListInfo</name>
    <message>
        <source>adsampletask</source>
        <translation>采播任务</translation>
    </message>
    <message>
        <source>belltask</source>
        <translation>打铃任务</translation>
    </message>
    <message>
        <source>emgtask</source>
        <translation>紧急任务</translation>
    </message>
    <message>
        <source>filebroadcast</source>
        <translation>文件广播</translation>
    </message>
    <message>
        <source>phonebroadcast</source>
        <translation>电话广播</translation>
    </message>
    <message>
        <source>taskname</source>
        <translation>任务名称</translation>
    </message>
    <message>
        <source>tasktype</source>
        <translation>任务类型</translation>
    </message>
    <message>
        <source>temptask</source>
        <translation>临时任务</translation>
    </message>
    <message>
        <source>terminalav</source>
        <translation>终端采播</translation>
    </message>
</context>
<context>
    <name>QTaskListPage</name>
    <message>
        <source>%1 (stopping)</source>
        <translation>%1(正在停止)</translation>
    </message>
    <message>
        <source>adsampletask</source>
        <translation>采播任务</translation>
    </message>
    <message>
        <source>belltask</source>
        <translation>打铃任务</translation>
    </message>
    <message>
        <source>emgtask</source>
        <translation>紧急任务</translation>
    </message>
    <message>
        <source>filebroadcast</source>
        <translation>文件广播</translation>
    </message>
    <message>
        <source>phonebroadcast</source>
        <translation>电话广播</translation>
    </message>
    <message>
        <source>Please select a task!</source>
        <translation>请选择一个任务!</translation>
    </message>
    <message>
        <source>StopTask</source>
        <translation>停止任务</translation>
    </message>
    <message>
        <source>TaskMonitor</source>
        <translation>监听任务</translation>
    </message>
    <message>
        <source>taskname</source>
        <translation>任务名称</translation>
    </message>
    <message>
        <source>temptask</source>
        <translation>临时任务</translation>
    </message>
    <message>
        <source>terminalav</source>
        <translation>终端采播</translation>
    </message>
</context>
<context>
    <name>QTerminalConfig</name>
    <message>
        <source>Delete terminal may make some task run abnormally,Are you sure?</source>
        <translation>删除终端可能导致某些任务运行异常,确定删除吗?</translation>
    </message>
    <message>
        <source>DeleteTerminal</source>
        <translation>删除终端</translation>
    </message>
</context>
<context>
    <name>QTerminalInfoPage</name>
    <message>
        <source>Please select a terminal!</source>
        <translation>请选择一个终端!</translation>
    </message>
    <message>
        <source>Terminal is busy!</source>
        <translation>终端忙!</translation>
    </message>
    <message>
        <source>TerminalMonitor</source>
        <translation>监听终端</translation>
    </message>
    <message>
        <source>terminalname</source>
        <translation>终端名称</translation>
    </message>
</context>
<context>
    <name>QTerminalListWidget</name>
    <message>
        <source>cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Out of max numbers!</source>
        <translation>超出最大数量!</translation>
    </message>
    <message>
        <source>Please select one file at least!</source>
        <translation>请至少选择一个文件!</translation>
    </message>
    <message>
        <source>Terminal is busy!</source>
        <translation>终端忙!</translation>
    </message>
    <message>
        <source>terminallist</source>
        <translation>终端列表</translation>
    </message>
</context>
<context>
    <name>QTerminalMgrPage</name>
    <message>
        <source>TerminalConfig</source>
        <translation>监听终端</translation>
    </message>
</context>
<context>
    <name>QTimeSettingPage</name>
    <message>
        <source>Hour</source>
        <translation>时</translation>
    </message>
    <message>
        <source>Minute</source>
        <translation>分</translation>
    </message>
    <message>
        <source>Second</source>
        <translation>秒</translation>
    </message>
    <message>
        <source>SetTime</source>
        <translation>设置时间</translation>
    </message>
    <message>
        <source>Time :</source>
        <translation>时间 :</translation>
    </message>
</context>
<context>
    <name>QFolderCheck</name>
    <message>
        <source>The media folder %1 cannot be used by the account %2 (%3): media files from the server cannot be stored. An installation creates it; give this account write access to it, or name another folder with the key "mediadir" in config.ini.</source>
        <translation>媒体文件夹 %1 无法被账户 %2 使用 (%3)：无法保存来自服务器的媒体文件。该文件夹由安装程序创建；请给此账户写入权限，或在 config.ini 中用键 "mediadir" 指定另一个文件夹。</translation>
    </message>
    <message>
        <source>The rsync password file %1 cannot be read by the account %2 (%3): media files cannot be fetched from the server. An installation creates it; give this account read access to it, or name another file with the key "rsyncpassfile" in config.ini.</source>
        <translation>rsync 密码文件 %1 无法被账户 %2 读取 (%3)：无法从服务器获取媒体文件。该文件由安装程序创建；请给此账户读取权限，或在 config.ini 中用键 "rsyncpassfile" 指定另一个文件。</translation>
    </message>
    <message>
        <source>The script folder %1 cannot be used by the account %2 (%3): network settings from the server cannot be stored. An installation creates it; give this account write access to it, or name another folder with the key "scriptdir" in config.ini.</source>
        <translation>脚本文件夹 %1 无法被账户 %2 使用 (%3)：无法保存来自服务器的网络设置。该文件夹由安装程序创建；请给此账户写入权限，或在 config.ini 中用键 "scriptdir" 指定另一个文件夹。</translation>
    </message>
    <message>
        <source>The log folder %1 cannot be used by the account %2 (%3): the log is not written. Give this account write access to it, or name another folder with the key "logdir" in config.ini.</source>
        <translation>日志文件夹 %1 无法被账户 %2 使用 (%3)：日志不会被写入。请给此账户写入权限，或在 config.ini 中用键 "logdir" 指定另一个文件夹。</translation>
    </message>
</context>
</TS>
