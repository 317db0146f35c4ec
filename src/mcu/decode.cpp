// The general operand: addressing modes, the 0x00 prefix, operand read and
// write; the specialised first-level handlers of each mode and size; and the
// fetch of each instruction's opcode.
#include <array>
#include <utility>

#include "mcu/rows.h"

using namespace mcu_core;

void mcu_execute(Emulator& emu) { execute(emu); }

namespace {

// Page of a register-indirect operand through Rn.
uint8_t indirect_page(const McuState& m, int n) {
    if (n < 4) return m.dp;
    if (n < 6) return m.ep;
    return m.tp;
}

}  // namespace

// ---- the specialised handlers -------------------------------------------------------
//
// mcu_general<M, W> decodes the operand (the addressing mode and size), into one
// word (FixedOperand::where), fetches the operation byte the same way and
// calls the handler of its row for the operand's kind and size. The busiest
// rows run their rows.h bodies on the fixed operand; the others get
// emu.operand filled in and run the table's handler.

namespace {

using GeneralRow = void (*)(Emulator& emu, uint32_t where, uint32_t operation);

constexpr uint32_t kExtended = 0x100;  // in `operation`: the 0x00 prefix was there

template <OperandKind K, bool W, int Row>
void general_row(Emulator& emu, uint32_t where, uint32_t operation) {
    const FixedOperand<K, W> op{where, (operation & kExtended) != 0};
    const uint8_t low = operation & 7;
    if constexpr (Row == 0) {
        row_imm(emu, op, low);
    } else if constexpr (Row == 1) {
        row_add_q(emu, op, low);
    } else if constexpr (Row == 2) {
        row_unary(emu, op, low);
    } else if constexpr (Row == 3) {
        row_shift(emu, op, low);
    } else if constexpr (Row == 4) {
        row_add(emu, op, low);
    } else if constexpr (Row == 5) {
        row_adds(emu, op, low);
    } else if constexpr (Row == 6) {
        row_sub(emu, op, low);
    } else if constexpr (Row == 7) {
        row_subs(emu, op, low);
    } else if constexpr (Row == 8) {
        row_logic<Logic::Or>(emu, op, low);
    } else if constexpr (Row == 10) {
        row_logic<Logic::And>(emu, op, low);
    } else if constexpr (Row == 12) {
        row_logic<Logic::Xor>(emu, op, low);
    } else if constexpr (Row == 14) {
        row_cmp(emu, op, low);
    } else if constexpr (Row == 16 || Row == 18) {
        row_mov_g(emu, op, Row, low);
    } else if constexpr (Row == 24 || Row == 25) {
        row_bit_immediate<BitChange::Set>(emu, op, Row, low);
    } else if constexpr (Row == 26 || Row == 27) {
        row_bit_immediate<BitChange::Clear>(emu, op, Row, low);
    } else if constexpr (Row == 28 || Row == 29) {
        row_bit_immediate<BitChange::Invert>(emu, op, Row, low);
    } else if constexpr (Row == 30 || Row == 31) {
        row_bit_immediate<BitChange::None>(emu, op, Row, low);
    } else {
        // The rest (bit numbers in a register, ORC/ANDC, LDC/STC, the carry
        // forms, MULXU, DIVXU, the unsupported row) on the general record.
        Operand& record = emu.operand;
        record.kind = K;
        record.word = W;
        record.extended = op.ext;
        if constexpr (K == OperandKind::Register) {
            record.reg = static_cast<uint8_t>(where);
        } else if constexpr (K == OperandKind::Memory) {
            record.page = op.page();
            record.offset = op.offset();
        } else {
            record.immediate = static_cast<uint16_t>(where);
        }
        mcu_operation_table[Row](emu, Row, low);
    }
}

template <OperandKind K, bool W, size_t... Rows>
constexpr std::array<GeneralRow, 32> general_rows(std::index_sequence<Rows...>) {
    return {{&general_row<K, W, static_cast<int>(Rows)>...}};
}

template <OperandKind K, bool W>
constexpr std::array<GeneralRow, 32> kGeneralRows = general_rows<K, W>(std::make_index_sequence<32>{});

constexpr OperandKind kind_of(McuMode mode) {
    if (mode == McuMode::Register) return OperandKind::Register;
    if (mode == McuMode::Immediate) return OperandKind::Immediate;
    return OperandKind::Memory;
}

MCU_HOT uint32_t memory_at(uint8_t page, uint16_t offset) { return (uint32_t{page} << 16) | offset; }

// The operand bytes and the operation byte, each from `next`; the operand
// decoded into `where`, the operation byte (kExtended added after a 0x00).
template <McuMode M, bool W, class Next>
MCU_HOT uint32_t decode_general(McuState& m, int n, uint32_t& where, Next&& next) {
    // -(Rn) and (Rn)+ move byte operands through SP by 2, keeping it even.
    const uint16_t step = (W || n == 7) ? 2 : 1;
    if constexpr (M == McuMode::Register) {
        where = static_cast<uint32_t>(n);
    } else if constexpr (M == McuMode::PreDecrement) {
        m.r[n] = static_cast<uint16_t>(m.r[n] - step);
        where = memory_at(indirect_page(m, n), m.r[n]);
    } else if constexpr (M == McuMode::PostIncrement) {
        where = memory_at(indirect_page(m, n), m.r[n]);
        m.r[n] = static_cast<uint16_t>(m.r[n] + step);
    } else if constexpr (M == McuMode::Indirect) {
        where = memory_at(indirect_page(m, n), m.r[n]);
    } else if constexpr (M == McuMode::Displacement8) {
        const int16_t d = sign_extend8(next());
        where = memory_at(indirect_page(m, n), static_cast<uint16_t>(m.r[n] + d));
    } else if constexpr (M == McuMode::Displacement16) {
        const uint16_t high = next();
        const uint16_t d = static_cast<uint16_t>((high << 8) | next());
        where = memory_at(indirect_page(m, n), static_cast<uint16_t>(m.r[n] + d));
    } else if constexpr (M == McuMode::Absolute8) {  // always page 0 under BR
        where = static_cast<uint16_t>((m.br << 8) | next());
    } else if constexpr (M == McuMode::Absolute16) {  // in the data page
        const uint16_t high = next();
        where = memory_at(m.dp, static_cast<uint16_t>((high << 8) | next()));
    } else if constexpr (W) {
        const uint16_t high = next();
        where = static_cast<uint16_t>((high << 8) | next());
    } else {
        where = next();
    }
    uint32_t operation = next();
    if (operation == 0x00) operation = next() | kExtended;  // one 0x00 is skipped, a second is the operation
    return operation;
}

// The operand and operation bytes through the bus, one by one: out of line,
// so that the common case below needs no frame of its own.
template <McuMode M, bool W>
[[gnu::noinline]] void general_by_bus(Emulator& emu, uint8_t opcode) {
    uint32_t where;
    const uint32_t operation =
        decode_general<M, W>(emu.mcu, opcode & 7, where, [&] { return fetch_byte(emu); });
    kGeneralRows<kind_of(M), W>[(operation & 0xFF) >> 3](emu, where, operation);
}

}  // namespace

