// QGlobal against the real test database and the compiled-in skin file:
// settings ("config.ini" defaults, cuts, preserved keys), skin table and
// skin rectangles, the message and question boxes (recorded and real), and
// the task-table operations.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include "core/webhandle.h"
#include "qglobal.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"

class TestGlobal : public QObject
{
    Q_OBJECT

private:
    // Test database helper: reload() restores its tables, connectConsole() connects g_global's
    // handle, and exec() and scalar() run statements on a connection of their own, so checks see
    // what the console wrote.
    QtDbFixture fixture;
    // Owned here and deleted in cleanup, which removes every relative file a slot wrote
    // ("config.ini", "skin.ini", "database.ini", "log.txt").
    QTemporaryDir *workDir = nullptr;
    QString previousDir;
    // Records message and question boxes instead of showing them; count(), at() and texts() report
    // what g_global put to the operator, and script() supplies answers. realBoxes deletes it to
    // reach the real dialogs.
    BoxRecorder *boxes = nullptr;

    // Writes content to a file, truncating any existing one; QVERIFY returns only from this
    // helper, so a failed open marks the test failed while the caller goes on.
    void writeFile(const QString &name, const QByteArray &content)
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Reads one key, given as "group/key", through a fresh QSettings in INI format, so the check
    // does not depend on how QGlobal parsed or wrote the file; a missing key gives an empty
    // string.
    QString iniValue(const QString &file, const QString &key)
    {
        return QSettings(file, QSettings::IniFormat).value(key).toString();
    }

private slots:
    // Order matters here: the temporary directory is made current before BoxRecorder exists and
    // before g_global.init reads settings, so init meets no config.ini and any box it raises is
    // recorded, not shown.
    void init()
    {
        previousDir = QDir::currentPath();
        workDir = new QTemporaryDir();
        QVERIFY(workDir->isValid());
        QVERIFY(QDir::setCurrent(workDir->path()));
        boxes = new BoxRecorder();
        g_global.init();
    }
    // Undoes init in reverse: the recorder goes first, the database is closed so no connection
    // outlives a slot, then the previous directory is restored before the temporary one and every
    // file written into it is removed.
    void cleanup()
    {
        delete boxes;
        boxes = nullptr;
        g_global.db.closeDB();
        QDir::setCurrent(previousDir);
        delete workDir;
        workDir = nullptr;
    }

    // ---- settings ----

    void initDefaultsWithoutConfigFile()
    {
        // init already ran in the slot setup against an empty directory; running it again must
        // still find no file, and the last check shows that reading settings creates none.
        QVERIFY(!QFile::exists("config.ini"));
        g_global.init();
        // Without a file, serverIp is the compile-time default, volume is 80, and the skin comes
        // from the compiled-in resource directory.
        QCOMPARE(QByteArray(g_global.serverIp), QByteArray(QGLOBAL_DEFAULT_SERVER_IP));
        QCOMPARE(g_global.volume, 80);
        QCOMPARE(g_global.configFile(), QString("config.ini"));
        QCOMPARE(g_global.skinDir, QString(":/image"));
        QCOMPARE(g_global.skinIniPath, QString(":/image/skin.ini"));
        QVERIFY(!QFile::exists("config.ini"));   // reading creates nothing
    }

    void initReadsConfigFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("serverIp");
        QTest::addColumn<int>("volume");
        QTest::newRow("both keys") << QByteArray("[config]\nipaddr=10.1.2.3\nvolume=35\n")
                                   << QByteArray("10.1.2.3") << 35;
        QTest::newRow("no ipaddr") << QByteArray("[config]\nvolume=5\n")
                                   << QByteArray(QGLOBAL_DEFAULT_SERVER_IP) << 5;
        QTest::newRow("long ipaddr cut to 15")
            << QByteArray("[config]\nipaddr=192.168.100.2001234\n") << QByteArray("192.168.100.200") << 80;
        QTest::newRow("volume no number") << QByteArray("[config]\nipaddr=1.2.3.4\nvolume=loud\n")
                                          << QByteArray("1.2.3.4") << 0;
        QTest::newRow("other group ignored") << QByteArray("[other]\nipaddr=9.9.9.9\nvolume=1\n")
                                             << QByteArray(QGLOBAL_DEFAULT_SERVER_IP) << 80;
    }
    void initReadsConfigFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, serverIp);
        QFETCH(int, volume);
        writeFile("config.ini", content);
        g_global.init();
        QCOMPARE(QByteArray(g_global.serverIp), serverIp);
        // The buffer is compared up to its first NUL above; this separate check shows the
        // sixteenth byte holds a terminator for every row, the cut one included.
        QCOMPARE(g_global.serverIp[15], '\0');
        QCOMPARE(g_global.volume, volume);
    }

    // The login shows the console's address and, confirmed unchanged, writes
    // nothing; the core then reads the same file. Both must end up with the
    // same server.
    void consoleAndCoreAgreeOnTheServerWithoutIpaddr_data()
    {
        // The row with empty content writes no file, so both readers meet a missing config.ini;
        // the other row has a file without ipaddr.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("no config.ini") << QByteArray();
        QTest::newRow("no ipaddr") << QByteArray("[config]\nvolume=5\nsourceid=3\n");
    }
    void consoleAndCoreAgreeOnTheServerWithoutIpaddr()
    {
        QFETCH(QByteArray, content);
        if (!content.isEmpty())
            writeFile("config.ini", content);
        g_global.init();
        // The core's configuration manager is reset, pointed at the same file and initialised; its
        // address is copied out before a second reset, so no core state reaches later slots.
        configmgr_reset_for_test();
        configmgr_set_config_file("config.ini");
        configmgr_init();
        const QByteArray core(configmgr_get_serverip());
        configmgr_reset_for_test();
        QCOMPARE(QByteArray(g_global.serverIp), core);
    }

    void writeSettingPreservesOtherKeys()
    {
        writeFile("config.ini", "[config]\nipaddr=10.0.0.1\nvolume=40\ndebug=1\nport=8888\nsourceid=3\n");
        // writeSetting hands the value to the settings thread and returns; without flushSettings
        // the file could still hold volume=40 when read below.
        g_global.writeSetting("config", "volume", 65, g_global.configFile());
        // Written by the settings thread; flushSettings waits for it.
        QVERIFY(g_global.flushSettings());
        QFile f("config.ini");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY2(text.contains("volume=65"), text.constData());
        // Each of the other four keys reads back unchanged through a separate QSettings, so only
        // the volume line was rewritten.
        QCOMPARE(iniValue("config.ini", "config/ipaddr"), QString("10.0.0.1"));
        QCOMPARE(iniValue("config.ini", "config/debug"), QString("1"));
        QCOMPARE(iniValue("config.ini", "config/port"), QString("8888"));
        QCOMPARE(iniValue("config.ini", "config/sourceid"), QString("3"));

        QVariant v;
        // readSetting fills v from the file, or with its last argument when the key is absent, as
        // the "missing" key shows.
        g_global.readSetting("config", "volume", v, "config.ini", 80);
        QCOMPARE(v.toInt(), 65);
        g_global.readSetting("config", "missing", v, "config.ini", QString("fallback"));
        QCOMPARE(v.toString(), QString("fallback"));
    }

    // A settings "file" that cannot be written (here a directory, which
    // stays so even for root): nothing in it changes, and the operator is
    // told once, naming the file; later writes try again without a second
    // box.
    void writeSettingToUnwritableFileIsSaidOnce()
    {
        // A directory with a file inside it is given as the settings file, so every write below
        // fails; the file inside shows nothing was written there.
        QVERIFY(QDir().mkdir("cfgdir"));
        writeFile("cfgdir/keep", "x");
        // Three writes before the first flush and one after it: exactly one box in all, a Warning
        // naming the absolute path, while the directory keeps only "keep".
        g_global.writeSetting("config", "volume", 99, "cfgdir");
        g_global.writeSetting("config", "volume", 98, "cfgdir");
        g_global.writeSetting("config", "port", 8890, "cfgdir");
        QVERIFY(g_global.flushSettings());
        g_global.writeSetting("config", "port", 8891, "cfgdir");
        QVERIFY(g_global.flushSettings());
        QVERIFY(QFileInfo("cfgdir").isDir());
        QCOMPARE(QDir("cfgdir").entryList(QDir::Files), QStringList{"keep"});
        QCOMPARE(boxes->count(), 1);
        QVERIFY2(boxes->at(0).text.contains(QDir::current().absoluteFilePath("cfgdir")),
                 qPrintable(boxes->at(0).text));
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QVariant v;
        // Reading from the directory fails too, so the default 80 comes back rather than any value
        // handed in.
        g_global.readSetting("config", "volume", v, "cfgdir", 80);
        QCOMPARE(v.toInt(), 80);
    }

