/*
 * Moves call arguments between host and guest in both directions. For a call into the image, Frame
 * lays records out downwards from the top of the stack, and load_call then puts their addresses
 * and the final stack pointer in registers. For a supervisor call, RegisterCall reads the
 * arguments back and checks guest addresses before turning them into host pointers.
 */
#include "host/emu/arguments.h"

#include <cstring>
#include <string>

#include "host/firmware/fault.h"

namespace host::emu {
namespace {

constexpr int kArgRegisters[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};

}  // namespace

uint32_t Frame::push(const void* data, std::size_t size) {
  // Rounding down keeps the stack 8-byte aligned after each push: from 0x1000, 5 bytes give 0xFFB,
  // then 0xFF8.
  sp_ = (sp_ - static_cast<uint32_t>(size)) & ~7u;
  std::memcpy(memory_.host(sp_), data, size);
  return sp_;
}

uint32_t Frame::push_text(const char* text) {
  return push(text, std::strlen(text) + 1);
}

void load_call(uc_engine* uc, const std::vector<uint32_t>& args, uint32_t sp, uint32_t lr) {
  for (std::size_t i = 0; i < args.size() && i < 4; ++i) {
    uc_reg_write(uc, kArgRegisters[i], &args[i]);
  }
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc, UC_ARM_REG_LR, &lr);
}

uint32_t RegisterCall::word(int index) {
  uint32_t value = 0;
  if (index < 4) {
    uc_reg_read(uc_, kArgRegisters[index], &value);
    return value;
  }
  // Skips the LR the stub pushed: index 4 is at sp_ + 4, index 5 at sp_ + 8.
  const uint32_t at = sp_ + kStubPushed + 4 * static_cast<uint32_t>(index - 4);
  if (!memory_.inside(at, sizeof value)) {
    names_.stop_at(pc_, label_ + " takes argument " + std::to_string(index + 1) +
                            " from the stack at " + hex(at) + ", outside guest memory");
  }
  std::memcpy(&value, memory_.host(at), sizeof value);
  return value;
}

void RegisterCall::result(uint32_t value) {
  uc_reg_write(uc_, UC_ARM_REG_R0, &value);
}

uint8_t* RegisterCall::span(uint32_t address, uint32_t size, uint32_t alignment) {
  if (address % alignment != 0) {
    names_.stop_at(pc_, label_ + " was handed " + hex(address) + ", which is not a multiple of " +
                            std::to_string(alignment));
  }
  // Address 0 passes whatever the size, so a null argument is no fault here.
  if (address != 0 && !memory_.inside(address, size)) {
    names_.stop_at(pc_, label_ + " was handed " + std::to_string(size) + " bytes at " +
                            hex(address) + ", outside guest memory");
  }
  return memory_.host(address);
}

const char* RegisterCall::text(uint32_t address) {
  if (address != 0 && !memory_.text_inside(address)) {
    names_.stop_at(pc_, label_ + " was handed a text at " + hex(address) +
                            " that does not end inside guest memory");
  }
  return reinterpret_cast<const char*>(memory_.host(address));
}

}  // namespace host::emu
