// The two handler tables, laid out like the instruction-set maps: the
// first-level table as a 16 x 16 grid indexed by the opcode byte, the
// second-level table by row (operation byte >> 3), four rows a line.
#include "mcu/core.h"

// clang-format off
namespace {

// Short names so that each table line is one row of the map.
constexpr McuOpcodeHandler NOP_ = mcu_op_nop;        // NOP
constexpr McuOpcodeHandler SCB_ = mcu_op_scb;        // SCB/F, SCB/NE, SCB/EQ
constexpr McuOpcodeHandler LDM_ = mcu_op_ldm;        // LDM list
constexpr McuOpcodeHandler STM_ = mcu_op_stm;        // STM list
constexpr McuOpcodeHandler PJSR = mcu_op_pjsr_abs;   // PJSR aa:24
constexpr McuOpcodeHandler PJMP = mcu_op_pjmp_abs;   // PJMP aa:24
// General operand by mode and size (B byte, W word); the operation byte follows.
constexpr McuOpcodeHandler RnB_ = mcu_general<McuMode::Register, false>;        // Rn
constexpr McuOpcodeHandler RnW_ = mcu_general<McuMode::Register, true>;
constexpr McuOpcodeHandler DecB = mcu_general<McuMode::PreDecrement, false>;    // -(Rn)
constexpr McuOpcodeHandler DecW = mcu_general<McuMode::PreDecrement, true>;
constexpr McuOpcodeHandler IncB = mcu_general<McuMode::PostIncrement, false>;   // (Rn)+
constexpr McuOpcodeHandler IncW = mcu_general<McuMode::PostIncrement, true>;
constexpr McuOpcodeHandler AtB_ = mcu_general<McuMode::Indirect, false>;        // (Rn)
constexpr McuOpcodeHandler AtW_ = mcu_general<McuMode::Indirect, true>;
constexpr McuOpcodeHandler D8B_ = mcu_general<McuMode::Displacement8, false>;   // (d:8,Rn)
constexpr McuOpcodeHandler D8W_ = mcu_general<McuMode::Displacement8, true>;
constexpr McuOpcodeHandler D16B = mcu_general<McuMode::Displacement16, false>;  // (d:16,Rn)
constexpr McuOpcodeHandler D16W = mcu_general<McuMode::Displacement16, true>;
constexpr McuOpcodeHandler A8B_ = mcu_general<McuMode::Absolute8, false>;       // aa:8
constexpr McuOpcodeHandler A8W_ = mcu_general<McuMode::Absolute8, true>;
constexpr McuOpcodeHandler A16B = mcu_general<McuMode::Absolute16, false>;      // aa:16
constexpr McuOpcodeHandler A16W = mcu_general<McuMode::Absolute16, true>;
constexpr McuOpcodeHandler ImB_ = mcu_general<McuMode::Immediate, false>;       // #xx:8
constexpr McuOpcodeHandler ImW_ = mcu_general<McuMode::Immediate, true>;        // #xx:16
constexpr McuOpcodeHandler TRAP = mcu_op_trapa;      // TRAPA #k
constexpr McuOpcodeHandler RTE_ = mcu_op_rte;        // RTE
constexpr McuOpcodeHandler BSR8 = mcu_op_bsr8;       // BSR d:8
constexpr McuOpcodeHandler BS16 = mcu_op_bsr16;      // BSR d:16
constexpr McuOpcodeHandler JMP_ = mcu_op_jmp_abs;    // JMP aa:16
constexpr McuOpcodeHandler JSR_ = mcu_op_jsr_abs;    // JSR aa:16
constexpr McuOpcodeHandler G11_ = mcu_op_group11;    // PRTS, PJSR @Rn pair, JMP @Rn, JSR @Rn
constexpr McuOpcodeHandler RTD8 = mcu_op_rtd8;       // RTD #xx:8
constexpr McuOpcodeHandler RTDW = mcu_op_rtd16;      // RTD #xx:16
constexpr McuOpcodeHandler RTS_ = mcu_op_rts;        // RTS
constexpr McuOpcodeHandler SLP_ = mcu_op_sleep;      // SLEEP
constexpr McuOpcodeHandler BCC8 = mcu_op_bcc8;       // Bcc d:8
constexpr McuOpcodeHandler BC16 = mcu_op_bcc16;      // Bcc d:16
constexpr McuOpcodeHandler CMPE = mcu_op_cmp_e;      // CMP:E #xx:8, Rd
constexpr McuOpcodeHandler CMPI = mcu_op_cmp_i;      // CMP:I #xx:16, Rd
constexpr McuOpcodeHandler MOVE = mcu_op_mov_e;      // MOV:E #xx:8, Rd
constexpr McuOpcodeHandler MOVI = mcu_op_mov_i;      // MOV:I #xx:16, Rd
constexpr McuOpcodeHandler MOVL = mcu_op_mov_l;      // MOV:L aa:8, Rd
constexpr McuOpcodeHandler MOVS = mcu_op_mov_s;      // MOV:S Rs, aa:8
constexpr McuOpcodeHandler MVFL = mcu_op_mov_fl;     // MOV:F (d:8,R6), Rd
constexpr McuOpcodeHandler MVFS = mcu_op_mov_fs;     // MOV:F Rs, (d:8,R6)
constexpr McuOpcodeHandler BAD_ = mcu_op_unsupported;

}  // namespace