private:
    // Ways config.ini is changed from outside while the console runs.
    enum Way { SedInPlace, MovedOver, VimSave, RewrittenInPlace, RemovedAndMade, HardLinkMovedOver,
               // Each value is one way another program changes config.ini between the console's
               // writes; changeFromOutside performs it, and the data rows give each a name.
               HardLinkSed, HeldOpenSed, SymlinkRepointed, SedOnSymlink };

    // The text an outside change leaves: no port or volume of the console,
    // a key and a comment of its own.
    static QByteArray outsideText(int round)
    {
        // A comment line before the group lets the loop check that foreign lines are kept in
        // place; the key hand0 to hand3 changes with each round, so the last change is the one
        // whose key must be found.
        return QByteArray("; edited by hand\n[config]\nipaddr=10.0.0.1\ndebug=1\nhand")
            + QByteArray::number(round) + "=x\n";
    }
    // A new file renamed over `path` (sed -i, an editor's save).
    static bool replaceByRename(const QByteArray &path, const QByteArray &text)
    {
        // The temporary file sits beside the target, so the rename replaces config.ini by a new
        // file under the same name, as sed -i does.
        const QByteArray temp = path + ".sedtmp";
        QFile f(QString::fromLocal8Bit(temp));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
            return false;
        f.close();
        // rename returns 0 on success; a failed write or rename makes the caller's QVERIFY on
        // changeFromOutside fail.
        return ::rename(temp.constData(), path.constData()) == 0;
    }
    static bool changeFromOutside(Way way, int round)
    {
        const QByteArray text = outsideText(round);
        // Three ways share one action; they differ only in the setup everyHeldValueReachesTheFile
        // makes first: a hard link, or a descriptor held open on the old file.
        switch (way) {
        case SedInPlace:
        case HardLinkSed:
        case HeldOpenSed:
            return replaceByRename("config.ini", text);
        case MovedOver:
        case HardLinkMovedOver: {
            // Written under another name, then renamed over config.ini, so config.ini becomes a
            // new file and the old one keeps the old text under any other name it has.
            QFile f("template.ini");
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
                return false;
            f.close();
            return ::rename("template.ini", "config.ini") == 0;
        }
        case VimSave: {
            // The old file kept as a backup, the new one written in its place.
            if (::rename("config.ini", "config.ini~") != 0)
                return false;
            QFile f("config.ini");
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        }
        case RewrittenInPlace: {
            // The one way that keeps the same file: truncated and rewritten through its existing
            // name.
            QFile f("config.ini");
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
        }
        case RemovedAndMade: {
            if (::unlink("config.ini") != 0)
                return false;
            // Events queued while config.ini is absent are processed here, between the removal and
            // the new file.
            QCoreApplication::processEvents();
            QFile f("config.ini");
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        }
        case SymlinkRepointed: {
            // The link pointed at another file (ln -sfn: a new link renamed
            // over the old one).
            const QByteArray target = round % 2 == 0 ? "b.ini" : "a.ini";
            QFile f(QString::fromLatin1(target));
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
                return false;
            f.close();
            ::unlink("config.ini.lnk");
            return ::symlink(target.constData(), "config.ini.lnk") == 0
                && ::rename("config.ini.lnk", "config.ini") == 0;
        }
        case SedOnSymlink: {
            // sed -i --follow-symlinks: the target replaced, the link kept.
            return replaceByRename("a.ini", text);
        }
        }
        // Reached only for a value outside the enumeration.
        return false;
    }

