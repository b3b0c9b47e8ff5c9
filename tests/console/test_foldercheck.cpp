// The console tells the operator which of the core's folders and files this
// account cannot use (media folder, rsync password file, script folder, log
// folder), in the operator's language, and keeps quiet when all are usable.
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "core/log.h"
#include "core/netmgr.h"
#include "core/sysctrl.h"
#include "qfoldercheck.h"

class TestFolderCheck : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath("media"));
        QVERIFY(QDir(m_dir.path()).mkpath("scripts"));
        QFile pass(path("rsync.pas"));
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write("secret\n");
        pass.close();
        QFile plain(path("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
    }
    void cleanup()
    {
        sysctrl_reset_for_test();
        netmgr_reset_for_test();
        log_reset_for_test();
    }

    // Each row makes one setting unusable; the others stay usable.
    void problems_data()
    {
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("logdir");
        QTest::addColumn<QString>("key"); // the key the one message names; empty: none
        QTest::newRow("all usable") << "media" << "rsync.pas" << "scripts" << "" << "";
        QTest::newRow("log folder usable") << "media" << "rsync.pas" << "scripts" << "scripts" << "";
        QTest::newRow("media folder missing") << "missing/data" << "rsync.pas" << "scripts" << "" << "mediadir";
        QTest::newRow("media folder a file") << "plain" << "rsync.pas" << "scripts" << "" << "mediadir";
        QTest::newRow("password file missing") << "media" << "missing.pas" << "scripts" << "" << "rsyncpassfile";
        QTest::newRow("script folder missing") << "media" << "rsync.pas" << "missing" << "" << "scriptdir";
        QTest::newRow("log folder missing") << "media" << "rsync.pas" << "scripts" << "missing" << "logdir";
    }
    void problems()
    {
        QFETCH(QString, media);
        QFETCH(QString, pass);
        QFETCH(QString, script);
        QFETCH(QString, logdir);
        QFETCH(QString, key);
        const QByteArray mediaPath = QFile::encodeName(path(media.toLatin1()));
        QCOMPARE(sysctrl_set_media_dir(mediaPath.constData()), 0);
        QCOMPARE(sysctrl_set_rsync_password_file(QFile::encodeName(path(pass.toLatin1())).constData()), 0);
        QCOMPARE(netmgr_set_script_dir(QFile::encodeName(path(script.toLatin1())).constData()), 0);
        if (!logdir.isEmpty())
            QCOMPARE(log_set_folder(QFile::encodeName(path(logdir.toLatin1())).constData()), 0);
        const QStringList texts = qfoldercheck_problems();
        if (key.isEmpty()) {
            QCOMPARE(texts, QStringList());
            return;
        }
        QCOMPARE(texts.size(), 1);
        // The text names the path, the setting to change and the account.
        QVERIFY2(texts[0].contains("\"" + key + "\" in config.ini"), qPrintable(texts[0]));
        QVERIFY2(texts[0].contains(m_dir.path()), qPrintable(texts[0]));
        QVERIFY2(texts[0].contains(" account "), qPrintable(texts[0]));
    }

    // The defaults lie under "/home", where only an installation puts them:
    // on a machine without one, each default is reported.
    void defaultsWithoutInstallation()
    {
        for (const char *p : {"/home/media/data", "/home/etc/rsync.pas", "/home/etc"})
            if (QFileInfo::exists(QString::fromLatin1(p)))
                QSKIP("this machine has an installation's folders under /home");
        const QStringList texts = qfoldercheck_problems();
        QCOMPARE(texts.size(), 3);
        QVERIFY(texts[0].startsWith("The media folder /home/media/data cannot be used by the account "));
        QVERIFY(texts[1].startsWith("The rsync password file /home/etc/rsync.pas cannot be read by the account "));
        QVERIFY(texts[2].startsWith("The script folder /home/etc cannot be used by the account "));
    }

    // The operator reads them in the console's language.
    void chinese()
    {
        QTranslator translator;
        QVERIFY(translator.load(":/image/ch.qm", "."));
        QCoreApplication::installTranslator(&translator);
        QCOMPARE(sysctrl_set_media_dir(QFile::encodeName(path("missing")).constData()), 0);
        QCOMPARE(sysctrl_set_rsync_password_file(QFile::encodeName(path("rsync.pas")).constData()), 0);
        QCOMPARE(netmgr_set_script_dir(QFile::encodeName(path("scripts")).constData()), 0);
        const QStringList texts = qfoldercheck_problems();
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts[0].startsWith(QString::fromUtf8("媒体文件夹 ") + path("missing")), qPrintable(texts[0]));
    }
};

QTEST_MAIN(TestFolderCheck)
#include "test_foldercheck.moc"