// Where execute found the instruction's block, the operand's and operation's
// bytes are read from it and pc is moved past them once, before the
// operation runs.
template <McuMode M, bool W>
void mcu_general(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    const uint8_t* code = m.code;
    if (!code) [[unlikely]]
        return general_by_bus<M, W>(emu, opcode);
    uint16_t pc = m.pc;
    uint32_t where;
    const uint32_t operation = decode_general<M, W>(m, opcode & 7, where, [&] { return code[pc++ & 0xFF]; });
    m.pc = pc;
    kGeneralRows<kind_of(M), W>[(operation & 0xFF) >> 3](emu, where, operation);
}

#define MCU_GENERAL_SIZES(mode)                                 \
    template void mcu_general<mode, false>(Emulator&, uint8_t); \
    template void mcu_general<mode, true>(Emulator&, uint8_t);
MCU_GENERAL_SIZES(McuMode::Register)
MCU_GENERAL_SIZES(McuMode::PreDecrement)
MCU_GENERAL_SIZES(McuMode::PostIncrement)
MCU_GENERAL_SIZES(McuMode::Indirect)
MCU_GENERAL_SIZES(McuMode::Displacement8)
MCU_GENERAL_SIZES(McuMode::Displacement16)
MCU_GENERAL_SIZES(McuMode::Absolute8)
MCU_GENERAL_SIZES(McuMode::Absolute16)
MCU_GENERAL_SIZES(McuMode::Immediate)
#undef MCU_GENERAL_SIZES
