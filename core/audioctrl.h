// Audio hardware control of the terminal core. The console has no audio
// hardware of its own to drive: each operation logs what it was asked to do.
#pragma once

// Sets the hardware level (a volume divided by 5); returns 0.
int audioctrl_set_volume(int level);
// Selects the audio channel; returns 0.
int audioctrl_select_channel(signed char a, signed char b);
// Powers all outputs off; returns 0.
int audioctrl_power_off_all(void);

// Sets the hardware level, as audioctrl_set_volume; returns 0.
int audioctrl_set_hwvolume(int level);
// Entry points of an audio device this machine does not have: each does
// nothing and returns 0.
int audioctrl_init(void);
int audioctrl_release(void);
int audioctrl_power_on(void);
int audioctrl_mute(int on);
