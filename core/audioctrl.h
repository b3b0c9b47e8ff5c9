// Audio hardware control of the terminal core. The console has no audio
// hardware of its own to drive: each operation logs what it was asked to do.
#pragma once

// Sets the hardware level (a volume divided by 5); returns 0.
int audioctrl_set_volume(int level);
// Selects the audio channel; returns 0.
int audioctrl_select_channel(signed char a, signed char b);
// Powers all outputs off; returns 0.
int audioctrl_power_off_all(void);
