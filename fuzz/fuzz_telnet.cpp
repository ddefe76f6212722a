// Feeds arbitrary bytes from a caller's telnet socket to the telnet decoder, in
// reads split where the first byte says, and checks what must always hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 7 + 1;
  const std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
  TelnetCodec codec;
  std::string replies, decoded;
  for (std::size_t at = 0; at < wire.size(); at += step) decoded += codec.Decode(wire.substr(at, step), replies);
  // Nothing grows: every data byte and every answer comes from the input.
  if (decoded.size() > wire.size() || replies.size() > wire.size() * 3) std::abort();
  // What the door would send back decodes to itself on the other side.
  TelnetCodec other;
  other.AssumeBinary(true);
  std::string ignored;
  if (other.Decode(TelnetCodec::Encode(decoded, true), ignored) != decoded) std::abort();
  return 0;
}
