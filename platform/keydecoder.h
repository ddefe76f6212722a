// Decodes the bytes a terminal sends for keys into PC key codes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class KeyDecoder {
 public:
  KeyDecoder();
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Feeds bytes read from the terminal.
  void Push(std::string_view bytes);
  // Next complete key, or 0. A lone Escape is only given once `nowMs` is past
  // the escape delay after its arrival, so the door never blocks on it.
  int Next(std::int64_t nowMs);
  // Milliseconds until a pending Escape must be decided, or -1.
  int PendingMs(std::int64_t nowMs) const;

 private:
  struct Impl;
  Impl* impl_;
};
