// The sub-MCU test assembler lives beside the other tools now.
#pragma once

#include "smasm/sm_asm.h"
