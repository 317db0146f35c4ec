// Shared helpers for the test executables live beside this file (rom_fixture.h, ...).
