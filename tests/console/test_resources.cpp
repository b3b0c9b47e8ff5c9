// The compiled-in resources under ":/image": the skin images keep the sizes
// and pixel formats of QGlobal's skin table, the skin file holds every key
// with its rectangle, the icon has its three sizes, and the Chinese catalogue
// translates every text the console shows.
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QSettings>
#include <QTranslator>
#include <QtEndian>
#include <QtTest>

namespace {

// One row of the skin image table. The index must equal the row's position in the array, which
// skinImages checks. The alpha flag picks both the PNG colour type the file must carry (6 with
// alpha, 2 without) and the QImage format the loaded image must have.
struct SkinImage {
    int index;
    const char *name;
    int width;
    int height;
    bool alpha;
};

// QGlobal's skin table, index by index.
const SkinImage kSkinImages[] = {
    {0, "background", 1024, 768, false},
    {1, "mainicon", 74, 68, false},      {2, "mainiconpd", 74, 68, false},
    {3, "sysicon", 74, 68, false},       {4, "sysiconpd", 74, 68, false},
    {5, "fileicon", 74, 68, false},      {6, "fileiconpd", 74, 68, false},
    {7, "terminalmgr", 74, 68, false},   {8, "terminalmgrpd", 74, 68, false},
    {9, "adjusticon", 74, 68, false},    {10, "adjusticonpd", 74, 68, false},
    {11, "seekcall", 91, 63, false},     {12, "filebroadcast", 91, 63, false},
    {13, "speech", 91, 63, false},       {14, "emgbroadcast", 91, 63, false},
    {15, "tasklist", 91, 63, false},     {16, "systeminfo", 91, 63, false},
    {17, "systemset", 91, 63, false},    {18, "timesetting", 91, 63, false},
    {19, "filesetting", 91, 63, false},  {20, "termsetting", 91, 63, false},
    {21, "startcallbt", 62, 77, true},   {22, "startcallbtpd", 62, 77, true},
    {23, "stopcallbt", 62, 77, true},    {24, "stopcallbtpd", 62, 77, true},
    {25, "stoptaskbt", 62, 77, true},    {26, "stoptaskbtpd", 62, 77, true},
    {27, "filedelbt", 62, 77, true},     {28, "filedelbtpd", 62, 77, true},
    {29, "termdelbt", 62, 77, true},     {30, "termdelbtpd", 62, 77, true},
    {31, "rebootbt", 62, 77, true},      {32, "rebootbtpd", 62, 77, true},
    {33, "settimebt", 62, 77, true},     {34, "settimebtpd", 62, 77, true},
    {35, "selectallbt", 62, 77, true},   {36, "selectallbtpd", 62, 77, true},
    {37, "cancelallbt", 62, 77, true},   {38, "cancelallbtpd", 62, 77, true},
    {39, "netoff", 63, 82, false},       {40, "deviceoff", 63, 82, false},
    {41, "taskon", 63, 82, false},       {42, "taskoff", 63, 82, false},
};

// A key of skin.ini and its value exactly as written between the quotes; skinFileValues checks it
// through QSettings and skinFileLayout checks the raw line.
struct SkinKey {
    const char *key;
    const char *value;
};

// Every key of "skin.ini", in file order.
const SkinKey kSkinKeys[] = {
    {"timepos", "843,19,156,78"},
    {"mainpagebt", "446,21,74,68"},
    {"systembt", "520,21,74,68"},
    {"filemgrbt", "594,21,74,68"},
    {"terminalmgrbt", "668,21,74,68"},
    {"adjustbt", "742,21,74,68"},
    {"pages", "23,88,981,644"},
    {"mainlist", "6,9,173,627"},
    {"systemlist", "6,9,173,627"},
    {"filemgrlist", "6,9,173,627"},
    {"terminalmgrlist", "6,9,173,627"},
    {"mainpage", "187,6,793,643"},
    {"systempage", "187,6,793,643"},
    {"filemgrpage", "187,6,793,643"},
    {"terminalmgrpage", "187,6,793,643"},
    {"tabwidget", "3,2,624,629"},
    {"tasktable", "3,2,624,629"},
    {"infotable", "3,2,624,629"},
    {"filemgrtable", "3,2,624,629"},
    {"calender", "3,2,624,260"},
    {"timelayout", "3,270,624,60"},
    {"ippos", "3,400,400,60"},
    {"selectallbt", "683,39,62,77"},
    {"cancelallbt", "683,128,62,77"},
    {"startfbbt", "683,217,62,77"},
    {"stoptaskbt", "683,39,62,77"},
    {"startcallbt", "683,217,62,77"},
    {"stopcallbt", "683,306,62,77"},
    {"startspeechbt", "683,39,62,77"},
    {"stopspeechbt", "683,128,62,77"},
    {"settimebt", "683,39,62,77"},
    {"termdelbt", "683,39,62,77"},
    {"rebootbt", "683,39,62,77"},
    {"filedelbt", "683,39,62,77"},
    {"startmonitorbt", "683,128,62,77"},
    {"startterminalmonitorbt", "683,39,62,77"},
};

// A catalogue entry: context and source are the pair handed to translate, and translation is the
// UTF-8 text that must come back; catalogue_data turns each entry into one data row.
struct Message {
    const char *context;
    const char *source;
    const char *translation;
};

// Every message of the catalogue with the text it must show.
const Message kMessages[] = {
    {"DisplayListFeed", "The broadcast server did not answer. The list shown is from %1.",
     u8"广播服务器没有应答。当前显示的是 %1 的列表。"},
    {"DisplayListFeed", "The broadcast server did not answer. No list has been received yet.",
     u8"广播服务器没有应答。尚未收到任何列表。"},
    {"DisplayListFeed", "Asking the broadcast server for the list. No list has been received yet.",
     u8"正在向广播服务器请求列表。尚未收到任何列表。"},
    {"displayinfo", "The address of the broadcast server could not be read from the database.",
     u8"无法从数据库读取广播服务器的地址。"},
    {"QConfigDialog", "Account have been logged.", u8"该账号已登录!"},
    {"QConfigDialog", "Account is disabled!", u8"账号已被禁用!"},
    {"QConfigDialog", "Korvane Program", u8"Korvane"},
    {"QConfigDialog", "Confirm", u8"确定"},
    {"QConfigDialog", "Failure to create connection,Please retype!", u8"创建连接失败,请重新输入!"},
    {"QConfigDialog", "Invalid account or password!", u8"账号或密码错误!"},
    {"QConfigDialog", "ipaddr", u8"IP地址"},
    {"QConfigDialog", "No permission!", u8"没有权限!"},
    {"QConfigDialog", "passwd", u8"密码"},
    {"QConfigDialog", "user", u8"用户名"},
    {"QDBManager", "failed while closing the statement", u8"数据库操作失败!"},
    {"QDBManager", "invalid argument for bind result", u8"数据库操作失败!"},
    {"QDBManager", "invalid column count returned by MySQL", u8"数据库操作失败!"},
    {"QDBManager", "invalid parameter count returned by MySQL", u8"数据库操作失败!"},
    {"QDBManager", "mysql_query(), failed", u8"数据库操作失败!"},
    {"QDBManager", "mysql_stmt_bind_param() failed", u8"数据库操作失败!"},
    {"QDBManager", "mysql_stmt_bind_result() failed", u8"数据库操作失败!"},
    {"QDBManager", "mysql_stmt_execute(), failed", u8"数据库操作失败!"},
    {"QDBManager", "mysql_stmt_init(), out of memory", u8"数据库操作失败!"},
    {"QDBManager", "mysql_stmt_prepare is error!", u8"数据库操作失败!"},
    {"QDBManager", "mysql_stmt_result_metadata(), returned no meta information", u8"数据库操作失败!"},
    {"QDBManager", "mysql_stmt_store_result() failed", u8"数据库操作失败!"},
    {"QDBManager", "SQL string is null!.", u8"数据库操作失败!"},
    {"QDBManager", "Unable to establish a database connection.", u8"数据库操作失败!"},
    {"QDBManager", "The connection to the database server was lost.", u8"数据库操作失败!"},
    {"QGlobal", "The database account file \"%1\" is missing.", u8"数据库帐户文件“%1”不存在。"},
    {"QGlobal", "The database account file \"%1\" cannot be read.", u8"无法读取数据库帐户文件“%1”。"},
    {"QGlobal", "The database account file \"%1\" has no \"%2\" in its [database] group.",
     u8"数据库帐户文件“%1”的 [database] 组中缺少“%2”。"},
    {"QGlobal", "The database user or password in \"%1\" is longer than %2 bytes.",
     u8"数据库帐户文件“%1”中的用户名或密码超过 %2 字节。"},
    {"QEmergencyPage", "The emergency task could not be read.", u8"无法读取紧急任务。"},
    {"QEmergencyPage", "The emergency task is running already!", u8"紧急任务已在运行!"},
    {"QEmergencyPage", "No emergency task!", u8"没有紧急任务!"},
    {"QEmergencyPage", "set emgtask state error!", u8"数据库操作失败!"},
    {"QEmergencyPage", "Start task error!", u8"启动任务失败!"},
    {"QEmergencyPage", "StartEMG", u8"开始广播"},
    {"QFileConfigPage", "Delete media may make some task run abnormally,Are you sure?", u8"删除媒体可能导致某些任务运行异常,确定删除吗?"},
    {"QFileConfigPage", "DeleteFile", u8"删除文件"},
    {"QFileListWidget", "cancel", u8"取消"},
    {"QFileListWidget", "error when create task!", u8"创建任务失败!"},
    {"QFileListWidget", "error when get taskid!", u8"创建任务失败!"},
    {"QFileListWidget", "Please select one file at least!", u8"请至少选择一个文件!"},
    {"QFileListWidget", "startboardcast", u8"开始广播"},
    {"QFileMgrPage", "FileConfig", u8"文件配置"},
    {"QFileTableView", "filelist", u8"文件列表"},
    {"QFileTableView", "Please select one file at least!", u8"请至少选择一个文件!"},
    {"QFilebroadcastPage", "CancelAll", u8"取消"},
    {"QFilebroadcastPage", "SelectAll", u8"全选"},
    {"QFilebroadcastPage", "Start task error!", u8"启动任务失败!"},
    {"QFilebroadcastPage", "StartFB", u8"开始广播"},
    {"QGlobal", "The settings file \"%1\" cannot be read. The console starts with its built-in settings.",
     u8"无法读取设置文件“%1”。控制台以内置设置启动。"},
    {"QGlobal", "The settings file \"%1\" cannot be written. The console uses the new settings until it is "
     "closed and tries to store them again at its next write.",
     u8"无法写入设置文件“%1”。控制台在关闭前使用新的设置，并在下次写入时再次尝试保存。"},
    {"QGlobal", "Application is already runing!", u8"程序已经在运行!"},
    {"QGlobal", "cancel", u8"取消"},
    {"QGlobal", "confirm", u8"确定"},
    {"QGlobal", "No task!", u8"任务失败!"},
    {"QGlobal", "promptinfo", u8"提示信息"},
    {"QGlobal", "taskid cursor is null!", u8"任务失败!"},
    {"QMainDialog", "Korvane Program", u8"Korvane"},
    {"QMainDialog", "Day", u8"日"},
    {"QMainDialog", "filemgr", u8"文件管理"},
    {"QMainDialog", "Friday", u8"星期五"},
    {"QMainDialog", "Hour", u8"时"},
    {"QMainDialog", "mainpage", u8"主页"},
    {"QMainDialog", "Minute", u8"分"},
    {"QMainDialog", "Monday", u8"星期一"},
    {"QMainDialog", "Month", u8"月"},
    {"QMainDialog", "Saturday", u8"星期六"},
    {"QMainDialog", "Sunday", u8"星期日"},
    {"QMainDialog", "system", u8"系统"},
    {"QMainDialog", "terminalmgr", u8"终端管理"},
    {"QMainDialog", "Thursday", u8"星期四"},
    {"QMainDialog", "Tuesday", u8"星期二"},
    {"QMainDialog", "Wednesday", u8"星期三"},
    {"QMainDialog", "Year", u8"年"},
    {"QMainPage", "EMGBroadcast", u8"紧急广播"},
    {"QMainPage", "FileBroadcast", u8"文件广播"},
    {"QMainPage", "SeekCall", u8"寻呼"},
    {"QMainPage", "Speech", u8"讲话"},
    {"QMainPage", "SystemSetting", u8"系统设置"},
    {"QMainPage", "TaskList", u8"任务列表"},
    {"QMainPage", "TerminalInfo", u8"终端管理"},
    {"QSeekCallPage", "CancelAll", u8"取消"},
    {"QSeekCallPage", "None of the selected terminals is online: nobody was called.",
     u8"所选终端均不在线,未呼叫任何终端。"},
    {"QSeekCallPage", "SelectAll", u8"全选"},
    {"QSeekCallPage", "StartCall", u8"开始寻呼"},
    {"QSeekCallPage", "StopCall", u8"停止寻呼"},
    {"QSpeechPage", "Only one terminal can be selected!", u8"只能选择一个终端!"},
    {"QSpeechPage", "Please select a terminal!", u8"请选择一个终端!"},
    {"QSpeechPage", "StartSpeech", u8"开始讲话"},
    {"QSpeechPage", "StopSpeech", u8"停止讲话"},
    {"QSystemInfoPage", "The database did not answer. The figures shown are from %1.",
     u8"数据库没有应答。当前显示的是 %1 的数据。"},
    {"QSystemInfoPage", "The database did not answer. No figures have been read yet.",
     u8"数据库没有应答。尚未读取任何数据。"},
    {"QSystemInfoPage", "The database holds no readable row of the broadcast server. The figures shown are from %1.",
     u8"数据库中没有可读取的广播服务器记录。当前显示的是 %1 的数据。"},
    {"QSystemInfoPage", "The database holds no readable row of the broadcast server. No figures have been read yet.",
     u8"数据库中没有可读取的广播服务器记录。尚未读取任何数据。"},
    {"QSystemInfoPage", "abnormal", u8"异常"},
    {"QSystemInfoPage", "currentbandwidth", u8"当前带宽"},
    {"QSystemInfoPage", "currentconnectioncount", u8"当前连接数"},
    {"QSystemInfoPage", "httpport", u8"HTTP端口"},
    {"QSystemInfoPage", "maxbandwidth(KB/S)", u8"最大带宽(KB/S)"},
    {"QSystemInfoPage", "maxcurrentionscount", u8"最大连接数"},
    {"QSystemInfoPage", "normal", u8"正常"},
    {"QSystemInfoPage", "Parameter", u8"参数"},
    {"QSystemInfoPage", "ParameterInformation", u8"参数信息"},
    {"QSystemInfoPage", "rtspport", u8"RTSP端口"},
    {"QSystemInfoPage", "runingtaskcount", u8"运行任务数"},
    {"QSystemInfoPage", "serveripaddress", u8"服务器IP地址"},
    {"QSystemInfoPage", "servername", u8"服务器名称"},
    {"QSystemInfoPage", "setvol", u8"设置音量"},
    {"QSystemInfoPage", "systemstate", u8"系统状态"},
    {"QSystemInfoPage", "terminalcount", u8"终端数"},
    {"QSystemInfoPage", "Volume :", u8"音量 :"},
    {"QSystemPage", "SystemInfo", u8"系统信息"},
    {"QSystemSettingPage", "setvol", u8"设置音量"},
    {"QSystemSettingPage", "Volume :", u8"音量 :"},
    {"QTabTerminalInfo", "All Terminal", u8"所有终端"},
    {"QTabTerminalInfo", "Please select one terminal at least!", u8"请至少选择一个终端!"},
    {"QTabTerminalInfo", "TabWidget is null!", u8"错误!"},
    {"QTabTerminalInfo", "The database did not answer. No terminals have been read yet.",
     u8"数据库没有应答。尚未读取任何终端。"},
    {"QTabTerminalInfo", "The database did not answer. The terminal states shown are from %1.",
     u8"数据库没有应答。当前显示的是 %1 的终端状态。"},
    {"QTabTerminalInfo", "terminal item is null!", u8"错误!"},
    {"QTaskListInfo", "adsampletask", u8"采播任务"},
    {"QTaskListInfo", "belltask", u8"打铃任务"},
    {"QTaskListInfo", "emgtask", u8"紧急任务"},
    {"QTaskListInfo", "filebroadcast", u8"文件广播"},
    {"QTaskListInfo", "phonebroadcast", u8"电话广播"},
    {"QTaskListInfo", "taskname", u8"任务名称"},
    {"QTaskListInfo", "tasktype", u8"任务类型"},
    {"QTaskListInfo", "temptask", u8"临时任务"},
    {"QTaskListInfo", "terminalav", u8"终端采播"},
    {"QTaskListPage", "%1 (stopping)", u8"%1(正在停止)"},
    {"QTaskListPage", "adsampletask", u8"采播任务"},
    {"QTaskListPage", "belltask", u8"打铃任务"},
    {"QTaskListPage", "emgtask", u8"紧急任务"},
    {"QTaskListPage", "filebroadcast", u8"文件广播"},
    {"QTaskListPage", "phonebroadcast", u8"电话广播"},
    {"QTaskListPage", "Please select a task!", u8"请选择一个任务!"},
    {"QTaskListPage", "StopTask", u8"停止任务"},
    {"QTaskListPage", "TaskMonitor", u8"监听任务"},
    {"QTaskListPage", "taskname", u8"任务名称"},
    {"QTaskListPage", "temptask", u8"临时任务"},
    {"QTaskListPage", "terminalav", u8"终端采播"},
    {"QTerminalConfig", "Delete terminal may make some task run abnormally,Are you sure?", u8"删除终端可能导致某些任务运行异常,确定删除吗?"},
    {"QTerminalConfig", "DeleteTerminal", u8"删除终端"},
    {"QTerminalInfoPage", "Please select a terminal!", u8"请选择一个终端!"},
    {"QTerminalInfoPage", "Terminal is busy!", u8"终端忙!"},
    {"QTerminalInfoPage", "TerminalMonitor", u8"监听终端"},
    {"QTerminalInfoPage", "terminalname", u8"终端名称"},
    {"QTerminalListWidget", "cancel", u8"取消"},
    {"QTerminalListWidget", "confirm", u8"确定"},
    {"QTerminalListWidget", "Out of max numbers!", u8"超出最大数量!"},
    {"QTerminalListWidget", "Please select one file at least!", u8"请至少选择一个文件!"},
    {"QTerminalListWidget", "Terminal is busy!", u8"终端忙!"},
    {"QTerminalListWidget", "terminallist", u8"终端列表"},
    {"QTerminalMgrPage", "TerminalConfig", u8"监听终端"},
    {"QTimeSettingPage", "Hour", u8"时"},
    {"QTimeSettingPage", "Minute", u8"分"},
    {"QTimeSettingPage", "Second", u8"秒"},
    {"QTimeSettingPage", "SetTime", u8"设置时间"},
    {"QTimeSettingPage", "Time :", u8"时间 :"},
};

// The one text that all fifteen QDBManager messages and the emergency page's state error must
// translate to, so the operator sees the same database failure text whatever the English detail
// was.
const QString kDatabaseFailed = QString::fromUtf8(u8"数据库操作失败!");

// Reads a whole resource into memory. A path that cannot be opened gives an empty array, so the
// callers' size checks fail the case before any fixed offset is read.
QByteArray resourceBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

// Every slot works on the resources compiled into the test binary; initTestCase installs the
// catalogue once, and the translation cases rely on it.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void resourceTree();
    // QtTest pairs a data slot with its test slot by name and runs skinImages once per row that
    // skinImages_data adds.
    void skinImages_data();
    void skinImages();
    void skinFileValues();
    void skinFileLayout();
    void icon();
    void catalogue_data();
    void catalogue();
    void catalogueSharedTexts();

private:
    // A member because the application keeps only a pointer to an installed translator, so the
    // object must outlive every translation case.
    QTranslator m_translator;
};