private slots:
    // Whatever config.ini is and however it was changed from outside, the
    // next writes leave every value the console holds in it, with the keys
    // and lines others added kept, and no box: four changes in a row.
    void everyHeldValueReachesTheFile_data()
    {
        // The way is stored as an int and turned back into Way when changeFromOutside is called.
        QTest::addColumn<int>("way");
        QTest::newRow("sed -i") << int(SedInPlace);
        QTest::newRow("moved over") << int(MovedOver);
        QTest::newRow("vim save") << int(VimSave);
        QTest::newRow("rewritten in place") << int(RewrittenInPlace);
        QTest::newRow("removed and made again") << int(RemovedAndMade);
        QTest::newRow("hard link, moved over") << int(HardLinkMovedOver);
        QTest::newRow("hard link, sed -i") << int(HardLinkSed);
        QTest::newRow("held open, sed -i") << int(HeldOpenSed);
        QTest::newRow("symbolic link pointed elsewhere") << int(SymlinkRepointed);
        QTest::newRow("sed -i on a symbolic link") << int(SedOnSymlink);
    }
    void everyHeldValueReachesTheFile()
    {
        QFETCH(int, way);
        const QByteArray start("[config]\nipaddr=10.0.0.1\nvolume=30\nport=8888\n");
        // linked: config.ini is a symbolic link to a.ini; hardLinked: other.ini is a second name
        // for config.ini's file.
        const bool linked = way == SymlinkRepointed || way == SedOnSymlink;
        const bool hardLinked = way == HardLinkMovedOver || way == HardLinkSed;
        if (linked) {
            writeFile("a.ini", start);
            QCOMPARE(::symlink("a.ini", "config.ini"), 0);
        } else {
            writeFile("config.ini", start);
        }
        if (hardLinked)
            QCOMPARE(::link("config.ini", "other.ini"), 0);
        // For HeldOpenSed a descriptor stays open on the original file; the scope guard closes it
        // on every exit, including a failing check that returns early.
        int heldOpen = way == HeldOpenSed ? ::open("config.ini", O_RDONLY | O_CLOEXEC) : -1;
        const auto closeHeld = qScopeGuard([&heldOpen] {
            if (heldOpen >= 0)
                ::close(heldOpen);
        });
        // Reading volume 30 shows init found the start text through whichever setup this row made.
        g_global.init();
        QCOMPARE(g_global.volume, 30);
        // The refresh's port and the operator's volume.
        g_global.writeSetting("config", "port", 8890, g_global.configFile());
        g_global.writeSetting("config", "volume", 40, g_global.configFile());
        QVERIFY(g_global.flushSettings());
        QCOMPARE(QSettingsFile::valueIn("config.ini", "config", "volume").toInt(), 40);
        if (hardLinked) {
            // Written in place: the other name sees it too.
            QCOMPARE(QSettingsFile::valueIn("other.ini", "config", "volume").toInt(), 40);
            QCOMPARE(QSettingsFile::valueIn("other.ini", "config", "port").toInt(), 8890);
        }
        if (linked)
            QCOMPARE(QSettingsFile::valueIn("a.ini", "config", "port").toInt(), 8890);

        // Four rounds meet repeated changes of the same kind and, for SymlinkRepointed, both
        // targets; each round changes the file from outside, writes the same two values, flushes,
        // and checks them together with hand<round>, debug and the leading comment.
        for (int round = 0; round < 4; round++) {
            QVERIFY(changeFromOutside(Way(way), round));
            g_global.writeSetting("config", "port", 8890, g_global.configFile());
            g_global.writeSetting("config", "volume", 40, g_global.configFile());
            QVERIFY(g_global.flushSettings());
            const QString hand = QStringLiteral("hand%1").arg(round);
            QCOMPARE(QSettingsFile::valueIn("config.ini", "config", "port").toInt(), 8890);
            QCOMPARE(QSettingsFile::valueIn("config.ini", "config", "volume").toInt(), 40);
            QCOMPARE(QSettingsFile::valueIn("config.ini", "config", hand).toString(), QStringLiteral("x"));
            QCOMPARE(QSettingsFile::valueIn("config.ini", "config", "debug").toInt(), 1);
            QFile f("config.ini");
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll().startsWith("; edited by hand\n[config]\n"));
            // A symbolic link must still be one after the console's writes, not replaced by a
            // plain file.
            if (linked)
                QVERIFY(QFileInfo("config.ini").isSymLink());
            // After each flush settingsCurrent must hold for config.ini.
            QVERIFY(g_global.settingsCurrent("config.ini"));
        }
        QCOMPARE(boxes->count(), 0);
    }

    // Values handed in while the settings thread is at the file are written
    // after it, the last one of a key winning; keys of the file's top and
    // of another group, and text that needs quoting, read back as written.
    void laterValuesWinAndTextsReadBack()
    {
        // A key before any group, a second group, then [config]: all three kinds of place must
        // survive the writes below.
        writeFile("config.ini", "top=1\n[other]\nx=2\n[config]\nvolume=30\n");
        g_global.init();
        // A burst of 101 values for one key; whatever the thread has already taken, the flushed
        // file must hold the last one, 100.
        for (int v = 0; v <= 100; v++)
            g_global.writeSetting("config", "volume", v, g_global.configFile());
        // Leading and trailing blanks, a comma, quotes, a semicolon and a backslash, each of which
        // needs quoting or escaping in an INI value; they must come back unchanged through both
        // QSettings and readSetting.
        g_global.writeSetting("config", "name", QStringLiteral(" a, \"b\"; c\\d "), g_global.configFile());
        g_global.writeSetting("other", "y", 3, g_global.configFile());
        // A group the file did not have yet must be added.
        g_global.writeSetting("fresh", "z", 4, g_global.configFile());
        QVERIFY(g_global.flushSettings());
        QSettings settings("config.ini", QSettings::IniFormat);
        QCOMPARE(settings.value("config/volume").toInt(), 100);
        QCOMPARE(settings.value("config/name").toString(), QStringLiteral(" a, \"b\"; c\\d "));
        QCOMPARE(settings.value("top").toInt(), 1);
        QCOMPARE(settings.value("other/x").toInt(), 2);
        QCOMPARE(settings.value("other/y").toInt(), 3);
        QCOMPARE(settings.value("fresh/z").toInt(), 4);
        QVariant v;
        g_global.readSetting("config", "name", v, g_global.configFile(), QString());
        QCOMPARE(v.toString(), QStringLiteral(" a, \"b\"; c\\d "));
        QCOMPARE(boxes->count(), 0);
    }

    // A config.ini that cannot be read is named at start (a missing one is
    // not: it gives the defaults); the built-in values are used.
    void unreadableConfigIsNamedAtStart()
    {
        // A directory named config.ini exists but cannot be read as a file, unlike a missing one:
        // one box naming its absolute path, and the built-in defaults apply.
        QVERIFY(QDir().mkdir("config.ini"));
        g_global.init();
        QCOMPARE(boxes->count(), 1);
        QVERIFY2(boxes->at(0).text.contains(QDir::current().absoluteFilePath("config.ini")),
                 qPrintable(boxes->at(0).text));
        QCOMPARE(QByteArray(g_global.serverIp), QByteArray(QGLOBAL_DEFAULT_SERVER_IP));
        QCOMPARE(g_global.volume, 80);
        // Once the directory is gone the same init raises no box, as a missing file is not an
        // error.
        QVERIFY(QDir().rmdir("config.ini"));
        boxes->clear();
        g_global.init();
        QCOMPARE(boxes->count(), 0);
    }

    void setServerIpCuts()
    {
        // setServerIp keeps at most 15 characters: the 19-digit input becomes its first 15, and a
        // short one is kept whole.
        g_global.setServerIp("1234567890123456789");
        QCOMPARE(QByteArray(g_global.serverIp), QByteArray("123456789012345"));
        g_global.setServerIp("10.0.0.7");
        QCOMPARE(QByteArray(g_global.serverIp), QByteArray("10.0.0.7"));
    }

    // ---- skin ----

    void skinTable()
    {
        // skinItem returns a pointer into skinTable for indexes 0 through 42 and null outside, at
        // -1 and at 43, the first index past the end.
        QCOMPARE(g_global.skinItem(0)->name, QString("background.png"));
        QCOMPARE(g_global.skinItem(21)->name, QString("startcallbt.png"));
        QCOMPARE(g_global.skinItem(38)->name, QString("cancelallbtpd.png"));
        QVERIFY(g_global.skinItem(42) == &g_global.skinTable[42]);
        QCOMPARE(g_global.skinItem(42)->name, QString("taskoff.png"));
        QVERIFY(g_global.skinItem(43) == nullptr);
        QVERIFY(g_global.skinItem(-1) == nullptr);
        // displayListStore hands out the address of g_global's own store member.
        QVERIFY(g_global.displayListStore() == &g_global.store);
    }

    void loadSkinImagesFromResources()
    {
        g_global.loadSkinImages();
        // Every entry must have a loaded, non-null pixmap, with its name printed on failure; two
        // sizes below show the right images were loaded: 1024×768 for entry 0 and 63×82 for entry
        // 42.
        for (int i = 0; i < SKIN_ITEM_COUNT; ++i) {
            QVERIFY2(g_global.skinTable[i].pixmap, qPrintable(g_global.skinTable[i].name));
            QVERIFY2(!g_global.skinTable[i].pixmap->isNull(), qPrintable(g_global.skinTable[i].name));
        }
        QCOMPARE(g_global.skinTable[0].pixmap->size(), QSize(1024, 768));
        QCOMPARE(g_global.skinTable[42].pixmap->size(), QSize(63, 82));
    }

    // Every key of the compiled-in skin file gives the rectangle its value
    // spells out.
    void everySkinKeyOfTheResource()
    {
        // The resource is parsed here with a regular expression independent of getSkinRect: each
        // line key="x,y,w,h", numbers possibly negative and blanks allowed around "=", is one
        // expected key, and getSkinRect must return the same QRect.
        QFile f(":/image/skin.ini");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QRegularExpression line("^\\s*(\\w+)\\s*=\\s*\"(-?\\d+),(-?\\d+),(-?\\d+),(-?\\d+)\"\\s*$",
                                QRegularExpression::MultilineOption);
        int keys = 0;
        for (auto it = line.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            QRect rect;
            QVERIFY2(g_global.getSkinRect("skin", m.captured(1), rect), qPrintable(m.captured(1)));
            QCOMPARE(rect, QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                                 m.captured(5).toInt()));
            ++keys;
        }
        // 36 matching keys; a changed count means the resource gained or lost lines of this form.
        QCOMPARE(keys, 36);

        QRect r;
        // Spot checks with explicit numbers, and two failing lookups: an unknown key, and a known
        // key in the wrong group.
        QVERIFY(g_global.getSkinRect("skin", "stopcallbt", r));
        QCOMPARE(r, QRect(683, 306, 62, 77));
        QVERIFY(g_global.getSkinRect("skin", "timepos", r));   // "key = value" form
        QCOMPARE(r, QRect(843, 19, 156, 78));
        QVERIFY(g_global.getSkinRect("skin", "tabwidget", r));
        QCOMPARE(r, QRect(3, 2, 624, 629));
        QVERIFY(!g_global.getSkinRect("skin", "nosuchkey", r));
        QVERIFY(!g_global.getSkinRect("other", "stopcallbt", r));
    }

    void skinRectForms_data()
    {
        // Each row gives the quoted value, whether getSkinRect accepts it, and the rectangle then
        // expected. Fewer than four numbers are refused; "a,b,c,d" is accepted as all zeros; with
        // five numbers x, y and w are kept and h comes out 0.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("plain") << QByteArray("\"10,20,30,40\"") << true << QRect(10, 20, 30, 40);
        QTest::newRow("tall") << QByteArray("\"0,0,10,1000\"") << true << QRect(0, 0, 10, 1000);
        QTest::newRow("three numbers") << QByteArray("\"1,2,3\"") << false << QRect();
        QTest::newRow("one comma") << QByteArray("\"1,2\"") << false << QRect();
        QTest::newRow("empty") << QByteArray("\"\"") << false << QRect();
        QTest::newRow("letters") << QByteArray("\"a,b,c,d\"") << true << QRect(0, 0, 0, 0);
        QTest::newRow("extra comma in h") << QByteArray("\"1,2,3,4,5\"") << true << QRect(1, 2, 3, 0);
    }
    void skinRectForms()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, ok);
        QFETCH(QRect, rect);
        // Lines end in CRLF, so the carriage return must not spoil the last number; skinIniPath
        // points at this file for the rest of the slot.
        writeFile("skin.ini", "[skin]\r\nkey=" + value + "\r\n");
        g_global.skinIniPath = "skin.ini";
        // r starts non-zero, so the "letters" row shows that an accepted value sets all four
        // fields.
        QRect r(-7, -7, 7, 7);
        QCOMPARE(g_global.getSkinRect("skin", "key", r), ok);
        if (ok)
            QCOMPARE(r, rect);
        // For the plain row, right() and bottom() follow QRect's inclusive convention: 10 + 30 - 1
        // = 39 and 20 + 40 - 1 = 59, so the four numbers are x, y, width and height, not two
        // corners.
        if (rect == QRect(10, 20, 30, 40)) {
            QCOMPARE(r.right(), 39);
            QCOMPARE(r.bottom(), 59);
        }
    }

    // ---- boxes ----

    void recordedBoxes()
    {
        // The two scripted answers, 1 and 0, are taken in order by the next two questions; the
        // third question, with no answer left, gets 0.
        g_global.messageBox("hello", QMessageBox::Warning);
        boxes->script({1, 0});
        QCOMPARE(g_global.questionBox("first?", QMessageBox::Warning), 1);
        QCOMPARE(g_global.questionBox("second?", QMessageBox::Critical), 0);
        QCOMPARE(g_global.questionBox("unscripted?", QMessageBox::Warning), 0);
        // Four records, one message and three questions, each with the fixed title "promptinfo"
        // and its own icon.
        QCOMPARE(boxes->count(), 4);
        QCOMPARE(boxes->at(0).question, false);
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(boxes->at(0).title, QString("promptinfo"));
        QCOMPARE(boxes->at(0).text, QString("hello"));
        QCOMPARE(boxes->at(1).question, true);
        QCOMPARE(boxes->at(2).icon, int(QMessageBox::Critical));
    }

    // The real boxes: title, icon, buttons; Escape on a question is cancel.
    void realBoxes()
    {
        // The recorder is removed so real QMessageBox dialogs open; a new one is made at the end,
        // for cleanup to delete.
        delete boxes;
        boxes = nullptr;
        QStringList seen;
        // Queues, before each box opens, a zero-delay timer that runs inside the dialog's own
        // event loop: it describes the active modal box as title|icon|text|sorted buttons, then
        // sends a key or clicks the button with the given text.
        auto inspectAndPress = [&](int key, const QString &buttonText) {
            QTimer::singleShot(0, [&, key, buttonText]() {
                QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box) {
                    seen << "no box";
                    return;
                }
                QStringList buttons;
                for (QAbstractButton *b : box->buttons())
                    buttons << b->text();
                buttons.sort();
                seen << box->windowTitle() + "|" + QString::number(box->icon()) + "|" + box->text()
                        + "|" + buttons.join(",");
                if (key)
                    QTest::keyClick(box, Qt::Key(key));
                else
                    for (QAbstractButton *b : box->buttons())
                        if (b->text() == buttonText)
                            b->click();
            });
        };
        // Escape and "cancel" both answer 1 and "confirm" answers 0; a message box has only
        // "confirm". Icons follow QMessageBox's numbering: 3 for Critical, 2 for Warning.
        inspectAndPress(0, "confirm");
        g_global.messageBox("plain", QMessageBox::Critical);
        inspectAndPress(Qt::Key_Escape, QString());
        QCOMPARE(g_global.questionBox("escape?", QMessageBox::Warning), 1);
        inspectAndPress(0, "cancel");
        QCOMPARE(g_global.questionBox("cancel?", QMessageBox::Warning), 1);
        inspectAndPress(0, "confirm");
        QCOMPARE(g_global.questionBox("confirm?", QMessageBox::Warning), 0);
        QCOMPARE(seen, QStringList({"promptinfo|3|plain|confirm", "promptinfo|2|escape?|cancel,confirm",
                                    "promptinfo|2|cancel?|cancel,confirm",
                                    "promptinfo|2|confirm?|cancel,confirm"}));
        boxes = new BoxRecorder();
    }

    void writeLogAppendsSeparator()
    {
        // Each call returns 1 and appends its bytes to log.txt, then a 16-byte separator: newline,
        // eleven '=', newline and three NUL bytes.
        QCOMPARE(writeLog("abc", 3), 1);
        QCOMPARE(writeLog("de", 2), 1);
        QFile f("log.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The length is given because a byte array built from the C string alone would stop at the
        // first NUL.
        const QByteArray sep("\n===========\n\0\0\0", 16);
        QCOMPARE(f.readAll(), QByteArray("abc") + sep + QByteArray("de") + sep);
    }

    // ---- task table ----

    void createTaskTakesItsOwnId()
    {
        // reload resets the tables, so the ids and states asserted below start from the fixture's
        // known rows.
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        QVERIFY(fixture.connectConsole());
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        int id = -1;
        // The new id is above 1, the fixture's own task; a null stmt afterwards shows the
        // statement was released.
        QVERIFY(g_global.createTask(TASKTYPE_TEMPTASK, &id));
        QVERIFY(id > 1);
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.db.stmt == nullptr);

        const QByteArray where = " FROM task WHERE taskid = " + QByteArray::number(id);
        // The fixed column values a new task gets, joined by '|'; its name is the creation time as
        // yyyyMMddhhmmss, checked to lie within a second of the call.
        QCOMPARE(fixture.scalar("SELECT CONCAT_WS('|',timelengthtype,timelength,prepower,datasendmodel,"
                                "state,enddate,tasktype)" + where).toString(),
                 QString("2|1|0|0|3|0000-00-00|6"));
        const QDateTime named = QDateTime::fromString(fixture.scalar("SELECT taskname" + where).toString(),
                                                      "yyyyMMddhhmmss");
        QVERIFY(named.isValid());
        QVERIFY(named >= before && named <= QDateTime::currentDateTime().addSecs(1));

        // Another console inserts a task with a higher id: the id this
        // console got stays the one of its own row, while the table's highest
        // id is now the other console's.
        QVERIFY(fixture.exec("INSERT INTO task (taskid,taskname,tasktype,state) VALUES (9000,'other',6,3)"));
        int second = -1;
        QVERIFY(g_global.createTask(TASKTYPE_EMGTASK, &second));
        QCOMPARE(second, 9001);
        QVERIFY(fixture.exec("INSERT INTO task (taskid,taskname,tasktype,state) VALUES (9500,'other',6,3)"));
        int max = 0;
        QVERIFY(g_global.getMaxTaskId(&max));
        QCOMPARE(max, 9500);
        QCOMPARE(fixture.scalar("SELECT tasktype FROM task WHERE taskid = 9001").toInt(), 7);
        // With no pointer for the id the task is still created.
        QVERIFY(g_global.createTask(TASKTYPE_TEMPTASK));   // id not wanted
    }

    void setTaskState()
    {
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        QVERIFY(fixture.connectConsole());
        // The start state is stored as 3; setTaskState is true only when a row changed, so
        // repeating it, or naming the missing task 4711, both give false.
        QVERIFY(g_global.setTaskState(TASKSTATE_START, 1));
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 3);
        // Same state again changes no row: false, as the server counts
        // changed rows only.
        QVERIFY(!g_global.setTaskState(TASKSTATE_START, 1));
        QVERIFY(!g_global.setTaskState(1, 4711));
        // Any int is written, even -5.
        QVERIFY(g_global.setTaskState(-5, 1));
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), -5);
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.db.stmt == nullptr);
    }

    // Compare and set: the state changes only from the expected one.
    void changeTaskState()
    {
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        QVERIFY(fixture.connectConsole());
        // The sequence 0 to 3 succeeds; then 0 to 3 and 2 to 0 fail because the state is 3, the
        // missing task 4711 fails, and 3 to 2 succeeds.
        QVERIFY(g_global.changeTaskState(1, 0, TASKSTATE_START));
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 3);
        QVERIFY(!g_global.changeTaskState(1, 0, TASKSTATE_START));   // 3 now, not 0
        QVERIFY(!g_global.changeTaskState(1, 2, 0));
        QVERIFY(!g_global.changeTaskState(4711, 3, 0));
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 3);
        QVERIFY(g_global.changeTaskState(1, 3, 2));
        QCOMPARE(fixture.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 2);
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.db.stmt == nullptr);
    }

    // The take-backs of a start whose notification failed: all or nothing,
    // and only while the task is still in the start state.
    void takeBacks_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("emergency");   // task 1 after takeBackStart(1, 2, {2, 3})
        QTest::addColumn<QString>("created");     // task 50 after deleteTask(50, 3)

        // Task 1 is started with terminal rows 2, 2, 3 and 4; task 50 is started with terminals 1
        // and 3 and media 1 and 2. In the first row takeBackStart(1, 2, {2, 3}) leaves task 1 in
        // state 2 with [2,4], and deleteTask removes task 50.
        const QByteArray started = "UPDATE task SET state = 3 WHERE taskid = 1;"
                                   "INSERT INTO terminaloftask (taskid,terminalid) VALUES (1,2),(1,2),(1,3),(1,4);"
                                   "INSERT INTO task (taskid,taskname,state,tasktype) VALUES (50,'f',3,6);"
                                   "INSERT INTO terminaloftask (taskid,terminalid) VALUES (50,1),(50,3);"
                                   "INSERT INTO mediaoftask (mediaid,taskid) VALUES (1,50),(2,50);";
        QTest::newRow("still started") << started << true << "state 2 terminals [2,4]" << "gone";
        // The other rows append one statement to the setup: every task moved to state 4, every
        // task deleted, or a trigger that makes any delete from terminaloftask fail. In each, both
        // take-backs return false and leave the rows as the setup made them.
        QTest::newRow("moved on meanwhile")
            << started + "UPDATE task SET state = 4" << false << "state 4 terminals [2,2,3,4]"
            << "state 4 terminals [1,3] media [1,2]";
        QTest::newRow("task gone meanwhile")
            << started + "DELETE FROM task" << false << "gone" << "gone";
        QTest::newRow("a terminal row cannot be deleted")
            << started + "CREATE TRIGGER kept BEFORE DELETE ON terminaloftask FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kept'"
            << false << "state 3 terminals [2,2,3,4]" << "state 3 terminals [1,3] media [1,2]";
    }
    void takeBacks()
    {
        QFETCH(QByteArray, setup);
        QFETCH(bool, result);
        QFETCH(QString, emergency);
        QFETCH(QString, created);
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        QVERIFY(fixture.connectConsole());
        QVERIFY2(fixture.exec(setup), qPrintable(fixture.error()));

        // Describes a task as "state S terminals [...]", adding its media on request, or "gone"
        // when no task row is left, which scalar returns as an invalid QVariant.
        auto task = [this](int id, bool media) {
            const QByteArray n = QByteArray::number(id);
            const QVariant state = fixture.scalar("SELECT state FROM task WHERE taskid = " + n);
            if (!state.isValid())
                return QStringLiteral("gone");
            QString out = QStringLiteral("state %1 terminals [%2]").arg(state.toString(),
                fixture.scalar("SELECT GROUP_CONCAT(terminalid ORDER BY terminalid) FROM terminaloftask "
                               "WHERE taskid = " + n).toString());
            if (media)
                out += QStringLiteral(" media [%1]").arg(
                    fixture.scalar("SELECT GROUP_CONCAT(mediaid ORDER BY mediaid) FROM mediaoftask "
                                   "WHERE taskid = " + n).toString());
            return out;
        };
        // Both take-backs run on the same setup and, per row, give the same result.
        QCOMPARE(g_global.takeBackStart(1, 2, {2, 3}), result);
        QCOMPARE(g_global.deleteTask(50, TASKSTATE_START), result);
        QCOMPARE(task(1, false), emergency);
        QCOMPARE(task(50, true), created);
        // Only a database failure is shown (by the database layer, once for
        // each take-back); the connection stays usable, outside any
        // transaction.
        if (QByteArray(QTest::currentDataTag()) == "a terminal row cannot be deleted") {
            QVERIFY(boxes->count() >= 2);
            for (const RecordedBox &box : boxes->boxes)
                QCOMPARE(box.icon, int(QMessageBox::Critical));
        } else {
            QCOMPARE(boxes->count(), 0);
        }
        QVERIFY(!g_global.db.inTransaction());
        QVERIFY(g_global.db.stmt == nullptr);
        boxes->clear();
        int state = -1;
        // getTaskState succeeds exactly when task 1 still exists, and after a failed take-back it
        // raises no new box.
        QCOMPARE(g_global.getTaskState(1, &state), emergency != "gone");
        QCOMPARE(boxes->count(), 0);
    }

    // While a transaction is open no box waits for the operator: message
    // boxes are shown in order once it has ended (however it ends), and a
    // question is not asked (taken as cancelled).
    void boxesWaitForTheTransaction()
    {
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        QVERIFY(fixture.connectConsole());
        // Rollback first, then commit: while the transaction is open no box appears and the
        // question returns 1; at its end the two held messages come out in order with their own
        // icons.
        for (const char *end : {"rollback", "commit"}) {
            QVERIFY(g_global.db.begin());
            g_global.messageBox("first", QMessageBox::Critical);
            boxes->script({0});
            QCOMPARE(g_global.questionBox("asked?", QMessageBox::Warning), 1);
            g_global.messageBox("second", QMessageBox::Warning);
            QCOMPARE(boxes->count(), 0);
            if (QByteArray(end) == "commit")
                QCOMPARE(g_global.db.commit(), 1);
            else
                g_global.db.rollback();
            QCOMPARE(boxes->texts(), (QStringList{"first", "second"}));
            QCOMPARE(boxes->at(1).icon, int(QMessageBox::Warning));
            boxes->clear();
        }
        // Outside a transaction the question is asked.
        boxes->script({0});
        QCOMPARE(g_global.questionBox("asked?", QMessageBox::Warning), 0);
        QCOMPARE(boxes->texts(), QStringList{"asked?"});
    }

    // A take-back that fails rolls back before its box is shown: while the
    // operator reads it, no lock of the take-back is held, so the broadcast
    // server's and other consoles' writes of the same rows go through (they
    // would wait out their lock time-out before). A statement of the
    // take-back that fails here while it still runs on the server (a
    // client time-out) ends with its connection, so the server lets go too.
    // The take-back changes nothing and the box texts are those of the
    // failure.
    void takeBackBoxesHoldNoLock_data()
    {
        QTest::addColumn<QByteArray>("takeBack");   // "start" (takeBackStart) or "delete" (deleteTask)
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("holder");     // another client's lock, kept until the first box
        QTest::addColumn<QByteArray>("probe");      // another client's write while the box is up
        QTest::addColumn<QString>("after");

        // Task 1 started with terminals 2 and 3; task 50 with terminals 1 and 3 and medium 1. kept
        // is a trigger that makes deletes from terminaloftask fail, and server is an update of a
        // task's name, completed with the task id.
        const QByteArray started = "UPDATE task SET state = 3 WHERE taskid = 1;"
                                   "INSERT INTO terminaloftask (taskid,terminalid) VALUES (1,2),(1,3);"
                                   "INSERT INTO task (taskid,taskname,state,tasktype) VALUES (50,'f',3,6);"
                                   "INSERT INTO terminaloftask (taskid,terminalid) VALUES (50,1),(50,3);"
                                   "INSERT INTO mediaoftask (mediaid,taskid) VALUES (1,50)";
        const QByteArray kept = ";CREATE TRIGGER kept BEFORE DELETE ON terminaloftask FOR EACH ROW "
                                "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kept'";
        const QByteArray server = "UPDATE task SET taskname = CONCAT(taskname, '+') WHERE taskid = ";
        // In the first three rows a trigger makes a delete of the take-back fail at once; in the
        // last two another client holds a lock, so one statement of the take-back waits until its
        // read time-out ends it. In every row the probe writes to a table the take-back touched
        // and must succeed while the box is shown.
        QTest::newRow("emergency, a delete fails")
            << QByteArray("start") << started + kept << QByteArray() << server + "1"
            << "1: state 3 terminals [2,3]";
        QTest::newRow("file broadcast, the task's delete fails")
            << QByteArray("delete")
            << started + ";CREATE TRIGGER kept BEFORE DELETE ON task FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kept'"
            << QByteArray()
            << QByteArray("INSERT INTO terminaloftask (taskid,terminalid) VALUES (60,1)")
            << "50: state 3 terminals [1,3] media [1]";
        QTest::newRow("file broadcast, the task row locked")
            << QByteArray("delete") << started + kept << QByteArray()
            << server + "50" << "50: state 3 terminals [1,3] media [1]";
        QTest::newRow("emergency, a statement times out")
            << QByteArray("start") << started
            << QByteArray("START TRANSACTION; SELECT state FROM task WHERE taskid = 1 FOR UPDATE")
            << server + "1" << "1: state 3 terminals [2,3]";
        QTest::newRow("file broadcast, a statement times out")
            << QByteArray("delete") << started
            << QByteArray("START TRANSACTION; DELETE FROM mediaoftask WHERE taskid = 50")
            << server + "50" << "50: state 3 terminals [1,3] media [1]";
    }
    void takeBackBoxesHoldNoLock()
    {
        QFETCH(QByteArray, takeBack);
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, holder);
        QFETCH(QByteArray, probe);
        QFETCH(QString, after);
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        // The setup runs before the console connects, so the triggers and rows exist at its first
        // statement.
        QVERIFY2(fixture.exec(setup), qPrintable(fixture.error()));
        // With a holder, read time-outs short enough for the statement that
        // waits on it to fail here; the defaults elsewhere, so a loaded
        // machine fails no other statement.
        QVERIFY(fixture.connectConsole());
        if (!holder.isEmpty()) {
            // Read and write time-outs of 2 seconds, so the statement blocked by the holder fails
            // within seconds; the console then connects again with them.
            g_global.db.setTimeouts(0, 2, 2);
            QVERIFY(g_global.db.connectDB());
        }

        // Per box, `seen` gets its text and what the probe met.
        static QtDbOtherClients *current = nullptr;
        QtDbOtherClients p;
        p.probe = probe;
        QString error;
        // open sets up the connections the hook uses: other, for the probe, and holder, which runs
        // the holder text and keeps its lock when the text is not empty.
        QVERIFY2(p.open(fixture, holder, &error), qPrintable(error));
        current = &p;
        // The hook in place before is saved and put back once the take-back returns, so boxes are
        // recorded again for the rest of the slot.
        const QGlobal::BoxHook recorder = QGlobal::boxHook;
        QGlobal::boxHook = [](bool, int icon, const QString &, const QString &text) {
            // At the first box the holder's transaction is rolled back and its connection closed,
            // so afterwards only the take-back's own locks could block the probe; the cleared
            // pointer makes later boxes skip this.
            if (current->holder) {
                QtDbFixture::run(current->holder, "ROLLBACK");
                mysql_close(current->holder);
                current->holder = nullptr;
            }
            QString error;
            // Each box records its icon, its text and the probe's result: "written", or the error
            // text the probe met.
            const bool written = QtDbFixture::run(current->other, current->probe, &error);
            current->seen << QStringLiteral("%1 %2: %3")
                                 .arg(icon == QMessageBox::Critical ? "Critical" : "other", text,
                                      written ? QStringLiteral("written") : error);
            // 0 is the answer to any question box.
            return 0;
        };
        const bool result = takeBack == "start" ? g_global.takeBackStart(1, 2, {2, 3})
                                                : g_global.deleteTask(50, TASKSTATE_START);
        QGlobal::boxHook = recorder;
        current = nullptr;

        // Every row fails and shows at least one box; each must be Critical with the probe
        // written, and one of the texts carries the failing mysql_stmt_execute() message.
        QVERIFY(!result);
        QVERIFY(!p.seen.isEmpty());
        for (const QString &box : p.seen)
            QVERIFY2(box.startsWith("Critical ") && box.endsWith(": written"), qPrintable(p.seen.join(" | ")));
        // The texts are the failure's own.
        QVERIFY2(p.seen.join(" | ").contains("mysql_stmt_execute(), failed"), qPrintable(p.seen.join(" | ")));
        QVERIFY(!g_global.db.inTransaction());

        // The task the take-back worked on is described in the form of the after column and must
        // be unchanged.
        const int id = takeBack == "start" ? 1 : 50;
        const QByteArray n = QByteArray::number(id);
        QString state = QStringLiteral("%1: state %2 terminals [%3]").arg(id).arg(
            fixture.scalar("SELECT state FROM task WHERE taskid = " + n).toString(),
            fixture.scalar("SELECT GROUP_CONCAT(terminalid ORDER BY terminalid) FROM terminaloftask "
                           "WHERE taskid = " + n).toString());
        if (id == 50)
            state += QStringLiteral(" media [%1]").arg(
                fixture.scalar("SELECT GROUP_CONCAT(mediaid ORDER BY mediaid) FROM mediaoftask WHERE taskid = 50")
                    .toString());
        QCOMPARE(state, after);
        // The console goes on: the next statement runs (reconnecting after a
        // time-out), outside any transaction.
        int read = -1;
        // Reads the unchanged start state 3 through the console's own connection.
        QVERIFY(g_global.getTaskState(id, &read));
        QCOMPARE(read, 3);
    }

    void getEmgTaskId()
    {
        // No connectConsole yet: a null pointer is refused before the database is used.
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        // A null pointer: Critical, and the database is not touched.
        QVERIFY(!g_global.getEmgTaskId(nullptr));
        QCOMPARE(boxes->texts(), QStringList{"taskid cursor is null!"});
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        QVERIFY(!g_global.db.isConnected());
        boxes->clear();

        QVERIFY(fixture.connectConsole());
        int id = -1;
        QVERIFY(g_global.getEmgTaskId(&id));
        QCOMPARE(id, 1);

        // Tasks of type 7 now number three; the id read must equal what the fixture's own query
        // for type 7 returns.
        QVERIFY(fixture.exec("INSERT INTO task (taskid,taskname,tasktype) VALUES (20,'e2',7),(15,'e3',7)"));
        QVERIFY(g_global.getEmgTaskId(&id));
        QCOMPARE(id, fixture.scalar("SELECT taskid FROM task where tasktype = 7").toInt());

        // With no type 7 task left: false, id unchanged, and no box.
        QVERIFY(fixture.exec("DELETE FROM task WHERE tasktype = 7"));
        id = -1;
        QVERIFY(!g_global.getEmgTaskId(&id));
        QCOMPARE(id, -1);
        QCOMPARE(boxes->count(), 0);
        QVERIFY(g_global.db.stmt == nullptr);
    }

    void getMaxTaskId()
    {
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        // The same null check as getEmgTaskId, with the same box text.
        QVERIFY(!g_global.getMaxTaskId(nullptr));
        QCOMPARE(boxes->texts(), QStringList{"taskid cursor is null!"});
        boxes->clear();

        QVERIFY(fixture.connectConsole());
        // 42 and 7 join the fixture's rows: MAX gives 42, not the last one inserted.
        QVERIFY(fixture.exec("INSERT INTO task (taskid,taskname,tasktype) VALUES (42,'a',6),(7,'b',6)"));
        int id = -1;
        QVERIFY(g_global.getMaxTaskId(&id));
        QCOMPARE(id, 42);

        // An empty table: MAX is NULL, which is no task, not a stale id.
        QVERIFY(fixture.exec("DELETE FROM task"));
        // id is set first to show a failed call leaves it alone; the only box is the Warning "No
        // task!".
        id = 1234;
        QVERIFY(!g_global.getMaxTaskId(&id));
        QCOMPARE(id, 1234);
        QCOMPARE(boxes->texts(), QStringList{"No task!"});
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QVERIFY(g_global.db.stmt == nullptr);
    }

    void taskOperationsOnDatabaseFailure()
    {
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        QVERIFY(fixture.connectConsole());
        // With the task table dropped each statement fails at prepare: createTask raises two
        // boxes, the library's error as Critical and then its own text, leaves id at -1 and
        // releases the statement.
        QVERIFY(fixture.exec("DROP TABLE task"));
        int id = -1;
        QVERIFY(!g_global.createTask(TASKTYPE_TEMPTASK, &id));
        QCOMPARE(id, -1);
        QCOMPARE(boxes->count(), 2);   // the library's text, then ours
        QCOMPARE(boxes->at(1).text, QString("mysql_stmt_prepare is error!"));
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        QVERIFY(g_global.db.stmt == nullptr);
        boxes->clear();
        // Three more operations, two boxes each, six in all; the statement stays released.
        QVERIFY(!g_global.setTaskState(3, 1));
        QVERIFY(!g_global.getEmgTaskId(&id));
        QVERIFY(!g_global.getMaxTaskId(&id));
        QCOMPARE(boxes->count(), 6);
        QVERIFY(g_global.db.stmt == nullptr);
    }

    // The shared terminal selector is placed by the "tabwidget" key, or at
    // the navigation fallback when the key cannot be read.
    void terminalSelectorPlacement()
    {
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        QVERIFY(fixture.connectConsole());
        // The selector's tab widget is placed at the skin's "tabwidget" rectangle, (3, 2, 624,
        // 629) in the compiled-in skin.
        g_global.loadSkinImages();
        g_global.createTabTerminalInfo();
        QVERIFY(g_global.tabTerminalInfo);
        QCOMPARE(g_global.tabTerminalInfo->tabWidget()->geometry(), QRect(3, 2, 624, 629));
        delete g_global.tabTerminalInfo;

        // A tabwidget value with three numbers, which getSkinRect refuses, so the fallback
        // rectangle is used, with no box.
        writeFile("skin.ini", "[skin]\r\ntabwidget=\"1,2,3\"\r\n");
        g_global.skinIniPath = "skin.ini";
        g_global.createTabTerminalInfo();
        QCOMPARE(g_global.tabTerminalInfo->tabWidget()->geometry(), QRect(254, 101, 765, 655));
        delete g_global.tabTerminalInfo;
        // Cleared so no later slot sees the deleted widget; after the first delete the next create
        // replaces the pointer.
        g_global.tabTerminalInfo = nullptr;
        QCOMPARE(boxes->count(), 0);
    }

    void accountFileGivesConnectionParameters()
    {
        // A complete account file, readable only by its owner; setDBHost copies the host and the
        // file's user, password and port into the handle, with the fixed database name, no socket
        // and no client flags.
        writeFile("database.ini", "[database]\nuser=opsaccount\npassword=S3cret.pass\nport=3399\n");
        QFile::setPermissions("database.ini", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        g_global.setDBHost("10.9.8.7");
        QCOMPARE(QByteArray(g_global.db.host), QByteArray("10.9.8.7"));
        QCOMPARE(QByteArray(g_global.db.user), QByteArray("opsaccount"));
        QCOMPARE(QByteArray(g_global.db.passwd), QByteArray("S3cret.pass"));
        QCOMPARE(QByteArray(g_global.db.dbname), QGlobal::databaseName);
        QCOMPARE(g_global.db.port, 3399u);
        QVERIFY(g_global.db.unixSocket == nullptr);
        QCOMPARE(g_global.db.clientFlag, 0ul);

        // No file: no built-in account is tried; the box names the file
        // and the parameters stay as they were.
        QFile::remove("database.ini");
        QVERIFY(!g_global.setDBHost("127.0.0.1"));
        QCOMPARE(boxes->count(), 1);
        QVERIFY(boxes->at(0).text.contains("database.ini"));
        QCOMPARE(QByteArray(g_global.db.host), QByteArray("10.9.8.7"));
        QCOMPARE(QByteArray(g_global.db.user), QByteArray("opsaccount"));
        boxes->clear();

        // Unreadable numbers fall back to the defaults, port 3306, connect time-out 5 and read and
        // write time-outs 10, and an empty password is taken as empty.
        writeFile("database.ini", "[database]\nuser=u\npassword=\nport=notaport\nreadtimeout=x\n");
        QVERIFY(g_global.setDBHost("127.0.0.1"));
        QCOMPARE(g_global.db.port, 3306u);
        QCOMPARE(QByteArray(g_global.db.passwd), QByteArray());
        QCOMPARE(g_global.db.connectTimeout, 5u);
        QCOMPARE(g_global.db.readTimeout, 10u);
        QCOMPARE(g_global.db.writeTimeout, 10u);
        // All three time-outs come from the file when it gives them.
        writeFile("database.ini", "[database]\nuser=u\npassword=p\nconnecttimeout=2\nreadtimeout=3\n"
                                  "writetimeout=4\n");
        QVERIFY(g_global.setDBHost("127.0.0.1"));
        QCOMPARE(g_global.db.connectTimeout, 2u);
        QCOMPARE(g_global.db.readTimeout, 3u);
        QCOMPARE(g_global.db.writeTimeout, 4u);
        QCOMPARE(boxes->count(), 0);
        // None of the account handling creates config.ini.
        QVERIFY(!QFile::exists("config.ini"));
    }

    // How "database.ini" is read: the user and password of group
    // [database] exactly as written after the first "=" (line end excluded,
    // blanks around the key name allowed, the last of a repeated key), the
    // numbers as before; and the messages for what is missing or too long,
    // which leave the parameters as they were.
    void accountFileRules_data()
    {
        QTest::addColumn<QByteArray>("content");   // null: no file
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<uint>("port");
        QTest::addColumn<uint>("readTimeout");
        QTest::addColumn<QString>("message");      // empty: accepted

        // The 255-byte password is accepted and one more byte is refused with the message naming
        // 255.
        const QByteArray long255(255, 'p');
        QTest::newRow("quote and backslash lines keep the lines after them")
            << QByteArray("[database]\nuser=u\"ser\npassword=pass\\\nport=3399\nreadtimeout=7\n")
            << QByteArray("u\"ser") << QByteArray("pass\\") << 3399u << 7u << QString();
        QTest::newRow("comment and list characters")
            << QByteArray("[database]\nuser=a,b\npassword=;x # y, \"z\"\nport=3399\n")
            << QByteArray("a,b") << QByteArray(";x # y, \"z\"") << 3399u << 10u << QString();
        QTest::newRow("CRLF, blanks around the key and the value")
            << QByteArray("[database]\r\n user\t= u \r\npassword = p \r\n")
            << QByteArray("u") << QByteArray("p") << 3306u << 10u << QString();
        QTest::newRow("blanks and tabs at the value's ends go, inner ones stay")
            << QByteArray("[database]\nuser =\t op erator\t \npassword=\t two  inner\tblanks \t\n")
            << QByteArray("op erator") << QByteArray("two  inner\tblanks") << 3306u << 10u << QString();
        QTest::newRow("only blanks: an empty password")
            << QByteArray("[database]\nuser=u\npassword= \t \n") << QByteArray("u") << QByteArray() << 3306u
            << 10u << QString();
        QTest::newRow("byte order mark, other groups and comments")
            << QByteArray("\xef\xbb\xbf[other]\npassword=wrong\n[database]\nuser=u\n;password=commented\n"
                          "password=right\n[more]\nuser=wrong\n")
            << QByteArray("u") << QByteArray("right") << 3306u << 10u << QString();
        QTest::newRow("repeated key: the last one counts, also in a second [database] group")
            << QByteArray("[database]\nuser=first\npassword=one\nuser=second\n[x]\n[database]\npassword=two\n")
            << QByteArray("second") << QByteArray("two") << 3306u << 10u << QString();
        QTest::newRow("empty password")
            << QByteArray("[database]\nuser=u\npassword=\n") << QByteArray("u") << QByteArray() << 3306u << 10u
            << QString();
        QTest::newRow("numbers with blanks, a comment and quotes, as before")
            << QByteArray("[database]\nuser=u\npassword=p\nport = 3399 ; the relay\nreadtimeout=\"7\"\n")
            << QByteArray("u") << QByteArray("p") << 3399u << 7u << QString();
        QTest::newRow("255 bytes") << QByteArray("[database]\nuser=u\npassword=" + long255 + "\n")
                                   << QByteArray("u") << long255 << 3306u << 10u << QString();
        QTest::newRow("256 bytes") << QByteArray("[database]\nuser=u\npassword=" + long255 + "p\n")
                                   << QByteArray() << QByteArray() << 0u << 0u
                                   << "The database user or password in \"database.ini\" is longer than 255 bytes.";
        QTest::newRow("no file") << QByteArray() << QByteArray() << QByteArray() << 0u << 0u
                                 << "The database account file \"database.ini\" is missing.";
        QTest::newRow("no user") << QByteArray("[database]\npassword=p\n[other]\nuser=u\n") << QByteArray()
                                 << QByteArray() << 0u << 0u
                                 << "The database account file \"database.ini\" has no \"user\" in its [database] group.";
        QTest::newRow("no password, only a comment and a key of another name")
            << QByteArray("[database]\nuser=u\n;password=p\npasswords=p\n") << QByteArray() << QByteArray() << 0u << 0u
            << "The database account file \"database.ini\" has no \"password\" in its [database] group.";
    }
    void accountFileRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, password);
        QFETCH(uint, port);
        QFETCH(uint, readTimeout);
        QFETCH(QString, message);

        // Parameters of an earlier login, which a refusal keeps.
        writeFile("database.ini", "[database]\nuser=before\npassword=earlier\nport=1234\nreadtimeout=9\n");
        QVERIFY(g_global.setDBHost("10.9.8.7"));
        QFile::remove("database.ini");
        // Only the "no file" row has null content, so the file stays removed for it.
        if (!content.isNull()) {
            writeFile("database.ini", content);
            QFile::setPermissions("database.ini", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        const bool accepted = g_global.setDBHost("127.0.0.1");
        if (message.isEmpty()) {
            // Accepted rows must raise no box; the texts are joined and compared to an empty
            // string, so any unexpected box text shows in the failure output.
            QCOMPARE(boxes->texts().join(" | "), QString());
            QVERIFY(accepted);
            QCOMPARE(QByteArray(g_global.db.user), user);
            QCOMPARE(QByteArray(g_global.db.passwd), password);
            QCOMPARE(g_global.db.port, port);
            QCOMPARE(g_global.db.readTimeout, readTimeout);
        } else {
            // Refused rows raise exactly one Critical box with the row's message and keep host,
            // user, password and port from the earlier login.
            QCOMPARE(boxes->texts(), QStringList{message});
            QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
            QVERIFY(!accepted);
            QCOMPARE(QByteArray(g_global.db.host), QByteArray("10.9.8.7"));
            QCOMPARE(QByteArray(g_global.db.user), QByteArray("before"));
            QCOMPARE(QByteArray(g_global.db.passwd), QByteArray("earlier"));
            QCOMPARE(g_global.db.port, 1234u);
        }
    }
};

// QTEST_MAIN builds a QApplication, which the real message boxes and the tab widget need, and runs
// each private slot with init and cleanup around it.
QTEST_MAIN(TestGlobal)
#include "test_global.moc"
