// The link library's four operations, as the board maker's library exports them, and the
// in-process control API of quelm_sim.h: both reach the one board of the process.
#include <memory>

#include "board.h"
#include "quelm_sim.h"

namespace quelmsim {
namespace {

// Made at the first link call or control call from the QUELM_SIM_* settings.
std::unique_ptr<Board>& Instance() {
  static std::unique_ptr<Board> board = std::make_unique<Board>(ConfigFromEnvironment());
  return board;
}

}  // namespace

void Reset(const Config& config) {
  Instance().reset();
  Instance() = std::make_unique<Board>(config);
}

std::vector<std::string> Violations() {
  return Instance()->violations();
}
std::vector<std::string> RaisedAtClose() {
  return Instance()->raisedAtClose();
}
Counters LinkCounters() {
  return Instance()->counters();
}
const std::array<uint8_t, kFlashSize>& Flash(Pair pair) {
  return Instance()->controller(pair).flash;
}
bool IsUnlocked(Pair pair) {
  return Instance()->controller(pair).unlocked;
}
bool IsLinkOpen() {
  return Instance()->open();
}

}  // namespace quelmsim

extern "C" {
int32_t LinkOpen(int32_t p1, int32_t p2, int32_t p3, int32_t reserved, int32_t* handle) {
  quelmsim::Board& board = *quelmsim::Instance();
  const quelmsim::Board::Call call(board, "open");
  return board.Open(p1, p2, p3, reserved, handle);
}
int32_t LinkClose(int32_t handle) {
  quelmsim::Board& board = *quelmsim::Instance();
  const quelmsim::Board::Call call(board, "close");
  return board.Close(handle);
}
int32_t LinkWrite16(int32_t handle, uint32_t address, uint16_t value) {
  quelmsim::Board& board = *quelmsim::Instance();
  const quelmsim::Board::Call call(board, "write");
  return board.Write(handle, address, value);
}
int32_t LinkRead16(int32_t handle, uint32_t address, uint16_t* value) {
  quelmsim::Board& board = *quelmsim::Instance();
  const quelmsim::Board::Call call(board, "read");
  return board.Read(handle, address, value);
}
}
