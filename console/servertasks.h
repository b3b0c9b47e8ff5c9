// servertasks: what the broadcast server itself says it runs (its task
// list, display list 1), asked for while an operator's action waits.
//
// A task row in the start state says only that some console wrote it; the
// server's list says whether anything plays. An action that must tell the
// two apart asks for the list and waits for its answer within the list's
// usual bound (displayinfo_list_wait from the request, held by an answer
// whose chunks keep coming: DisplayListWatch), and never past the caller's
// cap, which keeps an open transaction from being ended by the database
// server while it waits. The wait runs the event loop
// without the operator's input, so the window keeps drawing, the core's
// chunks reach the store and nothing the operator does comes between the
// action's steps. A request already on its way (a page's refresh) is let
// end first: only an answer to a request made after the call began counts,
// so that an action that holds the task's row locked meanwhile reads what
// the server ran after every earlier start of that row was announced.
// GUI thread only.
#ifndef KORVANE_CONSOLE_SERVERTASKS_H
#define KORVANE_CONSOLE_SERVERTASKS_H

enum class ServerTasks {
    Listed,      // the server's whole task list holds the task
    NotListed,   // a whole list came without it: the server does not run it
    NoAnswer     // no whole list came within the bound
};

// Asks the broadcast server for its task list and says whether it holds
// task `taskid`. The wait ends, as NoAnswer, after `capMs` at the latest
// (a caller holding a transaction open passes less than the time the
// database server lets it sit idle in it).
ServerTasks servertasks_check(int taskid, int capMs);
// The cap for a caller inside a transaction of g_global.db: half a second
// less than the database server lets the session sit idle in it.
int servertasks_cap_in_transaction();

#endif