void TestResources::initTestCase()
{
    // As start-up does it: load the compiled catalogue and install it.
    QVERIFY(m_translator.load(QStringLiteral(":/image/ch.qm"), QStringLiteral(".")));
    // Installing routes QCoreApplication::translate through this catalogue, which catalogue and
    // catalogueSharedTexts depend on; a failed load stops the run before any lookup.
    QVERIFY(QCoreApplication::installTranslator(&m_translator));
}

// The resource folder must hold exactly these files: the skin file, the catalogue, the icon and
// one PNG per skin image, no more and no fewer.
void TestResources::resourceTree()
{
    QStringList expected = {QStringLiteral("skin.ini"), QStringLiteral("ch.qm"),
                            QStringLiteral("myappico.ico")};
    for (const SkinImage &img : kSkinImages)
        expected << QString::fromLatin1(img.name) + QStringLiteral(".png");
    // The 3 fixed files plus the 43 skin images (indices 0 to 42) make 46, so a row added to or
    // removed from kSkinImages shows here first.
    QCOMPARE(expected.size(), 46);

    // Only files are listed, so a subfolder under :/image is not compared; both lists are sorted
    // because entryList order need not match table order.
    QStringList present = QDir(QStringLiteral(":/image")).entryList(QDir::Files);
    present.sort();
    expected.sort();
    QCOMPARE(present, expected);

    // Stored as they are, without compression.
    for (const QString &name : std::as_const(expected)) {
        // QResource describes the compiled entry itself, so a listed name that was not compiled in
        // fails isValid.
        QResource res(QStringLiteral(":/image/") + name);
        QVERIFY2(res.isValid(), qPrintable(name));
        QCOMPARE(res.compressionAlgorithm(), QResource::NoCompression);
    }
}

