// Requests to the server: the console's requests (GUI thread) and the
// work-state machine's reports (mostly the UDP thread). Each builds one
// zeroed packet, stamps it (udpclient_send_packet) and sends it to the
// captured server address and port.
#include <cstring>

#include "core/log.h"
#include "core/udpclient.h"

// Sends data as command cmd to the captured server; -1 for a failed send or
// data longer than a packet.
static int udpclient_send_request(int cmd, const void *data, int length)
{
    // A negative length or one above CMD_PACKET_MAXDATA returns -1 before any packet is built, so
    // the memcpy below never writes past pkt.data.
    if (length < 0 || length > CMD_PACKET_MAXDATA) {
        KLOG_ERROR("cmd :%d ,data length > buffer\n", cmd);
        return -1;
    }
    udpclient_ctx *ctx = udpclient_get_ctx();
    // A port of -1 means the context has not been opened yet, so it is opened on first use and the
    // send below has a destination.
    if (ctx->port.load() == -1)
        udpclient_open(0);  // captures the server address and port
    cmd_packet pkt;
    memset(&pkt, 0, sizeof(pkt));
    pkt.cmd = (uint16_t)cmd;
    pkt.length = (uint16_t)length;
    pkt.state = 0;
    // With a null data pointer and a positive length, length zero bytes still go out, because the
    // packet was zeroed.
    if (length > 0 && data != nullptr)
        memcpy(pkt.data, data, (size_t)length);
    return udpclient_send_packet(ctx->serverip, ctx->port.load(), &pkt);
}

int udpclient_request_displaylist(int type)
{
    KLOG_INFO("dislpayitem:%d,%d\n", 0, type);
    displaylist_data req;
    memset(&req, 0, sizeof(req));
    req.type = (uint16_t)type;
    return udpclient_send_request(CMD_DISPLAYLIST, &req, sizeof(req));
}

int udpclient_send_selectlist(int type, selectlist_data *list)
{
    if (list == nullptr)
        return -1;
    if (list->count > SELECTLIST_MAXENTRIES)
        list->count = SELECTLIST_MAXENTRIES;
    if (list->count < 0)
        list->count = 0;
    // The length is a 16-byte head plus 8 bytes per entry: 3 entries give 16 + 24 = 40 bytes.
    // Count is clamped to 0..SELECTLIST_MAXENTRIES first, so the length stays bounded. The
    // caller's list is changed in place.
    int length = 16 + 8 * list->count;
    list->type = type;
    // Only terminal-monitor and task-monitor selections keep the caller's id; every other type
    // sends -1.
    if (type != SELECT_TERMINALMONITOR && type != SELECT_TASKMONITOR)
        list->id = -1;
    list->priority = (uint8_t)configmgr_get_priority();
    KLOG_INFO(":%d,%d,%d\n", type, 0, list->count);
    return udpclient_send_request(CMD_SELECTITEM, list, length);
}

int udpclient_send_selectitem(int type, uint8_t code, int32_t terminalid)
{
    selectlist_data req;
    memset(&req, 0, sizeof(req));
    req.type = type;
    req.id = terminalid;
    req.priority = (uint8_t)configmgr_get_priority();
    req.count = 0;
    req.entries[0].code = code;
    req.entries[0].id = terminalid;
    KLOG_INFO(":%d,%d,%d\n", code, terminalid, 0);
    // The length is a fixed 60 bytes rather than 16 + 8 * count as in udpclient_send_selectlist,
    // so entries[0] is part of what is sent although count is 0.
    return udpclient_send_request(CMD_SELECTITEM, &req, 60);
}

int udpclient_send_taskctrl(int32_t ctrl, int32_t id, int32_t args, int32_t value)
{
    KLOG_INFO("args=%d\n", args);
    taskctrl_data req;
    req.ctrl = ctrl;
    // An id below 1 (zero or negative) is replaced by this terminal's own id from the
    // configuration store.
    req.id = id < 1 ? configmgr_get_terminalid() : id;
    req.args = args;
    req.value = value;
    return udpclient_send_request(CMD_SYNC, &req, sizeof(req));
}

int udpclient_send_cmd(int cmd, const void *data, int length)
{
    // An out-of-range length returns -1 here, without the error log the inner check would write.
    if (length < 0 || length > CMD_PACKET_MAXDATA)
        return -1;
    return udpclient_send_request(cmd, data, length);
}

int udpclient_send_status(void)
{
    terminal_status st;
    // Passing -1 for both values leaves workstate and port untouched and only copies the block
    // under the status lock. The send's result is dropped and 0 is returned.
    configmgr_copy_status(-1, -1, &st);
    udpclient_send_cmd(CMD_SYNCTERMINAL, &st, sizeof(st));
    return 0;
}

int udpclient_send_playctrl(int32_t kind, int32_t value)
{
    KLOG_INFO(":%d,%d,%d\n", value, kind, 0);
    playctrl_data req;
    memset(&req, 0, sizeof(req));
    req.kind = kind;
    req.value = value;
    return udpclient_send_request(CMD_PLAYCTRL, &req, sizeof(req));
}

int udpclient_send_stopplay(int state)
{
    KLOG_INFO(":%d,%d\n", state, 0);
    startplay req;
    memset(&req, 0, sizeof(req));
    // The stop request reuses the startplay layout with only tasktype set; all other bytes stay
    // zero.
    req.tasktype = (uint8_t)state;
    return udpclient_send_request(CMD_STOPPLAY, &req, sizeof(req));
}

int udpclient_send_speechresponsion(int32_t requestid, int32_t result)
{
    KLOG_INFO("state:%d\n", result);
    speechresp_data req;
    memset(&req, 0, sizeof(req));
    req.requestid = requestid;
    // The terminal id is read at send time, so before registration the reply carries -1.
    req.terminalid = configmgr_get_terminalid();
    req.result = result;
    return udpclient_send_request(CMD_SPEECHRESP, &req, sizeof(req));
}