constexpr McuOpcodeHandler mcu_opcode_table[256] = {
//         x0    x1    x2    x3    x4    x5    x6    x7    x8    x9    xA    xB    xC    xD    xE    xF
/* 0x */ NOP_, SCB_, LDM_, PJSR, ImB_, A8B_, SCB_, SCB_, TRAP, BAD_, RTE_, BAD_, ImW_, A8W_, BSR8, BAD_,
/* 1x */ JMP_, G11_, STM_, PJMP, RTD8, A16B, BAD_, BAD_, JSR_, RTS_, SLP_, BAD_, RTDW, A16W, BS16, BAD_,
/* 2x */ BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8, BCC8,
/* 3x */ BC16, BC16, BC16, BC16, BC16, BC16, BC16, BC16, BC16, BC16, BC16, BC16, BC16, BC16, BC16, BC16,
/* 4x */ CMPE, CMPE, CMPE, CMPE, CMPE, CMPE, CMPE, CMPE, CMPI, CMPI, CMPI, CMPI, CMPI, CMPI, CMPI, CMPI,
/* 5x */ MOVE, MOVE, MOVE, MOVE, MOVE, MOVE, MOVE, MOVE, MOVI, MOVI, MOVI, MOVI, MOVI, MOVI, MOVI, MOVI,
/* 6x */ MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL, MOVL,
/* 7x */ MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS, MOVS,
/* 8x */ MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL, MVFL,
/* 9x */ MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS, MVFS,
/* Ax */ RnB_, RnB_, RnB_, RnB_, RnB_, RnB_, RnB_, RnB_, RnW_, RnW_, RnW_, RnW_, RnW_, RnW_, RnW_, RnW_,
/* Bx */ DecB, DecB, DecB, DecB, DecB, DecB, DecB, DecB, DecW, DecW, DecW, DecW, DecW, DecW, DecW, DecW,
/* Cx */ IncB, IncB, IncB, IncB, IncB, IncB, IncB, IncB, IncW, IncW, IncW, IncW, IncW, IncW, IncW, IncW,
/* Dx */ AtB_, AtB_, AtB_, AtB_, AtB_, AtB_, AtB_, AtB_, AtW_, AtW_, AtW_, AtW_, AtW_, AtW_, AtW_, AtW_,
/* Ex */ D8B_, D8B_, D8B_, D8B_, D8B_, D8B_, D8B_, D8B_, D8W_, D8W_, D8W_, D8W_, D8W_, D8W_, D8W_, D8W_,
/* Fx */ D16B, D16B, D16B, D16B, D16B, D16B, D16B, D16B, D16W, D16W, D16W, D16W, D16W, D16W, D16W, D16W,
};

// Row = operation byte >> 3; the handler gets the row and the low three bits.
constexpr McuOperationHandler mcu_operation_table[32] = {
/* 00-07 */ mcu_row_imm,      /* 08-0F */ mcu_row_add_q,    /* 10-17 */ mcu_row_unary,    /* 18-1F */ mcu_row_shift,
/* 20-27 */ mcu_row_add,      /* 28-2F */ mcu_row_adds,     /* 30-37 */ mcu_row_sub,      /* 38-3F */ mcu_row_subs,
/* 40-47 */ mcu_row_or,       /* 48-4F */ mcu_row_bset_reg, /* 50-57 */ mcu_row_and,      /* 58-5F */ mcu_row_bclr_reg,
/* 60-67 */ mcu_row_xor,      /* 68-6F */ mcu_row_unsupported, /* 70-77 */ mcu_row_cmp,   /* 78-7F */ mcu_row_btst_reg,
/* 80-87 */ mcu_row_mov_g,    /* 88-8F */ mcu_row_ldc,      /* 90-97 */ mcu_row_mov_g,    /* 98-9F */ mcu_row_stc,
/* A0-A7 */ mcu_row_addx,     /* A8-AF */ mcu_row_mulxu,    /* B0-B7 */ mcu_row_subx,     /* B8-BF */ mcu_row_divxu,
/* C0-C7 */ mcu_row_bset,     /* C8-CF */ mcu_row_bset,     /* D0-D7 */ mcu_row_bclr,     /* D8-DF */ mcu_row_bclr,
/* E0-E7 */ mcu_row_bnot,     /* E8-EF */ mcu_row_bnot,     /* F0-F7 */ mcu_row_btst,     /* F8-FF */ mcu_row_btst,
};
// clang-format on