void TestResources::skinImages_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    // Each row is named after its image, so a failure report names the image at once.
    for (const SkinImage &img : kSkinImages)
        QTest::newRow(img.name) << img.index << QString::fromLatin1(img.name)
                                << QSize(img.width, img.height) << img.alpha;
}

void TestResources::skinImages()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(bool, alpha);

    // A shifted or duplicated index fails here: the row with index 3 must be the one named
    // sysicon, at position 3 of the array.
    QCOMPARE(kSkinImages[index].name, name.toLatin1());
    const QString path = QStringLiteral(":/image/") + name + QStringLiteral(".png");

    // The file itself: a PNG with 8 bits per channel, RGB (2) or RGBA (6).
    const QByteArray bytes = resourceBytes(path);
    // 33 bytes are the signature (8) plus one whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC);
    // every field read below lies at or before byte 25.
    QVERIFY(bytes.size() > 33);
    // The standard PNG signature, then the first chunk's type at offset 12, after its 4-byte
    // length.
    QCOMPARE(bytes.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    QCOMPARE(bytes.mid(12, 4), QByteArray("IHDR"));
    // IHDR stores width and height big-endian at offsets 16 and 20; for background they must read
    // 1024 and 768.
    QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + 16), quint32(size.width()));
    QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + 20), quint32(size.height()));
    // Byte 24 is the bit depth, byte 25 the colour type.
    QCOMPARE(int(quint8(bytes.at(24))), 8);
    QCOMPARE(int(quint8(bytes.at(25))), alpha ? 6 : 2);

    // And as the console loads it.
    const QImage image(path);
    // Loading through QImage shows what the console's painting code receives: an RGBA file must
    // come out as ARGB32 and an RGB file as RGB32.
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.hasAlphaChannel(), alpha);
    QCOMPARE(image.format(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The pixmap path must give the same size as the image path.
    const QPixmap pixmap(path);
    QCOMPARE(pixmap.size(), size);

    // The pressed image of a pair differs from its normal image.
    if (name.endsWith(QStringLiteral("pd"))) {
        // A pressed image is named by adding pd to its normal name, so chopped(2) finds the
        // partner: mainiconpd gives mainicon. With sizes equal, the inequality must come from the
        // image content, so a pressed copy identical to its normal image fails.
        const QImage normal(QStringLiteral(":/image/") + name.chopped(2) + QStringLiteral(".png"));
        QCOMPARE(normal.size(), size);
        QVERIFY(normal != image);
    }
}

void TestResources::skinFileValues()
{
    QSettings skin(QStringLiteral(":/image/skin.ini"), QSettings::IniFormat);
    // QSettings reads the resource without writing it, and a parse error shows in status.
    QCOMPARE(skin.status(), QSettings::NoError);
    // The file must hold one group only, named skin.
    QCOMPARE(skin.childGroups(), QStringList{QStringLiteral("skin")});
    skin.beginGroup(QStringLiteral("skin"));
    // The table has 36 keys, so an extra or missing key changes this count; a key repeated in the
    // file would collapse here but is caught by skinFileLayout, which walks the raw lines.
    QCOMPARE(skin.childKeys().size(), int(std::size(kSkinKeys)));
    for (const SkinKey &k : kSkinKeys) {
        const QVariant v = skin.value(QString::fromLatin1(k.key));
        // The quotes keep the value one text; unquoted, the reader would
        // split it into a list at the commas.
        QVERIFY2(v.typeId() == QMetaType::QString, k.key);
        QCOMPARE(v.toString(), QString::fromLatin1(k.value));
    }
}

void TestResources::skinFileLayout()
{
    // The raw bytes are checked below what QSettings shows: the exact length of 1003 bytes pins
    // the whole text, including spaces and line ends the parser ignores.
    const QByteArray text = resourceBytes(QStringLiteral(":/image/skin.ini"));
    QCOMPARE(text.size(), 1003);
    QVERIFY(text.endsWith("\r\n"));
    // Equal counts mean every LF is preceded by a CR, so each line below ends in exactly one CR
    // that chopped(1) can drop.
    QCOMPARE(text.count("\r\n"), text.count('\n'));
    // No line may end in a space before its CRLF.
    QVERIFY(!text.contains(" \r\n"));

    // Splitting on LF leaves an empty last element after the final CRLF, removed next; every other
    // element still ends with its CR, as the header comparison shows.
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast(); // after the final line end
    QCOMPARE(lines.first(), QByteArray("[skin]\r"));

    // Keys in file order, blank lines only between blocks.
    int next = 0;
    // Starting at true makes a blank line straight after the header count as two in a row and
    // fail; the final check requires false, so the file cannot end with a blank line.
    bool previousBlank = true;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).chopped(1);
        if (line.isEmpty()) {
            QVERIFY2(!previousBlank, "two blank lines in a row");
            previousBlank = true;
            continue;
        }
        previousBlank = false;
        // next counts the key lines matched so far and indexes kSkinKeys; the bound stops a
        // surplus line from reading past the table.
        QVERIFY(next < int(std::size(kSkinKeys)));
        const QByteArray key(kSkinKeys[next].key);
        // Only timepos has spaces around its equals sign; the second key line, for example, must
        // read exactly mainpagebt="446,21,74,68".
        const QByteArray sep = key == "timepos" ? QByteArray(" = ") : QByteArray("=");
        QCOMPARE(line, key + sep + '"' + kSkinKeys[next].value + '"');
        ++next;
    }
    // All 36 keys must have appeared, in table order.
    QCOMPARE(next, int(std::size(kSkinKeys)));
    QVERIFY(!previousBlank);
}

