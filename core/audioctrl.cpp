// Audio control: log only; no state, any thread.
#include "core/audioctrl.h"

#include "core/log.h"

int audioctrl_set_volume(int level)
{
    // Only logs the level; nothing reaches hardware and the result is always 0.
    KLOG_INFO2("valume:%d\n", level);
    return 0;
}

int audioctrl_select_channel(signed char a, signed char b)
{
    // The log shows b before a.
    KLOG_INFO("ch %d,%d\n", b, a);
    return 0;
}

int audioctrl_power_off_all(void)
{
    KLOG_INFO("close power all\n");
    return 0;
}

int audioctrl_set_hwvolume(int level)
{
    KLOG_INFO2("valume:%d\n", level);
    return 0;
}

// Init, release, power-on and mute do nothing and return 0; mute ignores its argument.
int audioctrl_init(void)
{
    return 0;
}

int audioctrl_release(void)
{
    return 0;
}

int audioctrl_power_on(void)
{
    return 0;
}

int audioctrl_mute(int on)
{
    (void)on;
    return 0;
}
