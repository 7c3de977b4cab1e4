// The board maker's link library: 16-bit register access to one board.
//
// Every result is 0 for success and any other value for a failure. The upgrader consults it for
// every call but LinkClose.
//
// On Windows the import library binds these by ordinal only (QuelmComm.def); on other systems
// they are resolved by the dynamic linker from libQuelmComm.so, so any build of the library can
// stand in for another.
#pragma once

#include <cstdint>

extern "C" {

// Opens the link with three connection parameters; `reserved` is always 0. Returns 0 and stores
// the handle on success; any other value is a failure and `handle` must not be used.
int32_t LinkOpen(int32_t p1, int32_t p2, int32_t p3, int32_t reserved, int32_t* handle);

// Closes the link. The result is not consulted.
int32_t LinkClose(int32_t handle);

// Sets a register. Writes reach the board in the order issued. Returns 0 when the write was
// carried out; any other value is a failed write, which may or may not have reached the board.
int32_t LinkWrite16(int32_t handle, uint32_t address, uint16_t value);

// Reads a register into `value`. Returns 0 when `value` holds the register's content.
int32_t LinkRead16(int32_t handle, uint32_t address, uint16_t* value);
}