void TestResources::icon()
{
    const QString path = QStringLiteral(":/image/myappico.ico");
    const QByteArray bytes = resourceBytes(path);
    // The exact size pins the file, and it also puts the three 16-byte directory entries read
    // below (bytes 6 to 53) inside the buffer.
    QCOMPARE(bytes.size(), 15086);
    // ICONDIR: reserved 0, type 1 (icon), three entries of 32 bits per pixel.
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData()), quint16(0));
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 2), quint16(1));
    QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 4), quint16(3));
    const int sizes[3] = {16, 32, 48};
    for (int i = 0; i < 3; ++i) {
        // Entry i starts at 6 + 16 × i, so at bytes 6, 22 and 38. In an entry, byte 0 is the
        // width, byte 1 the height, bytes 6–7 the bits per pixel, 8–11 the image's length and
        // 12–15 its offset.
        const char *entry = bytes.constData() + 6 + 16 * i;
        QCOMPARE(int(quint8(entry[0])), sizes[i]);
        QCOMPARE(int(quint8(entry[1])), sizes[i]);
        QCOMPARE(qFromLittleEndian<quint16>(entry + 6), quint16(32));
        const quint32 length = qFromLittleEndian<quint32>(entry + 8);
        const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
        // Each image's data must end inside the file.
        QVERIFY(offset + length <= quint32(bytes.size()));
    }

    // The same file read through Qt's ICO reader must give three images with alpha.
    QImageReader reader(path);
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    QCOMPARE(reader.imageCount(), 3);
    QList<QSize> read;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QVERIFY(image.hasAlphaChannel());
        read << image.size();
    }
    // Sizes are sorted by width because the order in which the reader returns the images is not
    // part of the check.
    std::sort(read.begin(), read.end(),
              [](const QSize &a, const QSize &b) { return a.width() < b.width(); });
    QCOMPARE(read, (QList<QSize>{QSize(16, 16), QSize(32, 32), QSize(48, 48)}));

    const QIcon appIcon(path);
    QVERIFY(!appIcon.isNull());
    // QIcon must expose the same three sizes.
    QCOMPARE(appIcon.availableSizes().size(), 3);
}

