// One pass of the work loop, without pacing: the machine step and the
// devices that follow it. The live player paces passes with the sample ring;
// the renderer drives them flat out.
#pragma once

struct Emulator;

void work_pass(Emulator& emu);
