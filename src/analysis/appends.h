// Appends to the BL table (code blocks and targets) and the M table (referenced data and
// I/O addresses), with their duplicate rules and the one-time table-full messages, and the
// recording of an instruction's operand through them.
#pragma once

#include <cstdint>

#include "analysis/bl_table.h"
#include "analysis/index/m_address_set.h"
#include "decode/instruction_table.h"
#include "state/run_state.h"

// Appends target as a BL_PENDING entry unless an entry below used already has that start
// (whatever its state). The view must keep a start index over the entries below used.
// Returns the new count.
int addPendingTarget(BlTable &bl, ConsoleState &console, int32_t target, int used);

// Appends address with kind (M_DATA or M_IO) unless an entry of the same class holds it,
// as set tells. used is the number of used entries; returns the new count.
int addReferencedAddress(AnalysisTables &tables, ConsoleState &console, MAddressSet &set,
                         uint16_t address, uint8_t kind, int used);

// Records the operand of the instruction of row just decoded at address: a jump or call
// target as a pending BL entry, a data or I/O address as an M entry.
void recordOperand(const DecoderState &decoder, BlTable &bl, MAddressSet &set,
                   ConsoleState &console, const OpcodeRow &row, int32_t address, int &blUsed,
                   int &mUsed);
