// Check of the core's default folders for this account (see qfoldercheck.h).
#include "qfoldercheck.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "core/netmgr.h"
#include "core/sysctrl.h"

// Must match the context given to QT_TRANSLATE_NOOP below, or translate() finds no translation.
static const char kContext[] = "QFolderCheck";

static QString accountName()
{
    // Name of the real uid's password entry, or the numeric uid when there is none.
    const struct passwd *pw = ::getpwuid(::getuid());
    return pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::getuid());
}

// Why this account cannot use path: empty when it can. A folder must be one
// we may write into; a file one we may read.
static QString unusable(const QByteArray &path, bool folder)
{
    struct stat st;
    // stat follows symbolic links, so a link to a folder is checked as that folder; the stat error
    // becomes the reason.
    if (::stat(path.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (folder && !S_ISDIR(st.st_mode))
        return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    // access() checks the real uid. A folder needs write and search permission to create files in
    // it; a file only needs read.
    if (::access(path.constData(), folder ? (W_OK | X_OK) : R_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

QStringList qfoldercheck_problems()
{
    struct Entry {
        QByteArray path;
        bool folder;
        const char *text; // %1 path, %2 account, %3 reason
    };
    char media[512] = "", pass[512] = "", script[512] = "";
    sysctrl_get_media_dir(media, sizeof media);
    sysctrl_get_rsync_password_file(pass, sizeof pass);
    // An empty file name yields the script path itself; its trailing slash is dropped below so the
    // message names the folder, while a lone "/" is kept.
    netmgr_get_file_path("", script, sizeof script);
    QByteArray scriptDir(script);
    if (scriptDir.endsWith('/') && scriptDir.size() > 1)
        scriptDir.chop(1);
    QList<Entry> entries = {
        {media, true,
         QT_TRANSLATE_NOOP("QFolderCheck",
                           "The media folder %1 cannot be used by the account %2 (%3): media files from the server "
                           "cannot be stored. An installation creates it; give this account write access to it, or "
                           "name another folder with the key \"mediadir\" in config.ini.")},
        {pass, false,
         QT_TRANSLATE_NOOP("QFolderCheck",
                           "The rsync password file %1 cannot be read by the account %2 (%3): media files cannot be "
                           "fetched from the server. An installation creates it; give this account read access to "
                           "it, or name another file with the key \"rsyncpassfile\" in config.ini.")},
        {scriptDir, true,
         QT_TRANSLATE_NOOP("QFolderCheck",
                           "The script folder %1 cannot be used by the account %2 (%3): network settings from the "
                           "server cannot be stored. An installation creates it; give this account write access to "
                           "it, or name another folder with the key \"scriptdir\" in config.ini.")},
    };
    // The log folder is checked only when one is set.
    const char *logdir = log_get_folder();
    if (logdir && logdir[0])
        entries.append({QByteArray(logdir), true,
                        QT_TRANSLATE_NOOP("QFolderCheck",
                                          "The log folder %1 cannot be used by the account %2 (%3): the log is not "
                                          "written. Give this account write access to it, or name another folder "
                                          "with the key \"logdir\" in config.ini.")});
    QStringList problems;
    const QString account = accountName();
    // Each unusable entry adds one translated message: %1 is the path decoded with the file name
    // encoding, %2 the account, %3 the reason.
    for (const Entry &entry : entries) {
        const QString reason = unusable(entry.path, entry.folder);
        if (!reason.isEmpty())
            problems << QCoreApplication::translate(kContext, entry.text)
                            .arg(QFile::decodeName(entry.path), account, reason);
    }
    return problems;
}

// Writes each problem to stderr with the "korvane: " prefix and to the log, and returns how many
// there were, 0 when every path is usable.
int qfoldercheck_report()
{
    const QStringList problems = qfoldercheck_problems();
    for (const QString &text : problems) {
        const QByteArray bytes = text.toUtf8();
        std::fprintf(stderr, "korvane: %s\n", bytes.constData());
        KLOG_ERROR("%s\n", bytes.constData());
    }
    return int(problems.size());
}
