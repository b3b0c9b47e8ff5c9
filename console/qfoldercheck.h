// The folders and files of the terminal core's settings that this account
// must be able to use: the media folder and the network script folder
// (written), the rsync password file (read), and the log folder when one is
// set. Their defaults lie under "/home", where an installation creates them
// for the account the console runs as; on any other machine, or for another
// account, they are missing or not ours to write, and the operator is told
// why and what to do instead of meeting a silent failure later.
#ifndef QFOLDERCHECK_H
#define QFOLDERCHECK_H

#include <QStringList>

// One text per path this account cannot use, in the operator's language;
// empty when all can be used. Call after configmgr_init (the core's
// settings read).
QStringList qfoldercheck_problems();

// Writes each text of qfoldercheck_problems() to the standard error and the
// core's log; returns how many there were.
int qfoldercheck_report();

#endif