void TestResources::catalogue_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    // The table is pinned at 163 entries, so a message dropped from or added to it is noticed.
    // Each row is named context/source, for example QGlobal/confirm.
    QCOMPARE(int(std::size(kMessages)), 163);
    for (const Message &m : kMessages)
        QTest::addRow("%s/%s", m.context, m.source)
            << QString::fromLatin1(m.context) << QString::fromLatin1(m.source)
            << QString::fromUtf8(m.translation);
}

void TestResources::catalogue()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, translation);
    // Contexts and sources are ASCII, so their Latin-1 bytes are the same keys the catalogue was
    // built with.
    const QByteArray ctx = context.toLatin1();
    const QByteArray src = source.toLatin1();
    // This lookup goes through the installed translator, the route the console's own tr calls
    // take.
    QCOMPARE(QCoreApplication::translate(ctx.constData(), src.constData()), translation);
    // The catalogue is found through the translator itself as well.
    QCOMPARE(m_translator.translate(ctx.constData(), src.constData()), translation);
}

void TestResources::catalogueSharedTexts()
{
    // Texts that several messages share, whatever the English says.
    int database = 0;
    // Each QDBManager message, whatever its English detail, must give kDatabaseFailed.
    for (const Message &m : kMessages) {
        if (qstrcmp(m.context, "QDBManager") == 0) {
            QCOMPARE(QCoreApplication::translate(m.context, m.source), kDatabaseFailed);
            ++database;
        }
    }
    // The count proves the loop checked all 15; if the context were renamed in the table, no row
    // would match and the count would drop.
    QCOMPARE(database, 15);
    QCOMPARE(QCoreApplication::translate("QEmergencyPage", "set emgtask state error!"), kDatabaseFailed);

    // The window title in both windows.
    QCOMPARE(QCoreApplication::translate("QMainDialog", "Korvane Program"), QStringLiteral("Korvane"));
    // Both windows carry the same title under their own context.
    QCOMPARE(QCoreApplication::translate("QConfigDialog", "Korvane Program"), QStringLiteral("Korvane"));

    // Contexts are class names: a text looked up in a context that does not
    // hold it stays in English.
    QCOMPARE(QCoreApplication::translate("QGlobal", "Korvane Program"), QStringLiteral("Korvane Program"));
    // QMainDialog holds Hour and Minute but not Second, which only QTimeSettingPage holds, so the
    // English comes back unchanged.
    QCOMPARE(QCoreApplication::translate("QMainDialog", "Second"), QStringLiteral("Second"));
}

// QTEST_MAIN builds the GUI application object that the QPixmap and QIcon checks need when Qt GUI
// is linked.
QTEST_MAIN(TestResources)
#include "test_resources.moc"
