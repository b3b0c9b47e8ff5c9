// Further operations of the configuration store (see webhandle_extra.h).
// No state of their own.
#include "core/webhandle_extra.h"

#include <cstdio>
#include <cstring>

#include "core/audioctrl.h"
#include "core/webhandle.h"

int configmgr_get_playkey(char *buf, size_t size)
{
    if (!buf || size == 0)
        return -1;
    const terminal_config *c = configmgr_get_config();
    // strnlen stops at the field's size, so the copy stays inside playkey even when the field
    // holds no terminator.
    size_t n = strnlen(c->playkey, sizeof c->playkey);
    // Truncates to leave room for the terminator: with size 8 and a 12-character key, n becomes 7
    // and buf[7] gets '\0'.
    if (n >= size)
        n = size - 1;
    std::memcpy(buf, c->playkey, n);
    buf[n] = '\0';
    return 0;
}

int configmgr_get_version_number(char *buf, size_t size)
{
    // A null buf or zero size copies nothing, and 1024 is still returned.
    if (buf && size > 0)
        std::snprintf(buf, size, "%s", CONFIGMGR_VERSION);
    return 1024;
}

int configmgr_refresh_version(void)
{
    terminal_config *c = configmgr_get_config();
    char text[sizeof c->status.version];
    std::snprintf(text, sizeof text, "%s:%s[%s]\n", CONFIGMGR_VERSION, CONFIGMGR_BUILD_DATE, CONFIGMGR_BUILD_TIME);
    // changed is set only when the text differs, so repeated refreshes by the same build leave it
    // as it was.
    if (strncmp(text, c->status.version, sizeof c->status.version) != 0) {
        std::memcpy(c->status.version, text, sizeof text);
        c->changed = 1;
    }
    return 0;
}

int configmgr_apply_volume(void)
{
    // Integer division truncates, so a volume of 37 gives 7.
    audioctrl_set_volume(configmgr_get_volume() / 5);
    return 0;
}

void configmgr_release(void)
{
}

int configmgr_check_ready(void)
{
    return 0;
}
